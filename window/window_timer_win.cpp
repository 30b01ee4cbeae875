// Windows only.
#include "window/window_timer_win.h"

#include <utility>

#include "core/boundary.h"

namespace kolvera {

WindowTimer::WindowTimer(std::string_view what, std::function<void()> elapsed)
    : what_(what), elapsed_(std::move(elapsed)) {}

bool WindowTimer::start(HWND window, std::chrono::milliseconds delay) {
  stop();
  if (!SetTimer(window, reinterpret_cast<UINT_PTR>(this),
                static_cast<UINT>(delay.count()), &WindowTimer::fired)) {
    return false;
  }
  window_ = window;
  return true;
}

void WindowTimer::stop() {
  if (!window_) return;
  KillTimer(window_, reinterpret_cast<UINT_PTR>(this));
  window_ = nullptr;
}

void CALLBACK WindowTimer::fired(HWND, UINT, UINT_PTR timer, DWORD) {
  auto* self = reinterpret_cast<WindowTimer*>(timer);
  self->stop();
  callAtBoundary(self->what_, 0, [self] {
    self->elapsed_();
    return 0;
  });
}

}  // namespace kolvera
