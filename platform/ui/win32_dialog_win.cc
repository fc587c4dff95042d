// The Win32 backend's dialogs: each is made from its template with CreateDialogIndirectParamA,
// modeless, as the framework runs the modal loop itself, and kept showing its records' state.
// The user's clicks, keys, typing and selections come back as the framework's user actions.
#include "platform/ui/win32_backend.h"

#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform::ui::win32 {

::HBITMAP NativeBitmap(win::UINT id);

namespace {

using win::res::ControlClass;

// Statics that nobody addresses all carry IDC_STATIC; in the native template each gets an id of
// its own from here on, so that every native control is found again.
constexpr WORD kFirstUnaddressedId = 0xF000;

// An in-memory DLGTEMPLATE with its items, as the resource compiler lays one out.
class TemplateWriter {
 public:
  void Word(WORD value) { words_.push_back(value); }
  void Dword(::DWORD value) {
    Word(static_cast<WORD>(value & 0xFFFF));
    Word(static_cast<WORD>(value >> 16));
  }
  void Short(int value) { Word(static_cast<WORD>(static_cast<short>(value))); }
  void Text(std::string_view text) {
    for (wchar_t c : Wide(text)) Word(static_cast<WORD>(c));
    Word(0);
  }
  void Class(WORD atom) {
    Word(0xFFFF);
    Word(atom);
  }
  void AlignToDword() {
    if (words_.size() % 2 != 0) Word(0);
  }
  const DLGTEMPLATE* data() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  std::vector<WORD> words_;
};

void WriteClass(TemplateWriter& out, ControlClass kind) {
  switch (kind) {
    case ControlClass::kButton:
      return out.Class(0x0080);
    case ControlClass::kEdit:
      return out.Class(0x0081);
    case ControlClass::kStatic:
      return out.Class(0x0082);
    case ControlClass::kProgress:
      return out.Text(PROGRESS_CLASSA);
    case ControlClass::kListView:
      return out.Text(WC_LISTVIEWA);
    case ControlClass::kTrackbar:
      return out.Text(TRACKBAR_CLASSA);
    case ControlClass::kUpDown:
      return out.Text(UPDOWN_CLASSA);
  }
}

WORD NativeId(const win::res::DialogControl& control, std::size_t index) {
  return control.id == -1 ? static_cast<WORD>(kFirstUnaddressedId + index)
                          : static_cast<WORD>(control.id);
}

TemplateWriter BuildTemplate(const win::res::DialogTemplate& dialog) {
  TemplateWriter out;
  // Shown when its record says so; the font is the template's.
  out.Dword((dialog.style & ~static_cast<::DWORD>(WS_VISIBLE)) | DS_SETFONT);
  out.Dword(0);
  out.Word(static_cast<WORD>(dialog.controls.size()));
  out.Short(dialog.x);
  out.Short(dialog.y);
  out.Short(dialog.cx);
  out.Short(dialog.cy);
  out.Word(0);  // no menu
  out.Word(0);  // the dialog class
  out.Text(dialog.caption);
  out.Word(static_cast<WORD>(dialog.font_points));
  out.Text(dialog.font_name);
  for (std::size_t i = 0; i < dialog.controls.size(); ++i) {
    const win::res::DialogControl& c = dialog.controls[i];
    out.AlignToDword();
    ::DWORD style = c.style | WS_CHILD;
    // The framework writes an up-down control's buddy itself.
    if (c.control_class == ControlClass::kUpDown)
      style &= ~static_cast<::DWORD>(UDS_SETBUDDYINT | UDS_AUTOBUDDY);
    out.Dword(style);
    out.Dword(c.ex_style);
    out.Short(c.x);
    out.Short(c.y);
    out.Short(c.cx);
    out.Short(c.cy);
    out.Word(NativeId(c, i));
    WriteClass(out, c.control_class);
    // An icon or bitmap static names its picture, which is set once the control exists.
    const bool picture = c.control_class == ControlClass::kStatic &&
                         ((c.style & 0x1F) == SS_ICON || (c.style & 0x1F) == SS_BITMAP);
    out.Text(picture ? std::string_view() : c.text);
    out.Word(0);  // no creation data
  }
  return out;
}

// Paints through GDI what an owner-painted control draws with its device context.
class GdiContext : public DeviceContext {
 public:
  explicit GdiContext(::HDC dc) : dc_(dc) {}
  bool Pie(int l, int t, int r, int b, int x1, int y1, int x2, int y2, win::COLORREF brush,
           bool null_brush) override {
    ::HGDIOBJ fill = null_brush ? ::GetStockObject(NULL_BRUSH) : ::CreateSolidBrush(brush);
    ::HGDIOBJ before = ::SelectObject(dc_, fill);
    const bool ok = ::Pie(dc_, l, t, r, b, x1, y1, x2, y2) != FALSE;
    if (!ok) ReportFailure("Pie", "an owner-painted control");
    ::SelectObject(dc_, before);
    if (!null_brush) ::DeleteObject(fill);
    return ok;
  }
  bool FillRect(const win::RECT& rect, win::COLORREF color) override {
    ::HBRUSH brush = ::CreateSolidBrush(color);
    ::RECT native{rect.left, rect.top, rect.right, rect.bottom};
    const bool ok = ::FillRect(dc_, &native, brush) != 0;
    if (!ok) ReportFailure("FillRect", "an owner-painted control");
    ::DeleteObject(brush);
    return ok;
  }

 private:
  ::HDC dc_;
};

std::map<::HWND, ::WNDPROC>& StaticProcs() {
  static std::map<::HWND, ::WNDPROC> procs;
  return procs;
}

std::string WindowText(::HWND native) {
  const int length = ::GetWindowTextLengthW(native);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  const int n = ::GetWindowTextW(native, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(n, 0)));
  return Utf8(text);
}

void SetTextIfOther(::HWND native, const std::string& text) {
  if (WindowText(native) == text) return;
  if (!::SetWindowTextW(native, Wide(text).c_str())) ReportFailure("SetWindowTextW", Quote(text));
}

void SetVisible(::HWND native, bool visible) {
  const bool now = (::GetWindowLongA(native, GWL_STYLE) & WS_VISIBLE) != 0;
  if (now != visible) ::ShowWindow(native, visible ? SW_SHOWNA : SW_HIDE);
}

void FillListView(::HWND list, const WindowRecord& r) {
  ::HWND header = reinterpret_cast<::HWND>(::SendMessageA(list, LVM_GETHEADER, 0, 0));
  const int columns =
      header != nullptr ? static_cast<int>(::SendMessageA(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  if (columns != static_cast<int>(r.columns.size())) {
    for (int i = columns - 1; i >= 0; --i)
      ::SendMessageA(list, LVM_DELETECOLUMN, static_cast<WPARAM>(i), 0);
    for (std::size_t i = 0; i < r.columns.size(); ++i) {
      std::wstring heading = Wide(r.columns[i].heading);
      LVCOLUMNW column{};
      column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
      column.fmt = r.columns[i].format;
      column.cx = r.columns[i].width;
      column.pszText = heading.data();
      if (::SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column)) < 0)
        ReportFailure("LVM_INSERTCOLUMNW", Quote(r.columns[i].heading));
    }
    ::SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  }
  ::SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
  for (std::size_t row = 0; row < r.rows.size(); ++row) {
    const ListRow& source = r.rows[row];
    std::wstring first = Wide(source.texts.empty() ? std::string() : source.texts[0]);
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
    item.iItem = static_cast<int>(row);
    item.pszText = first.data();
    item.lParam = source.data;
    item.state = source.state;
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    if (::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)) < 0) {
      ReportFailure("LVM_INSERTITEMW", "row " + std::to_string(row));
      continue;
    }
    for (std::size_t column = 1; column < source.texts.size(); ++column) {
      std::wstring text = Wide(source.texts[column]);
      LVITEMW sub{};
      sub.iSubItem = static_cast<int>(column);
      sub.pszText = text.data();
      ::SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&sub));
    }
  }
}

}  // namespace

void Win32Backend::CreateDialogWindow(WindowRecord& record) {
  const win::res::DialogTemplate* tmpl = Resources().FindDialog(record.template_id);
  if (tmpl == nullptr) return;
  TemplateWriter native_template = BuildTemplate(*tmpl);
  ::HWND owner = nullptr;
  {
    std::lock_guard lock(TheCore().mutex);
    if (WindowRecord* o = FindWindowRecord(record.parent)) owner = NativeOf(*o);
  }
  ::HWND native =
      ::CreateDialogIndirectParamA(::GetModuleHandleA(nullptr), native_template.data(), owner,
                                   DialogProc, reinterpret_cast<LPARAM>(record.hwnd));
  if (native == nullptr) {
    ReportFailure("CreateDialogIndirectParamA", "template " + std::to_string(record.template_id));
    return;
  }
  core_of_[native] = record.hwnd;
  std::vector<WindowRecord*> children;
  {
    std::lock_guard lock(TheCore().mutex);
    record.view = native;
    for (win::HWND child : record.children) children.push_back(FindWindowRecord(child));
  }
  for (std::size_t i = 0; i < children.size() && i < tmpl->controls.size(); ++i) {
    if (children[i] == nullptr) continue;
    ::HWND control = ::GetDlgItem(native, NativeId(tmpl->controls[i], i));
    if (control == nullptr) {
      ReportFailure("GetDlgItem", "control " + std::to_string(children[i]->id) + " of template " +
                                      std::to_string(record.template_id));
      continue;
    }
    {
      std::lock_guard lock(TheCore().mutex);
      children[i]->view = control;
    }
    core_of_[control] = children[i]->hwnd;
    PrepareControl(record, *children[i]);
    RefreshControl(*children[i]);
  }
}

void Win32Backend::PrepareControl(WindowRecord&, WindowRecord& c) {
  ::HWND native = NativeOf(c);
  const ::DWORD kind = c.style & 0x1F;
  if (c.control_class != ControlClass::kStatic) return;
  if (kind == SS_ICON && c.image_id != 0) {
    ::SendMessageA(native, STM_SETICON, reinterpret_cast<WPARAM>(NativeIcon(c.image_id, false)), 0);
  } else if (kind == SS_BITMAP && c.image_id != 0) {
    ::SendMessageA(native, STM_SETIMAGE, IMAGE_BITMAP,
                   reinterpret_cast<LPARAM>(NativeBitmap(c.image_id)));
  } else if (c.object != nullptr) {
    // Subclassed by the program, which paints it in its OnPaint.
    auto previous = reinterpret_cast<::WNDPROC>(
        ::SetWindowLongPtrA(native, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PaintedStaticProc)));
    if (previous == nullptr) {
      ReportFailure("SetWindowLongPtrA", "the painted control " + std::to_string(c.id));
    } else {
      StaticProcs()[native] = previous;
    }
  }
}

LRESULT CALLBACK Win32Backend::PaintedStaticProc(::HWND native, UINT message, WPARAM wparam,
                                                 LPARAM lparam) {
  Win32Backend* self = Current();
  auto previous = StaticProcs().find(native);
  if (message == WM_PAINT && self != nullptr) {
    PAINTSTRUCT paint;
    ::HDC dc = ::BeginPaint(native, &paint);
    if (dc != nullptr) {
      ::RECT client;
      ::GetClientRect(native, &client);
      ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
      GdiContext context(dc);
      if (win::HWND hwnd = self->CoreOf(native)) PaintWithDevice(hwnd, &context);
      ::EndPaint(native, &paint);
    }
    return 0;
  }
  if (message == WM_NCDESTROY && previous != StaticProcs().end()) {
    ::WNDPROC proc = previous->second;
    StaticProcs().erase(previous);
    return ::CallWindowProcA(proc, native, message, wparam, lparam);
  }
  if (previous == StaticProcs().end()) return ::DefWindowProcA(native, message, wparam, lparam);
  return ::CallWindowProcA(previous->second, native, message, wparam, lparam);
}

void Win32Backend::Refresh(WindowRecord& r) {
  ::HWND native = NativeOf(r);
  if (native == nullptr) return;
  if (r.kind == WindowKind::kControl) return RefreshControl(r);
  ++syncing_;
  std::string text;
  bool visible, enabled, highlighted;
  {
    std::lock_guard lock(TheCore().mutex);
    text = r.text;
    visible = r.visible;
    enabled = r.enabled;
    highlighted = r.caption_highlighted;
  }
  SetTextIfOther(native, text);
  if ((::IsWindowEnabled(native) != FALSE) != enabled)
    ::EnableWindow(native, enabled ? TRUE : FALSE);
  const bool was_visible = ::IsWindowVisible(native) != FALSE;
  if (visible && !was_visible) {
    ::ShowWindow(native, SW_SHOW);
    ::SetForegroundWindow(native);
  } else if (!visible && was_visible) {
    ::ShowWindow(native, SW_HIDE);
  }
  if (highlighted) ::FlashWindow(native, TRUE);
  --syncing_;
}

void Win32Backend::RefreshControl(WindowRecord& r) {
  ::HWND native = NativeOf(r);
  if (native == nullptr) return;
  ++syncing_;
  std::lock_guard lock(TheCore().mutex);
  SetVisible(native, r.visible);
  if ((::IsWindowEnabled(native) != FALSE) != r.enabled)
    ::EnableWindow(native, r.enabled ? TRUE : FALSE);
  switch (r.control_class) {
    case ControlClass::kStatic:
      if (r.object != nullptr) {
        ::InvalidateRect(native, nullptr, TRUE);
      } else if (r.image_id == 0) {
        SetTextIfOther(native, r.text);
      }
      break;
    case ControlClass::kButton:
      SetTextIfOther(native, r.text);
      break;
    case ControlClass::kEdit:
      SetTextIfOther(native, r.text);
      if (r.text_limit > 0)
        ::SendMessageA(native, EM_SETLIMITTEXT, static_cast<WPARAM>(r.text_limit), 0);
      break;
    case ControlClass::kProgress:
      ::SendMessageA(native, PBM_SETRANGE32, static_cast<WPARAM>(r.range_min), r.range_max);
      ::SendMessageA(native, PBM_SETPOS, static_cast<WPARAM>(r.pos), 0);
      break;
    case ControlClass::kTrackbar:
      ::SendMessageA(native, TBM_SETRANGEMIN, FALSE, r.range_min);
      ::SendMessageA(native, TBM_SETRANGEMAX, FALSE, r.range_max);
      ::SendMessageA(native, TBM_SETTICFREQ, static_cast<WPARAM>(r.tic_freq), 0);
      ::SendMessageA(native, TBM_SETPOS, TRUE, r.pos);
      break;
    case ControlClass::kUpDown:
      ::SendMessageA(native, UDM_SETRANGE32, static_cast<WPARAM>(r.range_min), r.range_max);
      ::SendMessageA(native, UDM_SETPOS32, 0, r.pos);
      break;
    case ControlClass::kListView:
      FillListView(native, r);
      break;
  }
  --syncing_;
}

bool Win32Backend::DialogMessage(MSG& msg) {
  // The keys of a dialog (Tab, Enter, Esc) go to its dialog manager.
  ::HWND top = msg.hwnd != nullptr ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (top == nullptr || CoreOf(top) == nullptr) return false;
  char name[16] = {};
  ::GetClassNameA(top, name, sizeof name);
  if (std::strcmp(name, "#32770") != 0) return false;
  return ::IsDialogMessageA(top, &msg) != FALSE;
}

INT_PTR CALLBACK Win32Backend::DialogProc(::HWND native, UINT message, WPARAM wparam,
                                          LPARAM lparam) {
  Win32Backend* self = Current();
  if (self == nullptr) return FALSE;
  if (message == WM_INITDIALOG) {
    self->core_of_[native] = reinterpret_cast<win::HWND>(lparam);
    return FALSE;  // the framework sets the focus
  }
  return self->OnDialogMessage(native, message, wparam, lparam);
}

INT_PTR Win32Backend::OnDialogMessage(::HWND native, UINT message, WPARAM wparam, LPARAM lparam) {
  const win::HWND dialog = CoreOf(native);
  if (dialog == nullptr || syncing_ > 0) return FALSE;
  auto control_id = [this](::HWND control) {
    win::HWND hwnd = CoreOf(control);
    std::lock_guard lock(TheCore().mutex);
    WindowRecord* r = FindWindowRecord(hwnd);
    return r != nullptr ? r->id : 0;
  };
  switch (message) {
    case WM_COMMAND: {
      const ::HWND control = reinterpret_cast<::HWND>(lparam);
      const WORD code = HIWORD(wparam);
      if (control == nullptr) {
        // The dialog manager's keys: Esc is IDCANCEL, Enter the default button.
        const bool escape = LOWORD(wparam) == IDCANCEL;
        PostTask([dialog, escape] { UserKey(dialog, escape ? "esc" : "enter"); });
        return TRUE;
      }
      const int id = control_id(control);
      if (code == BN_CLICKED) {
        PostTask([dialog, id] { UserPressButton(dialog, id); });
      } else if (code == EN_CHANGE) {
        std::string text = WindowText(control);
        PostTask([dialog, id, text] { UserSetControl(dialog, id, text); });
      }
      return TRUE;
    }
    case WM_CLOSE:
      PostTask([dialog] { UserCloseBox(dialog); });
      return TRUE;
    case WM_HSCROLL: {
      const ::HWND control = reinterpret_cast<::HWND>(lparam);
      if (control == nullptr || LOWORD(wparam) != TB_ENDTRACK) return FALSE;
      const int id = control_id(control);
      const std::string pos = std::to_string(::SendMessageA(control, TBM_GETPOS, 0, 0));
      PostTask([dialog, id, pos] { UserSetControl(dialog, id, pos); });
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      const int id = control_id(header->hwndFrom);
      if (header->code == UDN_DELTAPOS) {
        const auto* change = reinterpret_cast<const NMUPDOWN*>(lparam);
        const std::string pos = std::to_string(change->iPos + change->iDelta);
        PostTask([dialog, id, pos] { UserSetControl(dialog, id, pos); });
        ::SetWindowLongPtrA(native, DWLP_MSGRESULT, TRUE);  // the framework moves it
        return TRUE;
      }
      if (header->code == LVN_ITEMCHANGED) {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lparam);
        if ((change->uChanged & LVIF_STATE) == 0 || (change->uNewState & LVIS_SELECTED) == 0 ||
            (change->uOldState & LVIS_SELECTED) != 0)
          return FALSE;
        const int row = change->iItem;
        PostTask([dialog, id, row] { UserSelectRow(dialog, id, row); });
        return TRUE;
      }
      if (header->code == NM_CLICK) {
        const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(lparam);
        if (click->iItem != -1) return FALSE;
        PostTask([dialog, id] { UserSelectRow(dialog, id, -1); });
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace platform::ui::win32

namespace platform::ui {

// The Qt backend's pictures have no counterpart here: the Windows tests photograph the screen.
bool SaveWindowPicture(win::HWND, const std::string&) {
  return false;
}
bool SaveBoxPicture(int, const std::string&) {
  return false;
}

}  // namespace platform::ui
