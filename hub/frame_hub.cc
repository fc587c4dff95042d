/*
 * Keeps one atomic pointer to the newest hub, which construction sets and withdrawal clears.
 */
#include "hub/frame_hub.h"

#include <atomic>

namespace {

std::atomic<CFrameHub*> g_frameHub{nullptr};

}  // namespace

CFrameHub::CFrameHub() {
  g_frameHub = this;
}

CFrameHub::~CFrameHub() {
  Withdraw();
}

void CFrameHub::Withdraw() {
  CFrameHub* self = this;
  // Clears the pointer only if it still names this hub, so the end of an older hub leaves a newer
  // one findable.
  g_frameHub.compare_exchange_strong(self, nullptr);
}

CFrameHub* FrameHub() {
  return g_frameHub.load();
}

bool CFrameHub::PostToFrame(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  win::HWND window = FrameWindow().m_hWnd;
  return window != nullptr && win::PostMessageA(window, message, wParam, lParam) != win::FALSE;
}
