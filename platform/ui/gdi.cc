/*
 * Keeps brushes and device contexts behind opaque handles: an HBRUSH points to a Brush, an HDC to
 * a DcState. A paint starts in PaintWithDevice, which notes window and device for the thread and
 * dispatches WM_PAINT; a CPaintDC built for that window meanwhile picks up the device, and Pie and
 * FillRect hand it geometry and colour. RecordPaint takes the same path with a device that writes
 * the calls down as text. Created brushes sit in a mutex-guarded set, against which SelectObject
 * and FillRect check handles.
 */
#include "platform/ui/gdi.h"

#include <set>

#include "platform/last_error.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/window.h"

namespace platform::ui {
namespace {

// With `null` set, FillRect draws nothing and Pie tells the device to leave out the fill. `stock`
// marks the three static brushes, which must not reach `delete`.
struct Brush {
  win::COLORREF color = 0;
  bool null = false;
  bool stock = false;
};

// Both pointers are borrowed. A null `device` means the context was made outside a paint of its
// window, and drawing then succeeds without output.
struct DcState {
  DeviceContext* device = nullptr;
  Brush* brush = nullptr;
};

Brush kWhiteBrush{win::RGB(255, 255, 255), false, true};
Brush kBlackBrush{win::RGB(0, 0, 0), false, true};
Brush kNullBrush{0, true, true};

// Like the set below, built on first call, so a CBrush constructed during another file's static
// initialisation finds it ready.
std::mutex& BrushMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<Brush*>& Brushes() {
  static std::set<Brush*> brushes;
  return brushes;
}

// Compares addresses without dereferencing, so a stale or foreign handle can be tested. The stock
// brushes are not in the set and need their own comparison.
bool IsBrush(Brush* brush) {
  if (brush == &kWhiteBrush || brush == &kBlackBrush || brush == &kNullBrush) return true;
  std::lock_guard lock(BrushMutex());
  return Brushes().count(brush) != 0;
}

// The painting in progress on this thread: which window, into which device.
thread_local win::HWND painting_window = nullptr;
thread_local DeviceContext* painting_device = nullptr;

// Records what is drawn, for the headless backend.
class RecordingContext : public DeviceContext {
 public:
  std::vector<PaintOp> ops;
  bool Pie(int l, int t, int r, int b, int x1, int y1, int x2, int y2, win::COLORREF brush,
           bool null_brush) override {
    char text[200];
    // A red quarter might read "pie 0 0 100 100 from 100 50 to 50 0 brush #ff0000"; tests that
    // compare this text depend on its exact form.
    snprintf(text, sizeof text, "pie %d %d %d %d from %d %d to %d %d brush %s", l, t, r, b, x1, y1, x2, y2,
             null_brush ? "none" : Hex(brush).c_str());
    ops.push_back({text});
    return true;
  }
  bool FillRect(const win::RECT& rect, win::COLORREF color) override {
    char text[120];
    snprintf(text, sizeof text, "fill %ld %ld %ld %ld brush %s", static_cast<long>(rect.left),
             static_cast<long>(rect.top), static_cast<long>(rect.right), static_cast<long>(rect.bottom),
             Hex(color).c_str());
    ops.push_back({text});
    return true;
  }
  static std::string Hex(win::COLORREF c) {
    char text[16];
    // Takes the components out one by one because a COLORREF keeps red in its lowest byte:
    // RGB(255, 128, 0) is 0x0080ff as a number but prints as #ff8000.
    snprintf(text, sizeof text, "#%02x%02x%02x", win::GetRValue(c), win::GetGValue(c), win::GetBValue(c));
    return text;
  }
};

}  // namespace

// Saves and restores the outer values so that a paint started from within another paint leaves the
// outer one its window and device. The variables are thread-local, so this must run on the thread
// that handles the WM_PAINT.
void PaintWithDevice(win::HWND hwnd, DeviceContext* device) {
  win::HWND saved_window = painting_window;
  DeviceContext* saved_device = painting_device;
  painting_window = hwnd;
  painting_device = device;
  Dispatch(hwnd, win::WM_PAINT, 0, 0);
  painting_window = saved_window;
  painting_device = saved_device;
}

std::vector<PaintOp> RecordPaint(win::HWND control) {
  RecordingContext recorder;
  // The recorder is on this stack and captured by reference, so reading `ops` afterwards relies on
  // the paint having finished when RunOnUiThread returns.
  RunOnUiThread([&] { PaintWithDevice(control, &recorder); });
  return recorder.ops;
}

}  // namespace platform::ui

namespace win {

using platform::ui::Brush;
using platform::ui::DcState;

// The caller owns the brush until DeleteObject; entering it in the set is what makes the handle
// acceptable to SelectObject.
HBRUSH CreateSolidBrush(COLORREF color) {
  auto* brush = new Brush{color, false, false};
  std::lock_guard lock(platform::ui::BrushMutex());
  platform::ui::Brushes().insert(brush);
  return reinterpret_cast<HBRUSH>(brush);
}

HGDIOBJ GetStockObject(int object) {
  switch (object) {
    case WHITE_BRUSH: return reinterpret_cast<HGDIOBJ>(&platform::ui::kWhiteBrush);
    case BLACK_BRUSH: return reinterpret_cast<HGDIOBJ>(&platform::ui::kBlackBrush);
    case NULL_BRUSH: return reinterpret_cast<HGDIOBJ>(&platform::ui::kNullBrush);
    default: return nullptr;
  }
}

// Returns the brush selected before, so that the caller can put it back; on a new CPaintDC that is
// the white stock brush. Ownership of the brush does not move.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto* state = reinterpret_cast<DcState*>(dc);
  auto* brush = reinterpret_cast<Brush*>(object);
  if (state == nullptr || !platform::ui::IsBrush(brush)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Brush* previous = state->brush;
  state->brush = brush;
  return reinterpret_cast<HGDIOBJ>(previous);
}

BOOL DeleteObject(HGDIOBJ object) {
  auto* brush = reinterpret_cast<Brush*>(object);
  // Deleting a stock brush reports success and leaves it in place; null fails without setting an
  // error.
  if (brush == nullptr || brush->stock) return brush != nullptr ? TRUE : FALSE;
  {
    std::lock_guard lock(platform::ui::BrushMutex());
    // The brush leaves the set before its memory is freed, so from here on IsBrush rejects the
    // handle.
    if (platform::ui::Brushes().erase(brush) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete brush;
  return TRUE;
}

BOOL Pie(HDC dc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) {
  auto* state = reinterpret_cast<DcState*>(dc);
  if (state == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (platform::ui::InjectedFailure("Pie")) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // An empty or inverted rectangle, such as left 10 and right 10, fails here even when there is no
  // device to draw on.
  if (right <= left || bottom <= top) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Brush* brush = state->brush != nullptr ? state->brush : &platform::ui::kWhiteBrush;
  if (state->device == nullptr) return TRUE;  // painting outside OnPaint draws nowhere
  return state->device->Pie(left, top, right, bottom, x1, y1, x2, y2, brush->color, brush->null) ? TRUE : FALSE;
}

BOOL FillRect(HDC dc, const RECT* rect, HBRUSH brush_handle) {
  auto* state = reinterpret_cast<DcState*>(dc);
  auto* brush = reinterpret_cast<Brush*>(brush_handle);
  if (state == nullptr || rect == nullptr || !platform::ui::IsBrush(brush)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (state->device == nullptr || brush->null) return TRUE;
  return state->device->FillRect(*rect, brush->color) ? TRUE : FALSE;
}

CGdiObject::~CGdiObject() { DeleteObject(); }

BOOL CGdiObject::DeleteObject() {
  // The handle is cleared below even if the deletion fails, so a later call, the destructor's
  // included, stops here.
  if (m_hObject == nullptr) return FALSE;
  BOOL ok = win::DeleteObject(m_hObject);
  m_hObject = nullptr;
  return ok;
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
  // Frees the brush held so far, so one CBrush can be given a new colour repeatedly without
  // leaking.
  DeleteObject();
  m_hObject = win::CreateSolidBrush(color);
  return m_hObject != nullptr ? TRUE : FALSE;
}

HGDIOBJ CDC::SelectObject(CGdiObject* object) {
  // A null object becomes a null handle, which win::SelectObject refuses with
  // ERROR_INVALID_HANDLE; the selected brush stays.
  return win::SelectObject(m_hDC, object != nullptr ? object->m_hObject : nullptr);
}
HGDIOBJ CDC::SelectObject(HGDIOBJ object) { return win::SelectObject(m_hDC, object); }

BOOL CDC::Pie(int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) {
  return win::Pie(m_hDC, left, top, right, bottom, x1, y1, x2, y2);
}
BOOL CDC::Pie(LPCRECT rect, POINT start, POINT end) {
  if (rect == nullptr) return FALSE;
  return Pie(rect->left, rect->top, rect->right, rect->bottom, start.x, start.y, end.x, end.y);
}

CPaintDC::CPaintDC(CWnd* window) {
  auto* state = new DcState;
  // Only the window being painted on this thread gets the device; a context for another window
  // draws nowhere.
  if (window != nullptr && window->m_hWnd == platform::ui::painting_window) state->device = platform::ui::painting_device;
  state->brush = &platform::ui::kWhiteBrush;
  original_brush_ = reinterpret_cast<HGDIOBJ>(state->brush);
  m_hDC = reinterpret_cast<HDC>(state);
}

// Frees just the context record. The selected brush is not touched, so its owner may destroy it
// before or after the context.
CPaintDC::~CPaintDC() { delete reinterpret_cast<DcState*>(m_hDC); }

}  // namespace win
