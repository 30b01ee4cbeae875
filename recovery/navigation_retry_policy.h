// When a load of the application fails because the network or its server
// could not be reached, the program loads the same address again on a
// backoff schedule. Decided here, portably, from the view's navigation
// events and the time; the Windows host keeps the timer and navigates.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/origin.h"

namespace kolvera {

// The delays between one failed load and the next attempt: the first
// entries in turn, then the last one for as long as the loads keep failing.
inline constexpr std::chrono::seconds retryDelays[] = {
    std::chrono::seconds(2),  std::chrono::seconds(5),
    std::chrono::seconds(15), std::chrono::seconds(30),
    std::chrono::seconds(60), std::chrono::seconds(300),
};

struct RetryAction {
  enum Step {
    nothing,   // no timer to set or stop, no load to start
    schedule,  // (re)start the timer: timerDue() after `delay`
    navigate,  // stop the timer and load `uri` now
    cancel,    // stop the timer
  };
  Step step = nothing;
  std::string uri;
  std::chrono::milliseconds delay{0};
  // The line to log; empty for none.
  std::string logLine;
  friend bool operator==(const RetryAction&, const RetryAction&) = default;
};

class NavigationRetryPolicy {
 public:
  // A monotonic time since any fixed start (the system's tick count on
  // Windows): only differences between two readings count.
  using Clock = std::function<std::chrono::milliseconds()>;

  // Loads of `appAddress`'s origin (any page of it) are retried; an address
  // that does not parse makes no load retried.
  NavigationRetryPolicy(std::string_view appAddress, Clock now);

  // A top-level navigation started (the runtime's NavigationStarting). The
  // same id again is a redirect of that navigation. The first navigation
  // after a retry's load is that load; any other ends the schedule.
  RetryAction started(std::uint64_t id, std::string_view uri);
  // A top-level navigation completed, with the runtime's WebErrorStatus
  // (any value; a newer runtime may report values not listed). Only the
  // latest started navigation's failure counts; any success ends the
  // schedule.
  RetryAction completed(std::uint64_t id, bool isSuccess, std::int32_t status);
  // The system resumed from sleep or internet connectivity came back: a
  // pending attempt is made now. With none pending, a load of the app whose
  // last result was a certificate error is made once more: a captive
  // portal answers for the app with a certificate of its own until the
  // user has signed in to it. The new load's certificate is checked as
  // any; its error is never passed over.
  RetryAction connectivityReturned();
  // Whether a connectivity or resume signal would now start a load: an
  // attempt is pending or the app's last load failed on its certificate.
  bool awaitsSignal() const;
  // The timer set by a `schedule` answer went off.
  RetryAction timerDue();
  // The view is gone (a browser-process recovery), and the schedule with
  // it: the new view's loads decide anew.
  RetryAction viewDropped();

 private:
  RetryAction endSchedule();
  RetryAction attemptNow();

  std::optional<Origin> app_;
  Clock now_;
  // The latest navigation started, whose result counts.
  std::optional<std::uint64_t> currentId_;
  std::string currentUri_;
  // Failed loads in a row; 0 when no schedule runs.
  int failures_ = 0;
  std::string failedUri_;
  // A timer runs until `dueAt_`.
  bool pending_ = false;
  std::chrono::milliseconds dueAt_{0};
  // A retry's load was asked for and its NavigationStarting not seen yet.
  bool awaitingRetryStart_ = false;
  // The app's address whose load failed on its certificate, while that
  // load is the latest; empty otherwise.
  std::string certificateFailedUri_;
};

// The name of a WebErrorStatus value, as in "cannot connect"; "unknown
// status" for values the runtime did not define.
std::string_view webErrorStatusName(std::int32_t status);

// Whether a failed load with `status` may be mended by loading again: the
// network or the server could not be reached.
bool retryableWebErrorStatus(std::int32_t status);

// Whether `status` is a certificate error: the server's certificate (its
// name, expiry, revocation, validity) or the client's.
bool certificateWebErrorStatus(std::int32_t status);

}  // namespace kolvera
