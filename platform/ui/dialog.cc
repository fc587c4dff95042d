/*
 * Runs modal dialogs and their controls on top of window records kept in a shared core. DoModal
 * builds a record from a resource template, adds the controls, sends the creation and init
 * messages, then loops until EndDialog marks the record or the record is gone. UpdateData passes a
 * CDataExchange through DoDataExchange, where the DDX functions move values and the DDV functions
 * check them; a failed check throws, and UpdateData turns that into FALSE. The control classes
 * keep their state in the WindowRecord behind m_hWnd, reading it through WithRecord and altering
 * it through ChangeWindow.
 */
#include "platform/ui/dialog.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/ui/application.h"
#include "platform/ui/window_internal.h"

namespace win {

using platform::ui::Core;
using platform::ui::FindWindowRecord;
using platform::ui::TheCore;
using platform::ui::WindowKind;
using platform::ui::WindowRecord;
using res::ControlClass;

// The %1 and %2 marks are filled in by Substitute before the text reaches Fail.
const char kPromptPositiveInteger[] = "Please enter a positive integer.";
const char kPromptInteger[] = "Please enter an integer.";
const char kPromptIntegerRange[] = "Please enter an integer between %1 and %2.";
const char kPromptMaxChars[] = "Please enter no more than %1 characters.";

namespace {

// DoModal adds these to the template's client size: a 300 by 200 pixel client area becomes a 306
// by 228 window.
constexpr int kBorder = 3;
constexpr int kCaption = 22;

// Replaces the first occurrence of each mark only. The range prompt with "1" and "10" becomes
// "Please enter an integer between 1 and 10."; a text without a mark comes back unchanged.
std::string Substitute(std::string text, const std::string& first, const std::string& second = "") {
  if (auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, first);
  if (auto at = text.find("%2"); at != std::string::npos) text.replace(at, 2, second);
  return text;
}

const char* ClassName(ControlClass c) {
  switch (c) {
    case ControlClass::kStatic: return "Static";
    case ControlClass::kButton: return "Button";
    case ControlClass::kEdit: return "Edit";
    case ControlClass::kProgress: return "msctls_progress32";
    case ControlClass::kListView: return "SysListView32";
    case ControlClass::kTrackbar: return "msctls_trackbar32";
    case ControlClass::kUpDown: return "msctls_updown32";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler can warn when a new enumerator is left out.
  return "Static";
}

// The concrete type matters to code that casts down from CWnd, as DDV_MaxChars does to find edits.
std::unique_ptr<CWnd> MakeDefaultObject(ControlClass c) {
  switch (c) {
    case ControlClass::kStatic: return std::make_unique<CStatic>();
    case ControlClass::kButton: return std::make_unique<CButton>();
    case ControlClass::kEdit: return std::make_unique<CEdit>();
    case ControlClass::kProgress: return std::make_unique<CProgressCtrl>();
    case ControlClass::kListView: return std::make_unique<CListCtrl>();
    case ControlClass::kTrackbar: return std::make_unique<CSliderCtrl>();
    case ControlClass::kUpDown: return std::make_unique<CSpinButtonCtrl>();
  }
  return std::make_unique<CWnd>();
}

// Walks the controls in template order, which is significant because an up-down control with
// UDS_AUTOBUDDY takes the control just before it as its buddy.
void CreateControls(HWND dialog, const res::DialogTemplate& tmpl) {
  HWND previous = nullptr;
  for (const res::DialogControl& control : tmpl.controls) {
    std::string text(control.text);
    UINT image = 0;
    // The low five bits of a static's style are its type, a number rather than separate flags, so
    // they are compared as a whole.
    DWORD kind = control.style & 0x1F;
    if (control.control_class == ControlClass::kStatic && (kind == SS_ICON || kind == SS_BITMAP) &&
        !text.empty() && text[0] == '#') {
      // A text such as "#120" names image 120. The text is then cleared so that the reference is
      // not kept as the control's caption.
      image = static_cast<UINT>(atoi(text.c_str() + 1));
      text.clear();
    }
    RECT rect = platform::ui::DialogUnitsToPixels(control.x, control.y, control.cx, control.cy);
    HWND hwnd = detail::CreateWindowRecord(WindowKind::kControl, ClassName(control.control_class), text,
                                           control.style | WS_CHILD, rect, dialog, control.id, nullptr);
    Core& core = TheCore();
    // Taken only after CreateWindowRecord has returned, and released at the end of each pass.
    std::lock_guard lock(core.mutex);
    WindowRecord* record = FindWindowRecord(hwnd);
    record->control_class = control.control_class;
    record->image_id = image;
    // The record owns this object, so it lives as long as the record keeps it.
    record->default_object = MakeDefaultObject(control.control_class);
    record->default_object->m_hWnd = hwnd;
    if (control.control_class == ControlClass::kTrackbar) record->tic_freq = 1;
    if (control.control_class == ControlClass::kUpDown && (control.style & UDS_AUTOBUDDY) != 0) {
      // Null when the up-down control is the first in the template, which leaves it without a
      // buddy.
      record->buddy = previous;
    }
    // The button type sits in the low four bits. If several buttons are marked as default, the
    // last one in the template wins.
    if (control.control_class == ControlClass::kButton && (control.style & 0xF) == BS_DEFPUSHBUTTON) {
      if (WindowRecord* d = FindWindowRecord(dialog)) d->default_button = control.id;
    }
    previous = hwnd;
  }
}

}  // namespace

// --- Data exchange ------------------------------------------------------------------------------

HWND CDataExchange::PrepareCtrl(int id) {
  // Remembered even if the control turns out to be missing. Fail uses it to set the focus and
  // DDV_MaxChars to find the edit, so a DDV call must directly follow the DDX call for its
  // control.
  last_control_ = id;
  CWnd* control = m_pDlgWnd->GetDlgItem(id);
  return control != nullptr ? control->m_hWnd : nullptr;
}

// Does not return: the exception unwinds DoDataExchange up to UpdateData. Callers rely on this and
// put no return after it. The focus moves once the message box has been dismissed, so the user
// lands on the field at fault.
void CDataExchange::Fail(const std::string& message) {
  char caption[100];
  LoadStringA(AfxGetInstanceHandle(), 57344, caption, sizeof caption);
  MessageBoxA(m_pDlgWnd->m_hWnd, message.c_str(), caption, MB_OK | MB_ICONEXCLAMATION);
  if (CWnd* control = m_pDlgWnd->GetDlgItem(last_control_)) control->SetFocus();
  throw DataExchangeFailed{};
}

namespace {

// Strips spaces and tabs only. Other white space stays in the text and makes the number parsers
// reject it.
std::string Trimmed(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A whole number in the text, or nothing.
bool ParseUnsigned(const std::string& text, unsigned long long limit, unsigned long long* value) {
  std::string t = Trimmed(text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  // Checked before strtoull because that function would itself accept a minus sign, leading white
  // space or trailing letters. The cast is needed because isdigit is undefined for negative char
  // values.
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return isdigit(static_cast<unsigned char>(c)); }))
    return false;
  // strtoull reports overflow through errno but does not reset it on success, so a stale value
  // would look like a failure.
  errno = 0;
  unsigned long long v = strtoull(t.c_str(), nullptr, 10);
  if (errno != 0 || v > limit) return false;
  *value = v;
  return true;
}

// Takes the sign off, parses the magnitude as unsigned and puts the sign back. On failure the
// caller's value is left untouched.
bool ParseSigned(const std::string& text, long long* value) {
  std::string t = Trimmed(text);
  bool negative = !t.empty() && t[0] == '-';
  if (negative || (!t.empty() && t[0] == '+')) t.erase(0, 1);
  unsigned long long magnitude = 0;
  // The limit is one more than the largest int, to let the smallest one through: "-2147483648" is
  // accepted.
  if (!ParseUnsigned(t, 0x80000000ull, &magnitude)) return false;
  // Without a minus sign the extra value does not fit, so "2147483648" is refused here.
  if (!negative && magnitude > 0x7FFFFFFFull) return false;
  *value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  return true;
}

// When saving, parses the control's text into value; otherwise writes value to the control as
// decimal. If there is no control object, value stays as it is and nothing is reported.
template <class T>
void ExchangeUnsigned(CDataExchange* dx, int id, T& value) {
  HWND hwnd = dx->PrepareCtrl(id);
  CWnd* control = CWnd::FromHandle(hwnd);
  if (control == nullptr) return;
  if (dx->m_bSaveAndValidate) {
    unsigned long long parsed = 0;
    // All bits set gives the largest T, 4294967295 for a 32-bit type. The outer cast matters for
    // types narrower than int, where ~ yields an int.
    if (!ParseUnsigned(control->GetWindowText(), static_cast<T>(~T{0}), &parsed)) {
      dx->Fail(kPromptPositiveInteger);
    }
    // Reached only after a successful parse, since Fail throws; a rejected entry leaves the old
    // value in place.
    value = static_cast<T>(parsed);
  } else {
    control->SetWindowText(std::to_string(value).c_str());
  }
}

}  // namespace

// Accepts whatever text the control holds. Any length limit comes from a following DDV_MaxChars.
void DDX_Text(CDataExchange* dx, int id, std::string& value) {
  HWND hwnd = dx->PrepareCtrl(id);
  CWnd* control = CWnd::FromHandle(hwnd);
  if (control == nullptr) return;
  if (dx->m_bSaveAndValidate) {
    value = control->GetWindowText();
  } else {
    control->SetWindowText(value.c_str());
  }
}

void DDX_Text(CDataExchange* dx, int id, DWORD& value) { ExchangeUnsigned(dx, id, value); }

void DDX_Text(CDataExchange* dx, int id, int& value) {
  HWND hwnd = dx->PrepareCtrl(id);
  CWnd* control = CWnd::FromHandle(hwnd);
  if (control == nullptr) return;
  if (dx->m_bSaveAndValidate) {
    long long parsed = 0;
    if (!ParseSigned(control->GetWindowText(), &parsed)) dx->Fail(kPromptInteger);
    // ParseSigned has already limited the number to the range of int, so the cast loses nothing.
    value = static_cast<int>(parsed);
  } else {
    control->SetWindowText(std::to_string(value).c_str());
  }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // Attaches only on the first exchange. Later UpdateData calls find m_hWnd set and must not
  // subclass the control again.
  if (control.m_hWnd == nullptr) control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
  // Called for its side effect: the control becomes the one that a following DDV call refers to.
  dx->PrepareCtrl(id);
}

// Both bounds are allowed values. Nothing is checked on the way into the controls, so an
// out-of-range initial value is still shown.
void DDV_MinMaxDWord(CDataExchange* dx, DWORD value, DWORD min, DWORD max) {
  if (!dx->m_bSaveAndValidate || (value >= min && value <= max)) return;
  dx->Fail(Substitute(kPromptIntegerRange, std::to_string(min), std::to_string(max)));
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max) {
  if (!dx->m_bSaveAndValidate || (value >= min && value <= max)) return;
  dx->Fail(Substitute(kPromptIntegerRange, std::to_string(min), std::to_string(max)));
}

void DDV_MaxChars(CDataExchange* dx, const std::string& value, int max_chars) {
  if (dx->m_bSaveAndValidate) {
    // The size is in bytes, so a character in a multi-byte encoding counts more than once. With a
    // limit of 10, a text of 10 passes and one of 11 fails.
    if (static_cast<int>(value.size()) > max_chars) {
      dx->Fail(Substitute(kPromptMaxChars, std::to_string(max_chars)));
    }
    return;
  }
  // Going into the control it limits what the user may type into an edit; other controls ignore it.
  if (CWnd* control = dx->m_pDlgWnd->GetDlgItem(dx->last_control())) {
    if (auto* edit = dynamic_cast<CEdit*>(control)) edit->SetLimitText(static_cast<UINT>(max_chars));
  }
}

// --- CDialog ----------------------------------------------------------------------------------

CDialog::CDialog(UINT template_id, CWnd* parent) : m_pParentWnd(parent), template_id_(template_id) {}

// DoModal clears m_hWnd at its normal end, so this acts only when the object goes away with its
// window still attached.
CDialog::~CDialog() {
  if (m_hWnd != nullptr) DestroyWindow();
}

// Returns -1 if the dialog could not be started, otherwise the value given to EndDialog. It must
// run on the UI thread and does not return until the dialog is over.
INT_PTR CDialog::DoModal() {
  if (!platform::ui::EnsureBackend()) return -1;
  if (!platform::ui::OnUiThread()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return -1;
  }
  const res::DialogTemplate* tmpl = platform::ui::Resources().FindDialog(template_id_);
  // An object can show one window at a time, so a second DoModal on a dialog that is already open
  // is refused too.
  if (tmpl == nullptr || m_hWnd != nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  Core& core = TheCore();
  RECT client = platform::ui::DialogUnitsToPixels(0, 0, tmpl->cx, tmpl->cy);
  LONG width = client.right + 2 * kBorder;
  LONG height = client.bottom + 2 * kBorder + kCaption;
  RECT work = core.backend->WorkArea();
  LONG x = work.left + tmpl->x, y = work.top + tmpl->y;
  // Centring replaces the template's position. In a work area 1920 wide starting at 0, a window
  // 306 wide is placed at x = 807.
  if ((tmpl->style & DS_CENTER) != 0) {
    x = work.left + (work.right - work.left - width) / 2;
    y = work.top + (work.bottom - work.top - height) / 2;
  }
  HWND owner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
  // WS_VISIBLE is held back so that the dialog stays hidden until its controls exist and
  // OnInitDialog has filled them; the visible flag is set further down.
  HWND hwnd = detail::CreateWindowRecord(WindowKind::kDialog, "#32770", std::string(tmpl->caption),
                                         tmpl->style & ~WS_VISIBLE, RECT{x, y, x + width, y + height},
                                         owner, 0, this);
  {
    std::lock_guard lock(core.mutex);
    FindWindowRecord(hwnd)->template_id = template_id_;
  }
  CREATESTRUCTA create{};
  create.hwndParent = owner;
  create.style = static_cast<LONG>(tmpl->style);
  create.lpszName = tmpl->caption.data();
  // A handler can refuse creation by returning -1. WM_DESTROY is then sent while the record still
  // exists, so that handlers can undo their work, and only afterwards is the record removed.
  if (platform::ui::Dispatch(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    platform::ui::Dispatch(hwnd, WM_DESTROY, 0, 0);
    detail::RemoveWindowRecord(hwnd);
    platform::ui::Trace("dialog " + std::to_string(template_id_) + " refused its creation");
    return -1;
  }
  // Runs between WM_CREATE and WM_INITDIALOG: a WM_CREATE handler finds no template controls yet,
  // while OnInitDialog can use all of them.
  CreateControls(hwnd, *tmpl);
  WindowRecord* record;
  bool owner_was_enabled = false;
  {
    std::lock_guard lock(core.mutex);
    record = FindWindowRecord(hwnd);
    record->modal_running = true;
    platform::ui::PublishTitle(*record);
    // Only an owner that is itself a dialog is disabled. Its earlier state is kept so that an
    // owner which was already disabled is not enabled when this dialog closes.
    if (WindowRecord* o = FindWindowRecord(owner); o != nullptr && o->kind == WindowKind::kDialog) {
      owner_was_enabled = o->enabled;
      o->enabled = false;
    }
  }
  core.backend->TopLevelCreated(*record);
  // A result other than FALSE asks for the default focus, the first child. A focus already set by
  // OnInitDialog is kept.
  if (platform::ui::Dispatch(hwnd, WM_INITDIALOG, 0, 0) != FALSE) {
    std::lock_guard lock(core.mutex);
    if (record->focus == nullptr && !record->children.empty()) record->focus = record->children.front();
  }
  {
    std::lock_guard lock(core.mutex);
    // Handlers have run since the last lookup and may have destroyed the window, so the record is
    // looked up again and may be null.
    record = FindWindowRecord(hwnd);
    if (record != nullptr) {
      record->visible = true;
      platform::ui::Trace("dialog " + std::to_string(template_id_) + " opened " +
                          platform::ui::Quote(record->text));
    }
  }
  if (record != nullptr) core.backend->WindowChanged(*record);
  platform::ui::NotifyChanged();

  // The loop ends on EndDialog or when the window itself is gone. An EndDialog made during
  // OnInitDialog already satisfies the condition at its first check.
  platform::ui::RunModalLoop([&] {
    std::lock_guard lock(core.mutex);
    WindowRecord* r = FindWindowRecord(hwnd);
    return r == nullptr || r->end_requested;
  });
  // Stands when the window vanished without a call to EndDialog.
  INT_PTR result = IDCANCEL;
  {
    std::lock_guard lock(core.mutex);
    if (WindowRecord* r = FindWindowRecord(hwnd)) {
      if (r->end_requested) result = r->end_result;
      r->visible = false;
    }
    // The owner is found by handle again, since it may have been destroyed while the loop ran.
    if (WindowRecord* o = FindWindowRecord(owner); o != nullptr && owner_was_enabled) o->enabled = true;
  }
  platform::ui::Trace("dialog " + std::to_string(template_id_) + " closed with " + std::to_string(result));
  if (IsWindow(hwnd)) win::DestroyWindow(hwnd);
  // Lets the same object be run again, because DoModal refuses to start while a handle is set.
  m_hWnd = nullptr;
  return result;
}

// Only marks the record. The window and its controls stay alive until DoModal's loop notices, so a
// handler may still read them after this call. If it is called twice, the later result counts.
void CDialog::EndDialog(int result) {
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    r.end_requested = true;
    r.end_result = result;
    return false;
  });
  platform::ui::NotifyChanged();
}

// Copies the members into the controls. TRUE lets DoModal choose the first focus; an override that
// sets its own should return FALSE.
BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // A failed check has already been reported by Fail, so the dialog just stays open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

// Skips UpdateData, so the members keep the values they had and entries are not validated.
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::DoDataExchange(CDataExchange*) {}

// Members are written one by one in DoDataExchange's order. On FALSE, those before the failing
// field already hold new values and the rest their old ones. Exceptions other than
// DataExchangeFailed pass through.
BOOL CDialog::UpdateData(BOOL save_and_validate) {
  CDataExchange dx(this, save_and_validate);
  try {
    DoDataExchange(&dx);
  } catch (const DataExchangeFailed&) {
    return FALSE;
  }
  return TRUE;
}

void CDialog::GotoDlgCtrl(CWnd* control) {
  if (control != nullptr) control->SetFocus();
}

// Replaces the default button that CreateControls took from the template. The id is stored without
// checking that such a control exists.
void CDialog::SetDefID(UINT id) {
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    r.default_button = static_cast<int>(id);
    return true;
  });
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog();
  return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The base class gets the command first; if it handles IDOK or IDCANCEL there, OnOK or OnCancel
  // is not called.
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  switch (LOWORD(wParam)) {
    case IDOK:
      OnOK();
      return TRUE;
    case IDCANCEL:
      OnCancel();
      return TRUE;
    default:
      return FALSE;
  }
}

// Closing the window takes the same route as the Cancel button, so both end in the same handling.
void CDialog::OnClose() { OnCommand(IDCANCEL, 0); }

// --- Controls ---------------------------------------------------------------------------------

namespace {

// Creates a control outside any template, bound to the caller's object instead of one from
// MakeDefaultObject. Fails if the parent has no live window. The lambda writes to locals by
// reference, so it relies on RunOnUiThread finishing before it returns.
BOOL CreateChild(CWnd* self, ControlClass c, LPCSTR text, DWORD style, const RECT& rect, CWnd* parent,
                 UINT id) {
  if (parent == nullptr || !IsWindow(parent->m_hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  BOOL ok = FALSE;
  platform::ui::RunOnUiThread([&] {
    HWND hwnd = detail::CreateWindowRecord(WindowKind::kControl, ClassName(c), text != nullptr ? text : "",
                                           style | WS_CHILD, rect, parent->m_hWnd, static_cast<int>(id), self);
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    // CreateWindowRecord is given only the class name, so the enum value has to be stored
    // separately.
    FindWindowRecord(hwnd)->control_class = c;
    ok = TRUE;
  });
  return ok;
}

}  // namespace

BOOL CStatic::Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateChild(this, ControlClass::kStatic, text, style, rect, parent, id);
}

// The record keeps the icon's id rather than its handle. The previous icon is turned back into a
// handle, or null if the id was 0.
HICON CStatic::SetIcon(HICON icon) {
  UINT previous = 0;
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    previous = r.image_id;
    r.image_id = platform::ui::IconId(icon);
    return true;
  });
  return previous != 0 ? platform::ui::IconHandle(previous) : nullptr;
}

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateChild(this, ControlClass::kEdit, "", style, rect, parent, id);
}

// Stores the limit only; text already in the edit is not shortened. The lambda returns false here,
// as in SetStep and SetItemData, where nothing on display changes.
void CEdit::SetLimitText(UINT max) {
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    r.text_limit = static_cast<int>(max);
    return false;
  });
}

void CProgressCtrl::SetRange(short lower, short upper) { SetRange32(lower, upper); }
void CProgressCtrl::SetRange32(int lower, int upper) {
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    r.range_min = lower;
    r.range_max = upper;
    // The range may be given in reverse, and std::clamp is undefined when its low bound exceeds
    // the high one, hence min and max. Position 80 becomes 50 when the range shrinks to 0 to 50.
    r.pos = std::clamp(r.pos, std::min(lower, upper), std::max(lower, upper));
    return true;
  });
}
void CProgressCtrl::GetRange(int& lower, int& upper) const {
  lower = detail::WithRecord(m_hWnd, [](WindowRecord& r) { return r.range_min; });
  upper = detail::WithRecord(m_hWnd, [](WindowRecord& r) { return r.range_max; });
}
int CProgressCtrl::SetStep(int step) {
  int previous = 0;
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    previous = r.step;
    r.step = step;
    return false;
  });
  return previous;
}
int CProgressCtrl::SetPos(int pos) {
  int previous = 0;
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    previous = r.pos;
    r.pos = std::clamp(pos, std::min(r.range_min, r.range_max), std::max(r.range_min, r.range_max));
    // Reports a change only if the clamped position differs: setting 150 on a 0 to 100 bar that is
    // already full changes nothing.
    return previous != r.pos;
  });
  return previous;
}
int CProgressCtrl::GetPos() const {
  return detail::WithRecord(m_hWnd, [](WindowRecord& r) { return r.pos; });
}
// Returns the position before the step. On a 0 to 100 bar at 95 with step 10, 105 passes the end
// and the bar goes to 5; landing exactly on 100 stays there.
int CProgressCtrl::StepIt() {
  int previous = 0;
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    previous = r.pos;
    r.pos += r.step;
    // A bar that passes its end starts again from the beginning, as the common control does.
    if (r.pos > r.range_max) r.pos = r.range_min + (r.pos - r.range_max);
    return true;
  });
  return previous;
}

void CSliderCtrl::SetRange(int min, int max, BOOL) {
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    r.range_min = min;
    r.range_max = max;
    // If max lies below min, the upper bound is raised to min, which keeps std::clamp valid and
    // pins the position to min.
    r.pos = std::clamp(r.pos, min, std::max(min, max));
    return true;
  });
}
int CSliderCtrl::GetRangeMin() const {
  return detail::WithRecord(m_hWnd, [](WindowRecord& r) { return r.range_min; });
}
int CSliderCtrl::GetRangeMax() const {
  return detail::WithRecord(m_hWnd, [](WindowRecord& r) { return r.range_max; });
}
void CSliderCtrl::SetTicFreq(int frequency) {
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    r.tic_freq = frequency;
    return true;
  });
}
void CSliderCtrl::SetPos(int pos) {
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    int clamped = std::clamp(pos, r.range_min, std::max(r.range_min, r.range_max));
    bool changed = clamped != r.pos;
    r.pos = clamped;
    return changed;
  });
}
int CSliderCtrl::GetPos() const {
  return detail::WithRecord(m_hWnd, [](WindowRecord& r) { return r.pos; });
}

namespace {

// Writes the up-down control's position into its buddy, as UDS_SETBUDDYINT asks.
void UpdateBuddy(WindowRecord& updown) {
  if ((updown.style & UDS_SETBUDDYINT) == 0) return;
  // The buddy is held as a handle and looked up on each use, so a buddy that has been destroyed is
  // simply skipped.
  WindowRecord* buddy = FindWindowRecord(updown.buddy);
  if (buddy == nullptr) return;
  char text[32];
  if (updown.base == 16) {
    // Position 255 is written as "0x00FF" in base 16 and as "255" in base 10.
    snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(updown.pos));
  } else {
    snprintf(text, sizeof text, "%d", updown.pos);
  }
  buddy->text = text;
  platform::ui::Core& core = TheCore();
  // The backend is told directly because the changed window is the buddy, not the up-down control
  // that SetPos passes to ChangeWindow.
  if (core.backend) core.backend->WindowChanged(*buddy);
}

}  // namespace

void CSpinButtonCtrl::SetRange(short lower, short upper) { SetRange32(lower, upper); }
// Unlike the progress bar's version, this leaves the position alone; the new range takes effect at
// the next SetPos.
void CSpinButtonCtrl::SetRange32(int lower, int upper) {
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    r.range_min = lower;
    r.range_max = upper;
    return true;
  });
}
void CSpinButtonCtrl::GetRange32(int& lower, int& upper) const {
  lower = detail::WithRecord(m_hWnd, [](WindowRecord& r) { return r.range_min; });
  upper = detail::WithRecord(m_hWnd, [](WindowRecord& r) { return r.range_max; });
}
// Accepts 10 and 16 only; any other base returns 0 and changes nothing. The buddy's text keeps its
// old format until the next SetPos.
int CSpinButtonCtrl::SetBase(int base) {
  int previous = 0;
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    previous = r.base;
    if (base != 10 && base != 16) return false;
    r.base = base;
    return true;
  });
  return base == 10 || base == 16 ? previous : 0;
}
int CSpinButtonCtrl::SetPos(int pos) {
  int previous = 0;
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    previous = r.pos;
    r.pos = std::clamp(pos, std::min(r.range_min, r.range_max), std::max(r.range_min, r.range_max));
    // Done even if the position is unchanged, so a SetPos with the current value fills in a newly
    // attached buddy or applies a new base.
    UpdateBuddy(r);
    return true;
  });
  return previous;
}
int CSpinButtonCtrl::GetPos() const {
  return detail::WithRecord(m_hWnd, [](WindowRecord& r) { return r.pos; });
}
// Only records the handle. The buddy's text is first written at the next SetPos. A null argument
// detaches the current buddy.
CWnd* CSpinButtonCtrl::SetBuddy(CWnd* buddy) {
  HWND previous = nullptr;
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    previous = r.buddy;
    r.buddy = buddy != nullptr ? buddy->m_hWnd : nullptr;
    return true;
  });
  return previous != nullptr ? FromHandle(previous) : nullptr;
}
CWnd* CSpinButtonCtrl::GetBuddy() const {
  HWND buddy = detail::WithRecord(m_hWnd, [](WindowRecord& r) { return r.buddy; });
  return buddy != nullptr ? FromHandle(buddy) : nullptr;
}

int CListCtrl::InsertColumn(int column, LPCSTR heading, int format, int width, int) {
  int index = -1;
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    // An index out of range is moved to the nearest end: with two columns, 9 becomes 2 and -1
    // becomes 0.
    index = std::clamp(column, 0, static_cast<int>(r.columns.size()));
    r.columns.insert(r.columns.begin() + index, {heading != nullptr ? heading : "", format, width});
    // Each row gets an empty cell at the same place, so that its texts stay in line with the
    // columns. A row may hold fewer cells than there are columns, so the place is limited to its
    // own length.
    for (auto& row : r.rows) row.texts.insert(row.texts.begin() + std::min<std::size_t>(index, row.texts.size()), "");
    return true;
  });
  return index;
}

int CListCtrl::InsertItem(int item, LPCSTR text) { return InsertItem(LVIF_TEXT, item, text, 0, 0, 0, 0); }

// Returns the index the row really got, or -1 if it was not inserted. The mask decides which of
// text, data and state are used; the image argument is ignored.
int CListCtrl::InsertItem(UINT mask, int item, LPCSTR text, UINT state, UINT state_mask, int, LPARAM param) {
  if (platform::ui::InjectedFailure("InsertItem")) return -1;
  int index = -1;
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    if (static_cast<int>(r.rows.size()) >= kMaxRows || item < 0) return false;
    platform::ui::ListRow row;
    // A row has at least one cell even when the list has no columns yet, so texts[0] exists.
    row.texts.assign(std::max<std::size_t>(r.columns.size(), 1), "");
    if ((mask & LVIF_TEXT) != 0 && text != nullptr) row.texts[0] = text;
    if ((mask & LVIF_PARAM) != 0) row.data = param;
    if ((mask & LVIF_STATE) != 0) row.state = state & state_mask;
    // An index past the end appends: item 100 in a list of three rows becomes row 3.
    index = std::min(item, static_cast<int>(r.rows.size()));
    r.rows.insert(r.rows.begin() + index, std::move(row));
    return true;
  });
  return index;
}

BOOL CListCtrl::SetItemText(int item, int sub_item, LPCSTR text) {
  BOOL ok = FALSE;
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    if (item < 0 || item >= static_cast<int>(r.rows.size()) || sub_item < 0) return false;
    auto& texts = r.rows[static_cast<std::size_t>(item)].texts;
    // The bound is the number of columns, not the cells the row has so far; a shorter row is
    // extended just below.
    if (sub_item >= static_cast<int>(std::max<std::size_t>(r.columns.size(), 1))) return false;
    if (static_cast<int>(texts.size()) <= sub_item) texts.resize(static_cast<std::size_t>(sub_item) + 1);
    texts[static_cast<std::size_t>(sub_item)] = text != nullptr ? text : "";
    ok = TRUE;
    return true;
  });
  return ok;
}

// A missing row or cell gives an empty string, the same as a cell that is empty.
std::string CListCtrl::GetItemText(int item, int sub_item) const {
  return detail::WithRecord(m_hWnd, [&](WindowRecord& r) -> std::string {
    if (item < 0 || item >= static_cast<int>(r.rows.size()) || sub_item < 0) return "";
    const auto& texts = r.rows[static_cast<std::size_t>(item)].texts;
    return sub_item < static_cast<int>(texts.size()) ? texts[static_cast<std::size_t>(sub_item)] : "";
  });
}

int CListCtrl::GetItemText(int item, int sub_item, LPSTR buffer, int size) const {
  if (buffer == nullptr || size <= 0) return 0;
  std::string text = GetItemText(item, sub_item);
  // One byte is kept for the terminator: "hello" into a buffer of 4 gives "hel" and returns 3.
  int n = std::min(static_cast<int>(text.size()), size - 1);
  memcpy(buffer, text.data(), static_cast<std::size_t>(n));
  buffer[n] = '\0';
  return n;
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
  BOOL ok = FALSE;
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    if (item < 0 || item >= static_cast<int>(r.rows.size())) return false;
    r.rows[static_cast<std::size_t>(item)].data = static_cast<LPARAM>(data);
    ok = TRUE;
    return false;
  });
  return ok;
}

// Returns 0 for a missing row, which a caller cannot tell from a row whose data is 0.
DWORD_PTR CListCtrl::GetItemData(int item) const {
  return detail::WithRecord(m_hWnd, [&](WindowRecord& r) -> DWORD_PTR {
    if (item < 0 || item >= static_cast<int>(r.rows.size())) return 0;
    return static_cast<DWORD_PTR>(r.rows[static_cast<std::size_t>(item)].data);
  });
}

BOOL CListCtrl::DeleteAllItems() {
  BOOL ok = FALSE;
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    r.rows.clear();
    ok = TRUE;
    return true;
  });
  return ok;
}

int CListCtrl::GetItemCount() const {
  return detail::WithRecord(m_hWnd, [](WindowRecord& r) { return static_cast<int>(r.rows.size()); });
}

UINT CListCtrl::GetItemState(int item, UINT mask) const {
  return detail::WithRecord(m_hWnd, [&](WindowRecord& r) -> UINT {
    if (item < 0 || item >= static_cast<int>(r.rows.size())) return 0;
    return r.rows[static_cast<std::size_t>(item)].state & mask;
  });
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  BOOL ok = FALSE;
  detail::ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    if (item < 0 || item >= static_cast<int>(r.rows.size())) return false;
    UINT& s = r.rows[static_cast<std::size_t>(item)].state;
    // Only bits in mask change. From state 3, a call with state 0 and mask 2 leaves 1.
    s = (s & ~mask) | (state & mask);
    ok = TRUE;
    return true;
  });
  return ok;
}

// The search begins after start, so -1 begins at row 0 and passing back each result visits every
// match until -1 comes back. With flags 0 each row matches; any other value selects rows with
// LVIS_SELECTED.
int CListCtrl::GetNextItem(int start, int flags) const {
  return detail::WithRecord(m_hWnd, [&](WindowRecord& r) {
    for (int i = std::max(start + 1, 0); i < static_cast<int>(r.rows.size()); ++i) {
      if (flags == 0 || (r.rows[static_cast<std::size_t>(i)].state & LVIS_SELECTED) != 0) return i;
    }
    return -1;
  });
}

}  // namespace win
