/*
 * Sorts failed starts into final and retryable ones, sets the wait before the next attempt and
 * words the log line. The policy object holds only a failure count, which decide raises on each
 * call, so it must be called once per failed attempt.
 */
#include "recovery/start_retry_policy.h"

#include <algorithm>
#include <iterator>

#include "core/log_line.h"

namespace kolvera {
namespace {

constexpr std::uint32_t fileNotFound = 0x80070002;

}  // namespace

bool isTransientStartFailure(StartStage stage, std::uint32_t code) {
  return std::none_of(
      std::begin(finalStartFailures), std::end(finalStartFailures),
      [stage, code](const FinalStartFailure& entry) {
        // For 0x80070002 this matches at the environment stage, making it final, but not at the
        // controller, where it stays transient.
        return entry.code == code &&
               (!entry.environmentOnly || stage == StartStage::environment);
      });
}

bool isMissingRuntime(StartStage stage, std::uint32_t code) {
  return stage == StartStage::environment && code == fileNotFound;
}

std::optional<std::chrono::milliseconds> StartRetryPolicy::decide(
    StartStage stage, std::uint32_t code) {
  using std::chrono::seconds;
  // Counted before the test, so the third failure in a row reaches the limit and gets no wait.
  ++failures_;
  if (!isTransientStartFailure(stage, code) || failures_ >= attempts) {
    return std::nullopt;
  }
  return failures_ == 1 ? seconds(1) : seconds(3);
}

std::string startFailureLine(
    StartStage stage, std::uint32_t code,
    std::optional<std::chrono::milliseconds> retryAfter) {
  std::string line = stage == StartStage::environment
                         ? "Creating environment failed with "
                         : "Creating controller failed with ";
  line += hresultHex(code);
  if (retryAfter) {
    const auto wholeSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(*retryAfter);
    line += "; trying again in " + std::to_string(wholeSeconds.count()) + " s";
  }
  return line;
}

}  // namespace kolvera
