// What a user can do to the windows, boxes, menus and the tray icon. The Qt widgets report their
// user's actions here, and the control socket drives the same calls, so both backends behave alike.
#include <stdlib.h>

#include <algorithm>

#include "platform/ui/dialog.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/window.h"

namespace platform::ui {
namespace {

// Turns a user's action into the messages that handlers would see from a real window. Most actions
// first check, under the core mutex, that the dialog and control take input, and return a short
// reason if they do not. They then let go of the mutex before dispatching, since handlers run
// without it. An empty return means the action was delivered, not that a handler accepted it.
// Answering a message box dispatches nothing: it stores the result in the box's record and wakes
// whoever waits, here through an empty task.
void WakeUiThread() {
  PostTask([] {});
}

// Checks that the dialog takes input now; returns what stops it.
std::string CheckDialog(win::HWND dialog, WindowRecord** record) {
  // The caller holds the core mutex. `*record` is written even on failure, and is null when the
  // handle is unknown.
  Core& core = TheCore();
  *record = FindWindowRecord(dialog);
  if (*record == nullptr || (*record)->kind != WindowKind::kDialog) return "no such dialog";
  if (!(*record)->visible) return "the dialog is not shown";
  // This comes before the enabled check, so a dialog that is disabled while its box is open
  // reports the box as the reason.
  for (BoxRecord* box : core.boxes) {
    if (box->owner == dialog) return "a message box of the dialog is open";
  }
  if (!(*record)->enabled) return "the dialog is disabled";
  return "";
}

// The caller holds the core mutex. `*control` is written only once the dialog itself has passed,
// so use it only after an empty return.
std::string CheckControl(win::HWND dialog, int control_id, WindowRecord** dialog_record,
                         WindowRecord** control) {
  std::string problem = CheckDialog(dialog, dialog_record);
  if (!problem.empty()) return problem;
  *control = FindChild(**dialog_record, control_id);
  if (*control == nullptr) return "the dialog has no control " + std::to_string(control_id);
  if (!(*control)->visible) return "control " + std::to_string(control_id) + " is hidden";
  if (!(*control)->enabled) return "control " + std::to_string(control_id) + " is disabled";
  return "";
}

// Takes the whole text or nothing, and leaves `*value` alone on failure. Base 0 lets the prefix
// choose the base: "0x1F" gives 31, "010" gives 8, and "12abc" is refused.
bool ParseInt(const std::string& text, int* value) {
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 0);
  // Empty text needs its own test: strtol stops at once on the terminating zero, which would
  // otherwise pass for a fully read number.
  if (text.empty() || end == nullptr || *end != '\0') return false;
  *value = static_cast<int>(v);
  return true;
}

win::LPARAM Handle(win::HWND hwnd) {
  return reinterpret_cast<win::LPARAM>(hwnd);
}

}  // namespace

// Acts as a click: WM_COMMAND carries the control id in the low word and BN_CLICKED in the high
// word, with the button's handle as LPARAM.
std::string UserPressButton(win::HWND dialog, int control_id) {
  Core& core = TheCore();
  win::HWND button;
  {
    std::lock_guard lock(core.mutex);
    WindowRecord *d, *c;
    std::string problem = CheckControl(dialog, control_id, &d, &c);
    if (!problem.empty()) return problem;
    if (c->control_class != win::res::ControlClass::kButton)
      return "control " + std::to_string(control_id) + " is not a button";
    // Copied out so that the record is not needed after the mutex is released.
    button = c->hwnd;
  }
  Dispatch(dialog, win::WM_COMMAND,
           win::MAKEWPARAM(static_cast<win::WORD>(control_id), win::BN_CLICKED), Handle(button));
  return "";
}

std::string UserKey(win::HWND dialog, const std::string& key) {
  Core& core = TheCore();
  int command = 0;
  win::HWND from = nullptr;
  {
    std::lock_guard lock(core.mutex);
    WindowRecord* d;
    std::string problem = CheckDialog(dialog, &d);
    if (!problem.empty()) return problem;
    if (key == "esc") {
      command = win::IDCANCEL;  // Esc asks for Cancel whether or not a Cancel button is shown
    } else if (key == "enter") {
      command = d->default_button;
      // A dialog without a control of this id still gets the command, with a null handle as its
      // sender; only an existing, disabled button stops Enter.
      if (WindowRecord* button = FindChild(*d, command)) {
        if (!button->enabled) return "the default button is disabled";
        from = button->hwnd;
      }
    } else {
      return "unknown key " + Escape(key) + " (esc, enter)";
    }
  }
  Dispatch(dialog, win::WM_COMMAND,
           win::MAKEWPARAM(static_cast<win::WORD>(command), win::BN_CLICKED), Handle(from));
  return "";
}

std::string UserCloseBox(win::HWND dialog) {
  Core& core = TheCore();
  {
    std::lock_guard lock(core.mutex);
    WindowRecord* d;
    std::string problem = CheckDialog(dialog, &d);
    if (!problem.empty()) return problem;
    if ((d->style & win::WS_SYSMENU) == 0) return "the dialog has no close box";
  }
  // Only the request is sent; whether the dialog closes is up to its WM_CLOSE handler.
  Dispatch(dialog, win::WM_CLOSE, 0, 0);
  return "";
}

std::string UserSetControl(win::HWND dialog, int control_id, const std::string& value) {
  Core& core = TheCore();
  WindowRecord *d = nullptr, *c = nullptr;
  win::res::ControlClass kind;
  {
    std::lock_guard lock(core.mutex);
    std::string problem = CheckControl(dialog, control_id, &d, &c);
    if (!problem.empty()) return problem;
    kind = c->control_class;
  }
  win::CWnd* object = win::CWnd::FromHandle(c->hwnd);
  std::string name = "control " + std::to_string(control_id);
  switch (kind) {
    case win::res::ControlClass::kEdit: {
      std::string text = value;
      {
        std::lock_guard lock(core.mutex);
        if ((c->style & win::ES_READONLY) != 0) return name + " is read-only";
        // The limit counts bytes, and 0 means no limit. With a limit of 5, "abcdefg" is cut to
        // "abcde" rather than refused.
        if (c->text_limit > 0 && static_cast<int>(text.size()) > c->text_limit)
          text.resize(static_cast<std::size_t>(c->text_limit));
      }
      object->SetWindowText(text.c_str());
      // Sent after the text is stored, so that a handler reading the control finds the new value.
      Dispatch(dialog, win::WM_COMMAND,
               win::MAKEWPARAM(static_cast<win::WORD>(control_id),
                               static_cast<win::WORD>(win::EN_CHANGE)),
               Handle(c->hwnd));
      return "";
    }
    case win::res::ControlClass::kTrackbar: {
      int pos;
      if (!ParseInt(value, &pos)) return name + " takes a number";
      auto* slider = static_cast<win::CSliderCtrl*>(object);
      slider->SetPos(pos);
      // Reads the position back, so that the message reports what the slider holds rather than
      // what was asked. Position 5 becomes 0x50000, leaving the low word free for the scroll code.
      win::WPARAM at = static_cast<win::WPARAM>(static_cast<win::UINT>(slider->GetPos())) << 16;
      // A finished drag is reported as two messages, the thumb's new position and then the end of
      // tracking, for handlers that act on either one.
      Dispatch(dialog, win::WM_HSCROLL, at | win::TB_THUMBPOSITION, Handle(c->hwnd));
      Dispatch(dialog, win::WM_HSCROLL, at | win::TB_ENDTRACK, Handle(c->hwnd));
      return "";
    }
    case win::res::ControlClass::kUpDown: {
      int pos;
      if (!ParseInt(value, &pos)) return name + " takes a number";
      static_cast<win::CSpinButtonCtrl*>(object)->SetPos(pos);
      return "";
    }
    default:
      return name + " cannot be changed by the user";
  }
}

// Makes `row` the only selected row, or clears the selection when it is -1. With rows 0 and 2
// selected and row 2 asked for, row 0 is deselected first, then row 2 gets the selected and
// focused state.
std::string UserSelectRow(win::HWND dialog, int control_id, int row) {
  Core& core = TheCore();
  WindowRecord *d = nullptr, *c = nullptr;
  std::vector<int> selected;
  {
    std::lock_guard lock(core.mutex);
    std::string problem = CheckControl(dialog, control_id, &d, &c);
    if (!problem.empty()) return problem;
    if (c->control_class != win::res::ControlClass::kListView)
      return "control " + std::to_string(control_id) + " is not a list";
    if (row < -1 || row >= static_cast<int>(c->rows.size()))
      return "the list has no row " + std::to_string(row);
    for (int i = 0; i < static_cast<int>(c->rows.size()); ++i) {
      if ((c->rows[static_cast<std::size_t>(i)].state & win::LVIS_SELECTED) != 0 && i != row)
        selected.push_back(i);
    }
  }
  win::HWND list = c->hwnd;
  // One change of one row, asked for first and then reported, as the list view does it.
  auto change = [&](int item, win::UINT new_state) {
    win::NMLISTVIEW nm{};
    win::UINT old_state;
    {
      // The row is looked up afresh for each change, because handlers dispatched for the previous
      // one may have removed rows or the list itself.
      std::lock_guard lock(core.mutex);
      WindowRecord* l = FindWindowRecord(list);
      if (l == nullptr || item >= static_cast<int>(l->rows.size())) return;
      old_state = l->rows[static_cast<std::size_t>(item)].state;
      nm.lParam = l->rows[static_cast<std::size_t>(item)].data;
    }
    // A row already in the wanted state raises no notifications.
    if (old_state == new_state) return;
    nm.hdr = {list, static_cast<win::UINT_PTR>(control_id), win::LVN_ITEMCHANGING};
    nm.iItem = item;
    nm.iSubItem = 0;
    nm.uNewState = new_state;
    nm.uOldState = old_state;
    nm.uChanged = win::LVIF_STATE;
    // A nonzero answer to LVN_ITEMCHANGING leaves this row as it was, but the remaining changes
    // are still tried. `nm` lives on the stack, so its address holds only during the dispatch.
    if (Dispatch(dialog, win::WM_NOTIFY, static_cast<win::WPARAM>(control_id),
                 reinterpret_cast<win::LPARAM>(&nm)) != 0) {
      return;  // the dialog refused the change
    }
    win::CWnd* object = win::CWnd::FromHandle(list);
    static_cast<win::CListCtrl*>(object)->SetItemState(item, new_state,
                                                       win::LVIS_SELECTED | win::LVIS_FOCUSED);
    // The same structure serves again, so the second notice carries the same old and new states as
    // the first.
    nm.hdr.code = win::LVN_ITEMCHANGED;
    Dispatch(dialog, win::WM_NOTIFY, static_cast<win::WPARAM>(control_id),
             reinterpret_cast<win::LPARAM>(&nm));
  };
  for (int item : selected) change(item, 0);
  if (row >= 0) change(row, win::LVIS_SELECTED | win::LVIS_FOCUSED);
  return "";
}

std::string UserAnswerBox(int number, const std::string& answer) {
  Core& core = TheCore();
  {
    std::lock_guard lock(core.mutex);
    BoxRecord* box = nullptr;
    for (BoxRecord* b : core.boxes) {
      // There is no early exit, so number 0 ends on the last box in the list.
      if (number == 0 || b->number == number) box = b;
    }
    if (box == nullptr)
      return number == 0 ? "no message box is open" : "no message box " + std::to_string(number);
    // A nonzero result marks a box already answered but still listed; a second answer must not
    // replace the first.
    if (box->result != 0) return "the box is closing";
    std::span<const BoxButton> buttons = BoxButtons(box->type);
    int result = 0;
    if (answer == "esc") {
      for (const BoxButton& b : buttons) {
        if (b.result == win::IDCANCEL) result = win::IDCANCEL;
      }
      if (result == 0 && buttons.size() == 1) result = win::IDOK;
      if (result == 0) return "Esc does nothing in this box";
    } else if (answer == "enter") {
      std::size_t index = (box->type & win::MB_DEFBUTTON2) != 0 && buttons.size() > 1 ? 1 : 0;
      result = buttons[index].result;
    } else {
      for (const BoxButton& b : buttons) {
        if (answer == b.name || answer == std::to_string(b.result)) result = b.result;
      }
      if (result == 0) return "the box has no button " + Escape(answer);
    }
    box->result = result;
  }
  // Wakes threads waiting on `changed`; the empty task posted next gets the user-interface
  // thread's own loop to look again.
  NotifyChanged();
  WakeUiThread();
  return "";
}

}  // namespace platform::ui
