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
// failure (or refused the controller at once), or the controller handed
// over no view.
enum class StartStage { environment, controller };

// A failure that no later attempt can mend: a setting, a file or a state of
// the machine that stays as it is while Kolvera waits a few seconds.
struct FinalStartFailure {
  std::uint32_t code;
  // Final at the environment stage only; at the controller the same code
  // means something another attempt may mend.
  bool environmentOnly = false;
};

// Every code that is not tried again; anything else is, as Microsoft's
// reference for CreateCoreWebView2Controller advises (from a new
// environment). Sources: that reference and the one for
// CreateCoreWebView2EnvironmentWithOptions ("reference"), reports in the
// MicrosoftEdge/WebView2Feedback tracker (#N), and the system's meaning of
// a Win32 code the runtime passes on from making the profile folder.
inline constexpr FinalStartFailure finalStartFailures[] = {
    // ERROR_INVALID_STATE: a browser process on the same profile runs with
    // other options. The one code the reference says not to try again.
    {0x8007139F},
    // ERROR_FILE_NOT_FOUND from the environment: no runtime is installed
    // (reference). From the controller it is a version removed by an
    // update, which a new environment replaces (#2379).
    {0x80070002, true},
    // ERROR_ACCESS_DISABLED_BY_POLICY: an administrator's policy blocks
    // the program (#5192).
    {0x800704EC},
    // ERROR_DISK_FULL: the disk is full, or too many old runtime versions
    // are kept (reference).
    {0x80070070},
    // E_ACCESSDENIED: the profile folder cannot be created (reference).
    {0x80070005},
    // ERROR_FILE_EXISTS: a file has the profile folder's name (reference).
    {0x80070050},
    // ERROR_PATH_NOT_FOUND: a folder on the profile folder's path is not
    // there, such as a drive or share that is gone (system meaning).
    {0x80070003},
    // ERROR_INVALID_NAME: the profile folder's name is not one a folder
    // can have (system meaning).
    {0x8007007B},
    // ERROR_NOT_SUPPORTED: the deployer's runtime folder is the Edge
    // browser's (reference).
    {0x80070032},
    // CO_E_NOTINITIALIZED and RPC_E_CHANGED_MODE: the UI thread has no
    // COM apartment, or the multithreaded one (reference).
    {0x800401F0},
    {0x80010106},
};

// Whether `code` at `stage` may go away by another attempt: every code but
// those of finalStartFailures.
bool isTransientStartFailure(StartStage stage, std::uint32_t code);

// Whether `code` at `stage` says that no runtime is installed: the start-up
// box's case, not a failure of a runtime that is there.
bool isMissingRuntime(StartStage stage, std::uint32_t code);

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
