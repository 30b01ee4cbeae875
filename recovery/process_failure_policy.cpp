/*
 * Turns the kind of a failed process and the recent exits of that kind into a response, and words
 * that response for the log. Deciding a browser or render exit also records it, so decide must run
 * once per failure. The text functions keep no state and see only the limit passed to them, which
 * has to match the policy's for the line to be true.
 */
#include "recovery/process_failure_policy.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kolvera {

ProcessFailurePolicy::ProcessFailurePolicy(Clock now, FailureLimit limit)
    : now_(std::move(now)), limit_(limit) {}

bool ProcessFailurePolicy::tooMany(
    std::vector<std::chrono::milliseconds>& history) {
  const std::chrono::milliseconds now = now_();
  std::erase_if(history, [&](std::chrono::milliseconds at) {
    // An exit exactly one period old no longer counts: with 300 s, one at 0 s is dropped at 300 s.
    return now - at >= limit_.period;
  });
  // Added after the old entries are gone, so the count includes this failure. With a limit of 3 in
  // 300 s, exits at 0, 60 and 120 s give sizes 1 to 3 and pass; one at 200 s gives 4 and is too
  // many.
  history.push_back(now);
  return static_cast<int>(history.size()) > limit_.failures;
}

FailureResponse ProcessFailurePolicy::decide(std::int32_t kind) {
  switch (kind) {
    case browserProcessExited:
      return tooMany(browserExits_) ? FailureResponse::giveUp
                                    : FailureResponse::restart;
    case renderProcessExited:
      return tooMany(renderExits_) ? FailureResponse::keepErrorPage
                                   : FailureResponse::reload;
    default:
      // An unresponsive renderer, a subframe's renderer, the GPU process
      // (which the runtime starts again itself) and helper processes: none
      // of them stops the application.
      return FailureResponse::logOnly;
  }
}

std::string_view processFailureKindName(std::int32_t kind) {
  static constexpr std::string_view names[] = {
      "browser process exited",      "render process exited",
      "render process unresponsive", "frame render process exited",
      "utility process exited",      "sandbox helper process exited",
      "GPU process exited",          "PPAPI plugin process exited",
      "PPAPI broker process exited", "unknown process exited",
  };
  // The kind indexes the table directly, so negative values and those from 10 up must stop here.
  if (kind < 0 || kind >= static_cast<std::int32_t>(std::size(names))) {
    return "unknown kind";
  }
  return names[kind];
}

std::string processFailureLine(std::int32_t kind, FailureResponse response,
                               FailureLimit limit) {
  const std::string tooOften = "more than " + std::to_string(limit.failures) +
                               " times within " +
                               std::to_string(limit.period.count()) + " s, ";
  std::string action;
  switch (response) {
    case FailureResponse::logOnly:
      action = "no action needed";
      break;
    case FailureResponse::reload:
      action = "reloading the page";
      break;
    case FailureResponse::keepErrorPage:
      action = tooOften + "leaving the error page";
      break;
    case FailureResponse::restart:
      action = "starting the browser control again";
      break;
    case FailureResponse::giveUp:
      action = tooOften + "giving up";
      break;
  }
  return "Browser process failure: kind " + std::to_string(kind) + " (" +
         std::string(processFailureKindName(kind)) + "), " + action;
}

}  // namespace kolvera
