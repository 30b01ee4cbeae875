#include "recovery/exit_wait_policy.h"

#include <utility>

namespace kolvera {
namespace {

ExitWaitAction answer(ExitWaitAction::Step step,
                      std::chrono::milliseconds delay = {},
                      std::string_view logLine = {}, std::uint32_t code = 0) {
  ExitWaitAction action;
  action.step = step;
  action.delay = delay;
  action.logLine = logLine;
  action.code = code;
  return action;
}

}  // namespace

ExitWaitPolicy::ExitWaitPolicy(Clock now) : now_(std::move(now)) {}

void ExitWaitPolicy::environmentCreated(bool reportsExit) {
  if (state_ == State::closed) return;
  state_ = State::creating;
  reportsExit_ = reportsExit;
  exited_ = false;
}

void ExitWaitPolicy::environmentDropped() {
  if (state_ == State::closed) return;
  state_ = State::starting;
  reportsExit_ = false;
  exited_ = false;
}

ExitWaitAction ExitWaitPolicy::controllerCreated(bool succeeded,
                                                 bool windowOpen) {
  if (!windowOpen) state_ = State::closed;
  if (state_ != State::creating && state_ != State::creatingExited) return {};
  const bool exitedMeanwhile = state_ == State::creatingExited;
  if (!succeeded) {
    // The host treats the failure as a start's; the bound is over.
    state_ = State::starting;
    return answer(exitedMeanwhile ? ExitWaitAction::stop
                                  : ExitWaitAction::nothing);
  }
  state_ = State::running;
  // The view belongs to a browser that is gone and that has reported its
  // exit already: no other report of it may come.
  if (exitedMeanwhile) return answer(ExitWaitAction::viewFailed);
  return {};
}

ExitWaitAction ExitWaitPolicy::viewFailed(bool windowOpen) {
  if (!windowOpen) state_ = State::closed;
  if (state_ == State::closed) return {};
  if (!reportsExit_ || exited_) return startNow();
  state_ = State::waitingForExit;
  return startWait();
}

ExitWaitAction ExitWaitPolicy::exitReported(bool windowOpen) {
  if (!windowOpen) state_ = State::closed;
  switch (state_) {
    case State::waitingForExit:
      return startNow();
    case State::running:
      // The view's own report has not come: the browser died before its
      // handler was registered, or the report was lost. Should it come
      // later, it finds the view dropped.
      exited_ = true;
      return answer(ExitWaitAction::viewFailed);
    case State::creating:
      exited_ = true;
      state_ = State::creatingExited;
      return startWait();
    case State::starting:
    case State::creatingExited:
    case State::closed:
      return {};
  }
  return {};
}

ExitWaitAction ExitWaitPolicy::waitElapsed(bool windowOpen) {
  if (!windowOpen) state_ = State::closed;
  if (state_ != State::waitingForExit && state_ != State::creatingExited) {
    return {};
  }
  // A timer that went off early by its clock's grain waits out the rest.
  const std::chrono::milliseconds now = now_();
  if (now < deadline_) return answer(ExitWaitAction::wait, deadline_ - now);
  return waitOver(true);
}

ExitWaitAction ExitWaitPolicy::timerRefused(bool windowOpen) {
  if (!windowOpen) state_ = State::closed;
  return waitOver(false);
}

ExitWaitAction ExitWaitPolicy::waitOver(bool elapsed) {
  switch (state_) {
    case State::waitingForExit:
      // Without a timer the report is not waited for at all.
      return startNow(elapsed ? "Browser process exit not reported in time; "
                                "starting anyway"
                              : "");
    case State::creatingExited:
      state_ = State::closed;
      return answer(ExitWaitAction::endFatally, {},
                    "Creating controller failed with 800705b4: not completed "
                    "after the browser process exited",
                    creationTimedOut);
    default:
      return {};
  }
}

ExitWaitAction ExitWaitPolicy::startWait() {
  deadline_ = now_() + bound;
  return answer(ExitWaitAction::wait, bound);
}

ExitWaitAction ExitWaitPolicy::startNow(std::string_view logLine) {
  // What the next environment reports is learnt when it is created.
  state_ = State::starting;
  return answer(ExitWaitAction::start, {}, logLine);
}

}  // namespace kolvera
