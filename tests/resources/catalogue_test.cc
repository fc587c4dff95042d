// The program's resources against what the controller shows: the message catalogue, the other
// strings, the tray menu, every control of the dialog templates, the icons and bitmaps.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/window.h"
#include "resources/catalogue.h"
#include "tests/resources/catalogue_rows.h"

namespace {

using namespace win;
using win::res::ControlClass;

// The tests' direct lookups and the framework's LoadStringA and LoadIconA go to this same object,
// since kHandedOver passes its address on.
const res::Catalogue& Program() { return lumivox_resources::ProgramCatalogue(); }

// Handed to the framework before any test loads a string, as the controller does at its start.
[[maybe_unused]] const bool kHandedOver = (AfxSetResourceCatalogue(&Program()), true);

// Goes through LoadStringA, not the catalogue's own lookup, so the framework's route to the
// strings is checked too. The buffer takes 499 characters and the terminator.
std::string String(UINT id) {
  char buffer[500];
  LoadStringA(AfxGetInstanceHandle(), id, buffer, sizeof buffer);
  return buffer;
}

TEST(StringTableTest, HoldsEveryMessageWithItsCaption) {
  for (const CatalogueRow& row : kCatalogueRows) {
    EXPECT_EQ(String(row.text_id), row.text) << row.text_id;
    EXPECT_EQ(String(row.caption_id), row.caption) << row.caption_id;
    // 499 characters and the terminator just fill the buffer of String(); a longer text would come
    // back cut and could not equal the row's text.
    EXPECT_LE(std::string(row.text).size(), 499u);
    EXPECT_LE(std::string(row.caption).size(), 99u);
  }
  std::set<UINT> ids;
  // Text and caption ids go into one set, where an id used by several rows counts once. The loop
  // below therefore proves that none of the 94 numbers from 57666 to 57759 is missing, while
  // sharing a caption between messages stays allowed.
  for (const CatalogueRow& row : kCatalogueRows) ids.insert({row.text_id, row.caption_id});
  for (UINT id = 57666; id <= 57759; ++id) EXPECT_EQ(ids.count(id), 1u) << "every number of the block is one of the pairs: " << id;
}

TEST(StringTableTest, HoldsTheFrameTitleTheTooltipAndTheApplicationTitle) {
  // This is an MFC document template string, seven fields separated by newlines. The second,
  // fourth and fifth are empty, so the doubled newlines matter: dropping one would shift every
  // later field by a place.
  EXPECT_EQ(String(128), "Quenby\n\nQuenb\n\n\nQuenby.Document\nQuenb Document");
  EXPECT_EQ(String(131), "Lumivox Receiver Settings");
  EXPECT_EQ(String(57344), "Quenby");
  // Ids are separate for each resource type. 129 and 175 are icons and 130 is the tray menu, yet
  // none of them may be found as a string, while 131 is a string, an icon and a bitmap at once.
  for (UINT missing : {129u, 130u, 175u}) EXPECT_EQ(Program().FindString(missing), nullptr) << missing;
  // Ten bytes leave room for nine characters and the terminator: "Lumivox R" is what fits, and the
  // returned 9 does not count the terminator.
  char small[10];
  EXPECT_EQ(LoadStringA(nullptr, 131, small, sizeof small), 9) << "a small buffer gets what fits";
  EXPECT_STREQ(small, "Lumivox R");
}

TEST(MenuTest, TheTrayMenuHoldsItsItemsInOrder) {
  const res::Menu* menu = Program().FindMenu(130);
  ASSERT_NE(menu, nullptr);
  // The resource has a single top-level entry, and the items of the tray menu are the ones below
  // it.
  ASSERT_EQ(menu->items.size(), 1u);
  EXPECT_EQ(menu->items[0].text, "&Tray");
  struct Expected {
    UINT id;
    const char* text;
    UINT flags;
  };
  // Compared by position, so the two separators, with id 0 and no text, take places of their own.
  // Flags are compared as a whole: a 0 means that the item carries no flag, and only the upgrade
  // item is grayed in the resource itself.
  const Expected expected[] = {
      {32773, "Start Lumivox Receiver", 0}, {32774, "Stop Lumivox Receiver", 0}, {0, "", MF_SEPARATOR},
      {32771, "Lumivox Receiver Settings...", 0}, {32779, "Upgrade Lumivox Receiver", MF_GRAYED},
      {32775, "Scan Channels ...", 0}, {32778, "Reception Statistics ...", 0}, {32772, "Quality Meter ...", 0},
      {32781, "Signal Source ...", 0}, {32782, "Select Broadcaster Channel ...", 0}, {0, "", MF_SEPARATOR},
      {32776, "About...", 0},
  };
  auto items = menu->items[0].items;
  // Stops the test on a different count, because the loop below indexes both lists with the same
  // i.
  ASSERT_EQ(items.size(), std::size(expected));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].id, expected[i].id) << i;
    EXPECT_EQ(items[i].text, expected[i].text) << i;
    EXPECT_EQ(items[i].flags, expected[i].flags) << i;
  }
}

// One row of the table below. Style bits named in neither mask are not checked, and a mask of 0
// demands nothing. The row for IDCANCEL of dialog 100, for example, has style_clear WS_VISIBLE:
// the button must exist but be hidden.
struct ControlExpectation {
  UINT dialog;
  int id;
  ControlClass control_class;
  const char* text;  // nullptr: not checked
  DWORD style_set;   // bits that must be set
  DWORD style_clear; // bits that must be clear
};

// Controls with ids, and the unnamed ones whose text matters.
const ControlExpectation kControls[] = {
    {100, IDC_STATIC, ControlClass::kStatic, "#128", SS_ICON, 0},
    {100, IDC_STATIC, ControlClass::kStatic, "Lumivox \u2122 Receiver ", 0, 0},
    {100, IDC_STATIC, ControlClass::kStatic, "Version", 0, 0},
    {100, 1051, ControlClass::kStatic, "", WS_VISIBLE, 0},
    {100, 1014, ControlClass::kStatic, "", WS_VISIBLE, 0},
    {100, IDOK, ControlClass::kButton, "OK", WS_VISIBLE | BS_DEFPUSHBUTTON, 0},
    {100, IDCANCEL, ControlClass::kButton, nullptr, 0, WS_VISIBLE},
    {102, 1002, ControlClass::kEdit, nullptr, ES_READONLY, 0},
    {102, 1006, ControlClass::kEdit, nullptr, ES_READONLY, 0},
    {102, 1004, ControlClass::kStatic, "#132", SS_BITMAP, 0},
    {102, 1007, ControlClass::kEdit, nullptr, ES_READONLY, 0},
    {102, 1003, ControlClass::kStatic, "#131", SS_BITMAP, 0},
    {102, 1008, ControlClass::kEdit, nullptr, ES_READONLY, 0},
    {102, 1005, ControlClass::kEdit, nullptr, WS_VISIBLE, ES_READONLY},
    {102, 1020, ControlClass::kUpDown, nullptr, UDS_SETBUDDYINT | UDS_AUTOBUDDY | UDS_ARROWKEYS | UDS_NOTHOUSANDS, 0},
    {102, 1001, ControlClass::kStatic, "", WS_VISIBLE, 0},
    {102, IDOK, ControlClass::kButton, "OK", BS_DEFPUSHBUTTON, 0},
    {102, IDCANCEL, ControlClass::kButton, "Cancel", WS_VISIBLE, 0},
    {102, IDC_STATIC, ControlClass::kStatic, "Label Disk :", 0, 0},
    {102, IDC_STATIC, ControlClass::kStatic, "Total disk space :", 0, 0},
    {102, IDC_STATIC, ControlClass::kStatic, "Used space :", 0, 0},
    {102, IDC_STATIC, ControlClass::kStatic, "Free space :", 0, 0},
    {102, IDC_STATIC, ControlClass::kStatic, "Minimum free disk space :", 0, 0},
    {138, 1027, ControlClass::kStatic, "0", SS_CENTER, 0},
    {138, 1029, ControlClass::kStatic, "99", SS_CENTER, 0},
    {138, 1010, ControlClass::kEdit, "0", ES_READONLY | ES_CENTER, WS_VISIBLE},
    {138, 1011, ControlClass::kProgress, nullptr, WS_VISIBLE, 0},
    {138, 1052, ControlClass::kStatic, "0", SS_CENTER, 0},
    {138, 1012, ControlClass::kEdit, "200", ES_READONLY | ES_CENTER, 0},
    {138, 1013, ControlClass::kEdit, "200", ES_READONLY | ES_CENTER, 0},
    {138, IDOK, ControlClass::kButton, "Cancel", 0, WS_VISIBLE},
    {138, 1054, ControlClass::kStatic, "Waiting for statistics ...", SS_CENTER | WS_VISIBLE, 0},
    {138, IDC_STATIC, ControlClass::kStatic, "Now scanning channel :", 0, 0},
    {138, IDC_STATIC, ControlClass::kStatic, "Last compatible channel found :", 0, 0},
    {143, IDC_STATIC, ControlClass::kStatic, "Refresh rate ( seconds )", SS_CENTER, 0},
    {143, 1032, ControlClass::kTrackbar, nullptr, TBS_AUTOTICKS, 0},
    {143, 1031, ControlClass::kEdit, nullptr, ES_MULTILINE | ES_READONLY | WS_VSCROLL, 0},
    {143, IDOK, ControlClass::kButton, "OK", BS_DEFPUSHBUTTON | WS_VISIBLE, 0},
    {143, IDCANCEL, ControlClass::kButton, nullptr, 0, WS_VISIBLE},
    {169, IDC_STATIC, ControlClass::kStatic,
     "Lumivox Receiver found the following broadcasters carrying Lumivox data.\nChoose the one with the best "
     "reception :",
     0, 0},
    {169, 1053, ControlClass::kListView, nullptr, LVS_REPORT | LVS_SHOWSELALWAYS, 0},
    {169, IDOK, ControlClass::kButton, "OK", BS_DEFPUSHBUTTON, 0},
    {169, IDCANCEL, ControlClass::kButton, "Cancel", WS_VISIBLE, 0},
};

TEST(DialogTemplateTest, EveryControlHasItsClassTextAndStyle) {
  for (const ControlExpectation& e : kControls) {
    const res::DialogTemplate* dialog = Program().FindDialog(e.dialog);
    ASSERT_NE(dialog, nullptr) << e.dialog;
    const res::DialogControl* found = nullptr;
    for (const auto& c : dialog->controls) {
      // The id alone is not enough, because all unnamed labels share IDC_STATIC; their text tells
      // them apart. When several controls match, the last one in the template is kept for the
      // style checks.
      if (c.id == e.id && c.control_class == e.control_class && (e.text == nullptr || c.text == e.text)) found = &c;
    }
    ASSERT_NE(found, nullptr) << e.dialog << " control " << e.id << " " << (e.text ? e.text : "");
    // Comparing with the whole mask demands all its bits; a test for nonzero would already pass
    // with one of them.
    EXPECT_EQ(found->style & e.style_set, e.style_set) << e.dialog << " control " << e.id;
    EXPECT_EQ(found->style & e.style_clear, 0u) << e.dialog << " control " << e.id;
  }
  // The scale under the slider.
  const res::DialogTemplate* statistics = Program().FindDialog(143);
  std::string scale;
  for (const auto& c : statistics->controls) {
    // One-digit texts are collected in template order, so the comparison shows that the labels 0
    // to 5 are there and that they are in sequence. The cast is needed because isdigit is
    // undefined for negative values, which a plain char above 127 can have.
    if (c.text.size() == 1 && isdigit(static_cast<unsigned char>(c.text[0]))) scale += c.text;
  }
  EXPECT_EQ(scale, "012345");
}

TEST(DialogTemplateTest, CaptionsFontsAndFrames) {
  struct Expected {
    UINT id;
    const char* caption;
    const char* font;
    int points;
    bool close_box;
    bool centred;
  };
  // Dialog 138 is the one that is not centred: the scan display opens in the bottom right corner
  // of the work area, which the channel scan tests check. Only 100 and 169 have a system menu and
  // with it a close box.
  for (Expected e : {Expected{100, "About Lumivox Receiver", "Courier New", 9, true, true},
                     Expected{102, "Lumivox Receiver Settings", "MS Sans Serif", 8, false, true},
                     Expected{138, "Lumivox Receiver Channel Scan", "MS Sans Serif", 8, false, false},
                     Expected{143, "Lumivox Receiver Statistics", "Courier New", 8, false, true},
                     Expected{169, "Select Broadcaster", "MS Sans Serif", 8, true, true}}) {
    const res::DialogTemplate* dialog = Program().FindDialog(e.id);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->caption, e.caption);
    EXPECT_EQ(dialog->font_name, e.font) << e.id;
    EXPECT_EQ(dialog->font_points, e.points) << e.id;
    EXPECT_EQ((dialog->style & WS_SYSMENU) != 0, e.close_box) << e.id;
    EXPECT_EQ((dialog->style & DS_CENTER) != 0, e.centred) << e.id;
  }
}

// How many pixels of an image have each colour.
std::map<COLORREF, int> Colours(const res::Image& image) {
  std::map<COLORREF, int> count;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Transparent pixels are left out, so whatever colour is stored under them cannot count as
      // part of the drawing.
      if (!image.Transparent(x, y)) ++count[image.Color(x, y)];
    }
  }
  return count;
}

TEST(IconTest, EachIconShowsWhatItsStateNeeds) {
  const COLORREF blue = RGB(0, 0, 255), yellow = RGB(255, 255, 0), red = RGB(255, 0, 0), grey = RGB(128, 128, 128);
  struct Expected {
    UINT id;
    bool red_x;
    bool magnifier;
  };
  // Red stands for the cross and grey for the magnifier. The checks work both ways: 129 must
  // contain red, and 128, 131 and 175 must not.
  for (Expected e : {Expected{128, false, false}, Expected{129, true, false}, Expected{131, false, false},
                     Expected{175, false, true}}) {
    const res::IconResource* icon = Program().FindIcon(e.id);
    ASSERT_NE(icon, nullptr) << e.id;
    for (const res::Image* image : {&icon->large, &icon->small}) {
      int size = image == &icon->large ? 32 : 16;
      ASSERT_EQ(image->width, size);
      ASSERT_EQ(image->height, size);
      // Must not be const: operator[] adds a zero count for a colour the image lacks, and that
      // zero is what the checks for an absent cross or magnifier compare.
      auto colours = Colours(*image);
      EXPECT_GT(colours[blue], 0) << e.id << "/" << size;
      EXPECT_GT(colours[yellow], 0) << e.id << "/" << size;
      EXPECT_EQ(colours[red] > 0, e.red_x) << e.id << "/" << size;
      EXPECT_EQ(colours[grey] > 0, e.magnifier) << e.id << "/" << size;
      EXPECT_TRUE(image->Transparent(0, 0)) << "the emblem is round: its corners are transparent";
    }
  }
  // The two ids must carry the same large drawing, so a change to one has to be made to the other
  // as well.
  EXPECT_EQ(Program().FindIcon(128)->large.pixels, Program().FindIcon(131)->large.pixels);
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(130)), nullptr) << "130 is a menu, not an icon";
}

// Controls 1004 and 1003 of dialog 102 name these bitmaps by their texts "#132" and "#131", so the
// ids here and the texts in the control table belong together.
TEST(IconTest, TheBitmapsAreTheLegendSquares) {
  struct Expected {
    UINT id;
    COLORREF colour;
  };
  for (Expected e : {Expected{131, RGB(255, 255, 0)}, Expected{132, RGB(0, 0, 255)}}) {
    const res::BitmapResource* bitmap = Program().FindBitmap(e.id);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->image.width, bitmap->image.height);
    auto colours = Colours(bitmap->image);
    // Exactly one colour means a plain square. The test must stop here otherwise, since begin() of
    // an empty map may not be dereferenced.
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(colours.begin()->first, e.colour);
  }
}

}  // namespace
