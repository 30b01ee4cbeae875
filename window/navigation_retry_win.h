// Windows only. Carries out what the navigation retry rule decides: keeps
// the timer of the next attempt, loads the failed address again, and hears
// when the system says the network may be back (the Network List Manager's
// connectivity events; the window forwards a resume from sleep).
#pragma once

#include <windows.h>
// IConnectionPoint, which windows.h leaves out under WIN32_LEAN_AND_MEAN.
#include <ocidl.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "recovery/navigation_retry_policy.h"
#include "win/owned.h"
#include "window/window_timer_win.h"

namespace kolvera {

class NavigationRetry {
 public:
  // `load` navigates the view of the moment to an address; it is called on
  // the UI thread, from the timer or from one of the calls below.
  explicit NavigationRetry(std::function<void(std::string_view)> load);

  NavigationRetry(const NavigationRetry&) = delete;
  NavigationRetry& operator=(const NavigationRetry&) = delete;

  // The window whose message loop runs the timer; before any other call.
  void setWindow(HWND window);

  // The view's top-level navigation events, as the runtime reports them.
  void started(std::uint64_t id, std::string_view uri);
  void completed(std::uint64_t id, bool isSuccess, std::int32_t status);
  // A resume from sleep or internet connectivity come back: a pending
  // attempt is made now, or a load that failed on its certificate once more
  // (see NavigationRetryPolicy::connectivityReturned).
  void connectivityReturned();
  // The view is gone; a restarted one starts without a schedule.
  void viewDropped();

 private:
  void carryOut(const RetryAction& action);
  // Subscribes to the connectivity events, once, when a signal first
  // matters (an attempt scheduled, or a load failed on its certificate);
  // where that fails, one log line, and the schedule and resumes serve.
  void listenForConnectivity();

  HWND window_ = nullptr;
  std::function<void(std::string_view)> load_;
  NavigationRetryPolicy policy_;
  // The wait for the next attempt; it lives as long as this object, which
  // the host keeps until the process ends.
  WindowTimer timer_;
  bool listenTried_ = false;
  // Held, with the subscription, until the process ends.
  ComRef<IConnectionPoint> connectivityEvents_;
};

}  // namespace kolvera
