// When the browser control starts again after its browser process died:
// decided here, portably, from the environment's exit report, the view's
// failure, the controller creation and the time; the Windows host only
// keeps the timer, drops the view and starts.
//
// A new browser process for the same profile folder must not start while
// the old one still holds it, so a restart waits for the environment's exit
// report, at most `bound`. A browser that exits while a controller is being
// created may leave that creation never completing: it too is waited for at
// most `bound`, then the start has failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace kolvera {

struct ExitWaitAction {
  enum Step {
    nothing,  // leave the timer as it is, start nothing
    wait,     // (re)start the timer: waitElapsed() after `delay`
    stop,     // stop the timer
    // Stop the timer, write `logLine` when there is one, start the control
    // again from a new environment.
    start,
    // Stop the timer; the browser of the held view (or of the controller
    // just created) is gone: respond as to the view's own report of a
    // browser exit, which drops what is held and calls viewFailed().
    viewFailed,
    // Stop the timer; write `logLine`, show the failure box for `code`, end
    // with status 1.
    endFatally,
  };
  Step step = nothing;
  std::chrono::milliseconds delay{0};
  // A text of the program's own, which lives as long as it.
  std::string_view logLine;
  std::uint32_t code = 0;
  friend bool operator==(const ExitWaitAction&,
                         const ExitWaitAction&) = default;
};

// The code of a controller creation that never completed: ERROR_TIMEOUT.
inline constexpr std::uint32_t creationTimedOut = 0x800705B4;

class ExitWaitPolicy {
 public:
  // A monotonic time since any fixed start (the system's tick count on
  // Windows): only differences between two readings count.
  using Clock = std::function<std::chrono::milliseconds()>;

  // The longest wait for an exit report, and for a creation after one.
  static constexpr std::chrono::milliseconds bound{3000};

  explicit ExitWaitPolicy(Clock now);

  // Every call below but the first two takes whether the window is still
  // open: once it is gone the UI loop is ending, and the answer is always
  // `nothing`, from then on. A new browser process or a box would outlive
  // what the user closed; the window's timer went with it.

  // A new environment is held and its controller asked for. `reportsExit`:
  // it will report its browser process's exit.
  void environmentCreated(bool reportsExit);
  // The environment was let go before its view was ready (a start that
  // failed, to be tried again or ended by the host).
  void environmentDropped();
  // The controller creation completed; `succeeded`: a view is held now.
  ExitWaitAction controllerCreated(bool succeeded, bool windowOpen);
  // The held view's browser process died, and the view has been dropped.
  ExitWaitAction viewFailed(bool windowOpen);
  // The held environment reported its browser process's exit.
  ExitWaitAction exitReported(bool windowOpen);
  // The timer of a `wait` answer went off.
  ExitWaitAction waitElapsed(bool windowOpen);
  // The system gave no timer for a `wait` answer: the wait would have no
  // end.
  ExitWaitAction timerRefused(bool windowOpen);

 private:
  enum class State {
    starting,        // no environment held: asked for, or none yet
    creating,        // the controller is on its way
    creatingExited,  // ... and the browser exited meanwhile: bounded
    running,         // a view is held
    waitingForExit,  // the view is dropped; the exit report is awaited
    closed,          // the window is gone, or the program is ending
  };

  ExitWaitAction startWait();
  // The wait ends: its time is up (`elapsed`), or it gets no timer.
  ExitWaitAction waitOver(bool elapsed);
  ExitWaitAction startNow(std::string_view logLine = {});

  Clock now_;
  State state_ = State::starting;
  bool reportsExit_ = false;
  bool exited_ = false;
  // The running wait ends here.
  std::chrono::milliseconds deadline_{0};
};

}  // namespace kolvera
