// Each program carries its own resources: the framework reads the catalogue the program handed
// over, and nothing else.
#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resource_types.h"
#include "platform/ui/window.h"
#include "resources/catalogue.h"
#include "tests/platform/ui/headless_fixture.h"

namespace {

using namespace win;

// A program of its own: one string, one menu, one dialog, one icon, under numbers the controller
// uses for other things.
constexpr res::StringEntry kStrings[] = {{131, "Own Tool"}, {7, "seven"}};
constexpr res::MenuItem kPopupItems[] = {{40001, "&Refresh", 0, {}}};
constexpr res::MenuItem kMenuItems[] = {{0, "&Own", MF_POPUP, kPopupItems}};
// Menu 130 exists in the controller's catalogue too, with other items, so the item number found
// tells which catalogue was read.
constexpr res::Menu kMenus[] = {{130, kMenuItems}};
constexpr res::DialogControl kControls[] = {
    {res::ControlClass::kStatic, 1000, "own", 0, 4, 4, 40, 8}};
constexpr res::DialogTemplate kDialogs[] = {
    {300, "Own Dialog", WS_POPUP | WS_CAPTION, "MS Sans Serif", 8, 0, 0, 80, 20, kControls}};

// The icon is passed by address with a count of one, so it must outlive the catalogue; the
// fixture's member does.
res::Catalogue OwnCatalogue(const res::IconResource& icon) {
  return {kStrings, kMenus, kDialogs, {&icon, 1}, {}};
}

// The buffer starts with a marker, so an empty result shows that a failed load cleared it and did
// not just leave it alone.
std::string String(UINT id) {
  char buffer[100] = "untouched";
  LoadStringA(AfxGetInstanceHandle(), id, buffer, sizeof buffer);
  return buffer;
}

// Gives the number of the first item in the first popup as text, "40001" for the menu above, and
// tells a missing menu from one without a popup.
std::string FirstMenuText(UINT id) {
  HMENU menu = LoadMenuA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(id));
  if (menu == nullptr) return "<none>";
  HMENU popup = GetSubMenu(menu, 0);
  std::string first = popup != nullptr ? std::to_string(GetMenuItemID(popup, 0)) : "<no popup>";
  // Destroys the popup along with its menu, so the item number has to be read before this.
  DestroyMenu(menu);
  return first;
}

class ResourceCatalogueTest : public lvtest::HeadlessTest {
 protected:
  // The catalogue is set for the whole process, and a test may have pointed it at a local object
  // or at nothing; later tests need the program's own again.
  void TearDown() override { AfxSetResourceCatalogue(&lumivox_resources::ProgramCatalogue()); }
  res::IconResource icon_{128, "a plain square", lumivox_resources::DrawSquareBitmap(12, 32),
                          lumivox_resources::DrawSquareBitmap(12, 16)};
};

TEST_F(ResourceCatalogueTest, AProgramFindsItsOwnResourcesAndNoneOfTheControllers) {
  res::Catalogue own = OwnCatalogue(icon_);
  AfxSetResourceCatalogue(&own);
  EXPECT_EQ(AfxGetResourceCatalogue(), &own);
  EXPECT_EQ(String(131), "Own Tool");
  EXPECT_EQ(String(57344), "") << "the controller's application title is not this program's";
  EXPECT_EQ(FirstMenuText(130), "40001");
  EXPECT_NE(LoadIconA(nullptr, MAKEINTRESOURCEA(128)), nullptr);
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(129)), nullptr);
  CDialog controllers(102);
  // DoModal returns -1 when the dialog cannot be created, which no button gives.
  EXPECT_EQ(controllers.DoModal(), -1) << "the controller's settings template is not here";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(ResourceCatalogueTest, WithoutACatalogueNothingIsFound) {
  AfxSetResourceCatalogue(nullptr);
  EXPECT_EQ(String(131), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FirstMenuText(130), "<none>");
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(128)), nullptr);
}

TEST_F(ResourceCatalogueTest, TheControllersCatalogueIsTheOneItHandsOver) {
  // The same number 131 gave "Own Tool" under the other catalogue.
  EXPECT_EQ(String(131), "Lumivox Receiver Settings");
  EXPECT_EQ(FirstMenuText(130), "32773");
}

}  // namespace
