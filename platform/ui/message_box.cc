/*
 * Implements the message box call: it checks the arguments, publishes a record of the box in the
 * core's list, waits for an answer and returns the chosen button's identifier. The record lives on
 * the caller's stack and is shared with the answering side under the core's mutex, with a result
 * of 0 meaning not answered yet. On the user-interface thread the wait is a modal loop, on another
 * thread a condition variable. The button tables both validate the box type and supply the answer
 * for a box that closes unanswered.
 */
#include <algorithm>

#include "platform/last_error.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/window.h"

namespace platform::ui {

// The order within a table matters: MessageBoxA takes the last button for an unanswered box, and
// the console backend answers with the first. An unknown type yields an empty span, which
// MessageBoxA rejects before it uses either end.
std::span<const BoxButton> BoxButtons(win::UINT type) {
  // Static tables: a box that opens allocates nothing to learn its buttons.
  static constexpr BoxButton kOk[] = {{"ok", win::IDOK}};
  static constexpr BoxButton kOkCancel[] = {{"ok", win::IDOK}, {"cancel", win::IDCANCEL}};
  static constexpr BoxButton kAbortRetryIgnore[] = {
      {"abort", win::IDABORT}, {"retry", win::IDRETRY}, {"ignore", win::IDIGNORE}};
  static constexpr BoxButton kYesNoCancel[] = {
      {"yes", win::IDYES}, {"no", win::IDNO}, {"cancel", win::IDCANCEL}};
  static constexpr BoxButton kYesNo[] = {{"yes", win::IDYES}, {"no", win::IDNO}};
  static constexpr BoxButton kRetryCancel[] = {{"retry", win::IDRETRY}, {"cancel", win::IDCANCEL}};
  switch (type & win::MB_TYPEMASK) {
    case win::MB_OK:
      return kOk;
    case win::MB_OKCANCEL:
      return kOkCancel;
    case win::MB_ABORTRETRYIGNORE:
      return kAbortRetryIgnore;
    case win::MB_YESNOCANCEL:
      return kYesNoCancel;
    case win::MB_YESNO:
      return kYesNo;
    case win::MB_RETRYCANCEL:
      return kRetryCancel;
    default:
      return {};
  }
}

}  // namespace platform::ui

namespace win {

using platform::ui::BoxRecord;
using platform::ui::Core;
using platform::ui::TheCore;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  UINT icon = type & MB_ICONMASK;
  if (platform::ui::BoxButtons(type).empty() ||
      (icon != 0 && icon != MB_ICONHAND && icon != MB_ICONQUESTION && icon != MB_ICONEXCLAMATION &&
       icon != MB_ICONASTERISK)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!platform::ui::EnsureBackend()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  if (owner != nullptr && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (platform::ui::InjectedFailure("MessageBoxA")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  Core& core = TheCore();
  BoxRecord box;
  box.owner = owner;
  box.text = text != nullptr ? text : "";
  box.caption = caption != nullptr ? caption : "Error";
  box.type = type;
  // A backend that answers by itself ends the call here, before a record is listed or anything is
  // shown.
  if (std::optional<int> answer = core.backend->AnswerBoxItself(box.caption, box.text, type)) {
    return *answer;
  }
  box.on_ui_thread = platform::ui::OnUiThread();
  {
    std::lock_guard lock(core.mutex);
    box.number = core.next_box++;
    // The list holds a pointer to a local variable, so each path from here on must erase it before
    // returning.
    core.boxes.push_back(&box);
  }
  int number = box.number;
  // The task captures the number and not the record's address, so it holds no pointer into this
  // stack frame.
  platform::ui::ShowOnUiThread([number] { TheCore().backend->BoxSync(number); });
  // The line quotes the whole text: it is made only for a trace that shows it.
  if (core.trace) {
    char hex[16];
    snprintf(hex, sizeof hex, "%X", type);
    platform::ui::Trace("box " + std::to_string(box.number) + " open type=0x" + hex +
                        " caption=" + platform::ui::Quote(box.caption) +
                        " text=" + platform::ui::Quote(box.text));
  }
  platform::ui::NotifyChanged();
  auto answered = [&] {
    std::lock_guard lock(core.mutex);
    return box.result != 0;
  };
  if (box.on_ui_thread) {
    platform::ui::RunModalLoop(answered);
  } else {
    std::unique_lock lock(core.mutex);
    // Besides an answer, quitting or a live OtherThreadsBoxesUnanswered ends the wait with the
    // result still 0.
    core.changed.wait(lock, [&] {
      return box.result != 0 || core.quit || core.other_thread_boxes_unanswered > 0;
    });
  }
  int result;
  {
    // Removal and the final look at the result share one lock, so no answer can slip in between
    // them.
    std::lock_guard lock(core.mutex);
    std::erase(core.boxes, &box);
    if (box.result == 0) {
      // The application quit under the box, or nobody is there to answer it: it counts as closed
      // with its most cautious button.
      auto buttons = platform::ui::BoxButtons(type);
      // For a yes/no box this gives IDNO, for yes/no/cancel IDCANCEL.
      box.result = buttons.back().result;
    }
    result = box.result;
  }
  // The same call as at the opening, but now the number is no longer in the list of boxes.
  platform::ui::ShowOnUiThread([number] { TheCore().backend->BoxSync(number); });
  platform::ui::Trace("box " + std::to_string(box.number) + " closed with " +
                      std::to_string(result));
  platform::ui::NotifyChanged();
  return result;
}

}  // namespace win
