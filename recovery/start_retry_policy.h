// Whether a start of the browser control that failed is tried again, and
// after how long: decided here, portably, from where the start failed, its
// code and the attempts made so far; the Windows host only waits and starts
// again from a new environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kolvera {

// Where a start failed: its environment or its controller completed with a
// failure (or refused the controller at once).
enum class StartStage { environment, controller };

// Whether `code` at `stage` is a failure that may go away by itself: the
// runtime's server not starting in time, a timeout, a broken connection to
// the runtime, an unspecified failure, and at the controller stage a runtime
// version removed by an update. Codes the user or an administrator must act
// on (rights, a file in the way, a full disk, other options on the same
// profile, a policy, an uninstalled runtime) and every code not named are
// not.
bool isTransientStartFailure(StartStage stage, std::uint32_t code);

class StartRetryPolicy {
 public:
  // At most this many attempts in all for one start, the first included.
  static constexpr int attempts = 3;

  // One failed attempt: the wait before the next one, or nothing when this
  // failure is final (not transient, or the last attempt). The waits grow:
  // 1 s after the first failure, 3 s after the second.
  std::optional<std::chrono::milliseconds> decide(StartStage stage,
                                                  std::uint32_t code);

  // The start reached a ready view: a later start (after a browser process
  // died) gets its attempts afresh.
  void succeeded() { failures_ = 0; }

 private:
  int failures_ = 0;
};

// The log line of a failed attempt: "Creating environment failed with
// 80080005", followed by "; trying again in 1 s" when `retryAfter` is given.
std::string startFailureLine(
    StartStage stage, std::uint32_t code,
    std::optional<std::chrono::milliseconds> retryAfter);

}  // namespace kolvera
