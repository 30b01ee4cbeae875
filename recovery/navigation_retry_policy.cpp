#include "recovery/navigation_retry_policy.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kolvera {

NavigationRetryPolicy::NavigationRetryPolicy(std::string_view appAddress,
                                             Clock now)
    : app_(parseOrigin(appAddress)), now_(std::move(now)) {}

RetryAction NavigationRetryPolicy::started(std::uint64_t id,
                                           std::string_view uri) {
  if (currentId_ == id) {
    // A redirect: the same navigation goes on elsewhere.
    currentUri_ = uri;
    return {};
  }
  currentId_ = id;
  currentUri_ = uri;
  if (awaitingRetryStart_ && sameOrigin(uri, failedUri_)) {
    // The retry's own load: the schedule goes on should it fail again.
    awaitingRetryStart_ = false;
    return {};
  }
  return endSchedule();
}

RetryAction NavigationRetryPolicy::completed(std::uint64_t id, bool isSuccess,
                                             std::int32_t status) {
  // The runtime may report a failure and, a moment later, the success of
  // its own second try; whatever its id, the page is there.
  if (isSuccess) return endSchedule();
  // A navigation that a later one replaced reports an abort: the later one
  // decides. A second failure report of a load already scheduled adds
  // nothing.
  if (currentId_ != id || pending_) return {};
  const std::optional<Origin> origin = parseOrigin(currentUri_);
  if (!app_ || origin != app_) return {};

  const std::string failed = "Loading " + originText(*origin) +
                             " failed: status " + std::to_string(status) +
                             " (" + std::string(webErrorStatusName(status)) +
                             "); ";
  if (certificateWebErrorStatus(status)) {
    RetryAction action = endSchedule();
    certificateFailedUri_ = currentUri_;
    action.logLine = failed + "trying again when the network comes back";
    return action;
  }
  if (!retryableWebErrorStatus(status)) {
    RetryAction action = endSchedule();
    action.logLine = failed + "not trying again";
    return action;
  }
  const auto last = static_cast<int>(std::size(retryDelays)) - 1;
  const std::chrono::seconds delay = retryDelays[std::min(failures_, last)];
  ++failures_;
  failedUri_ = currentUri_;
  pending_ = true;
  dueAt_ = now_() + delay;
  return {RetryAction::schedule, "", delay,
          failed + "trying again in " + std::to_string(delay.count()) + " s"};
}

RetryAction NavigationRetryPolicy::connectivityReturned() {
  if (pending_) return attemptNow();
  if (certificateFailedUri_.empty()) return {};
  // Once per signal: should the new load fail on its certificate too, only
  // the next signal loads it again.
  std::string uri = std::move(certificateFailedUri_);
  certificateFailedUri_.clear();
  // The load it replaces may report an abort, which decides nothing.
  currentId_.reset();
  const std::optional<Origin> origin = parseOrigin(uri);
  std::string line = "Trying " +
                     (origin ? originText(*origin) : std::string()) +
                     " again after its certificate error";
  return {RetryAction::navigate, std::move(uri), std::chrono::milliseconds(0),
          std::move(line)};
}

bool NavigationRetryPolicy::awaitsSignal() const {
  return pending_ || !certificateFailedUri_.empty();
}

RetryAction NavigationRetryPolicy::timerDue() {
  if (!pending_) return {};
  const std::chrono::milliseconds now = now_();
  // A timer may go off a tick early by this clock: wait out the rest.
  if (now < dueAt_) return {RetryAction::schedule, "", dueAt_ - now, ""};
  return attemptNow();
}

RetryAction NavigationRetryPolicy::viewDropped() { return endSchedule(); }

RetryAction NavigationRetryPolicy::attemptNow() {
  pending_ = false;
  awaitingRetryStart_ = true;
  // Whatever the new load replaces reports an abort, which must not count
  // as the failure of the load being tried.
  currentId_.reset();
  const std::optional<Origin> origin = parseOrigin(failedUri_);
  return {RetryAction::navigate, failedUri_, std::chrono::milliseconds(0),
          "Trying " + (origin ? originText(*origin) : std::string()) +
              " again (attempt " + std::to_string(failures_ + 1) + ")"};
}

RetryAction NavigationRetryPolicy::endSchedule() {
  const bool timerRuns = pending_;
  failures_ = 0;
  pending_ = false;
  awaitingRetryStart_ = false;
  failedUri_.clear();
  certificateFailedUri_.clear();
  RetryAction action;
  if (timerRuns) action.step = RetryAction::cancel;
  return action;
}

std::string_view webErrorStatusName(std::int32_t status) {
  static constexpr std::string_view names[] = {
      "unknown",
      "certificate common name is incorrect",
      "certificate expired",
      "client certificate contains errors",
      "certificate revoked",
      "certificate is invalid",
      "server unreachable",
      "timeout",
      "invalid server response",
      "connection aborted",
      "connection reset",
      "disconnected",
      "cannot connect",
      "host name not resolved",
      "operation canceled",
      "redirect failed",
      "unexpected error",
      "authentication required",
      "proxy authentication required",
  };
  if (status < 0 || status >= static_cast<std::int32_t>(std::size(names))) {
    return "unknown status";
  }
  return names[status];
}

bool certificateWebErrorStatus(std::int32_t status) {
  return status >= 1 && status <= 5;
}

bool retryableWebErrorStatus(std::int32_t status) {
  // Server unreachable, timeout, and connection aborted, reset, lost, not
  // established or its host not found. Certificates, a cancel and
  // authentication are not mended by loading again, and an answer of the
  // server (an HTTP error) is the page to show.
  return status >= 6 && status <= 13 && status != 8;
}

}  // namespace kolvera
