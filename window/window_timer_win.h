// Windows only. A one-shot wait on a window's timer: the window stays live
// (moved, resized, closed) while it runs, and a window that is destroyed
// takes the wait with it.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string_view>

namespace kolvera {

// The clock of every wait on the UI thread: the system's tick count, which
// no change of the wall clock moves.
inline std::chrono::milliseconds tickNow() {
  return std::chrono::milliseconds(GetTickCount64());
}

class WindowTimer {
 public:
  // `what` names the wait in the log line of an exception escaping
  // `elapsed`, which runs on the UI thread from its message loop.
  WindowTimer(std::string_view what, std::function<void()> elapsed);

  // The timer's id is the object itself: it must outlive the wait.
  WindowTimer(const WindowTimer&) = delete;
  WindowTimer& operator=(const WindowTimer&) = delete;

  // Starts the wait, replacing one that runs. False when the system gives
  // no timer: then nothing runs, and the caller must not wait for it. A
  // stopped or replaced wait never runs `elapsed`, not even from a timer
  // message the loop had already taken.
  [[nodiscard]] bool start(HWND window, std::chrono::milliseconds delay);
  void stop();
  bool running() const { return window_ != nullptr; }

 private:
  static void CALLBACK fired(HWND window, UINT message, UINT_PTR timer,
                             DWORD time);

  std::string_view what_;
  std::function<void()> elapsed_;
  HWND window_ = nullptr;
  // The tick count the running wait ends at.
  ULONGLONG due_ = 0;
};

}  // namespace kolvera
