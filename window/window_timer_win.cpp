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
  due_ = GetTickCount64() + static_cast<ULONGLONG>(delay.count());
  return true;
}

void WindowTimer::stop() {
  if (!window_) return;
  KillTimer(window_, reinterpret_cast<UINT_PTR>(this));
  window_ = nullptr;
}

void CALLBACK WindowTimer::fired(HWND, UINT, UINT_PTR timer, DWORD) {
  auto* self = reinterpret_cast<WindowTimer*>(timer);
  // KillTimer leaves a message already taken or queued: one of a stopped
  // wait, or one of a replaced wait that comes before the new one's end.
  // The system's timer repeats, so a message of the running wait that is
  // early by the clock's grain is followed by another.
  if (!self->window_ || GetTickCount64() < self->due_) return;
  self->stop();
  callAtBoundary(self->what_, 0, [self] {
    self->elapsed_();
    return 0;
  });
}

}  // namespace kolvera
