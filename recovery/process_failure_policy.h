// What the host does when a process of the browser control fails: decided
// here, portably, from the kind of failure, the earlier failures and the
// time; the Windows host only carries the answer out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvera {

// The runtime's numbering of failed processes
// (COREWEBVIEW2_PROCESS_FAILED_KIND).
inline constexpr std::int32_t browserProcessExited = 0;
inline constexpr std::int32_t renderProcessExited = 1;

enum class FailureResponse {
  logOnly,        // the runtime recovers by itself, or the page keeps working
  reload,         // the page's renderer died: load the page again
  keepErrorPage,  // the renderer keeps dying: leave the runtime's error page
  restart,        // the browser died: start the control again in the window
  giveUp,         // the browser keeps dying: end as a failed start ends
};

// "More than `failures` within `period`" is too many.
struct FailureLimit {
  int failures = 3;
  std::chrono::seconds period{5 * 60};
};

class ProcessFailurePolicy {
 public:
  // A monotonic time since any fixed start (the system's tick count on
  // Windows): only differences between two readings count.
  using Clock = std::function<std::chrono::milliseconds()>;

  explicit ProcessFailurePolicy(Clock now, FailureLimit limit = {});

  // The answer to one failure of `kind`, which may be any value (a newer
  // runtime may report kinds not listed). Browser and render exits are
  // counted, each on its own, for the limit; the failure being decided
  // counts too, so the first `failures` of a period are recovered from.
  FailureResponse decide(std::int32_t kind);

 private:
  // True when one more failure at this moment goes past the limit; the
  // failure is remembered either way.
  bool tooMany(std::vector<std::chrono::milliseconds>& history);

  Clock now_;
  FailureLimit limit_;
  // The times of the failures still within the period, oldest first; a
  // few at the most, so a plain list serves.
  std::vector<std::chrono::milliseconds> browserExits_;
  std::vector<std::chrono::milliseconds> renderExits_;
};

// The name of a failure kind, as in "render process exited"; "unknown kind"
// for values the runtime did not define.
std::string_view processFailureKindName(std::int32_t kind);

// The one log line of a failure: its kind (number and name) and what the
// program does about it.
std::string processFailureLine(std::int32_t kind, FailureResponse response,
                               FailureLimit limit = {});

}  // namespace kolvera
