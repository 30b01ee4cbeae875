/*
 * Plays scripted events against the policy that decides what a host does when its browser process
 * exits or its view fails: wait for the exit report, start again, or end with an error. Each case
 * is a list of steps; runSteps sets a made-up clock, makes the matching policy call and compares
 * the answer, turned into text by describe(), with the step's expectation. No timer or browser
 * runs, so a case itself sends waitElapsed when a timer would go off. The steps of a case share
 * one policy, so their order matters.
 */
#include "recovery/exit_wait_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/log_line.h"

namespace kolvera {
namespace {

using std::chrono::milliseconds;

// What happens to the host, in the policy's terms.
enum Event {
  reportingEnvironment,  // environmentCreated(true)
  silentEnvironment,     // environmentCreated(false)
  environmentDropped,
  controllerReady,   // controllerCreated(true)
  controllerFailed,  // controllerCreated(false)
  viewFailed,
  exitReported,
  waitElapsed,
  timerRefused,
};

struct Step {
  // Counted from the start of the case, not from the step before.
  int atMs;
  Event event;
  // The answer, as describe() writes it; empty for the two calls that
  // answer nothing.
  std::string expected;
  // Read only for events whose call returns an action; environmentCreated and environmentDropped
  // do not take it.
  bool windowOpen = true;
};

// Turns an action into one string that can be compared. The delay is written only for wait and the
// code only for endFatally; for other steps those fields are not compared.
std::string describe(const ExitWaitAction& action) {
  std::string text;
  switch (action.step) {
    case ExitWaitAction::nothing:
      text = "nothing";
      break;
    case ExitWaitAction::wait:
      text = "wait " + std::to_string(action.delay.count());
      break;
    case ExitWaitAction::stop:
      text = "stop";
      break;
    case ExitWaitAction::start:
      text = "start";
      break;
    case ExitWaitAction::viewFailed:
      text = "view failed";
      break;
    case ExitWaitAction::endFatally:
      text = "end " + hresultHex(action.code);
      break;
  }
  // A log line is part of the answer, so a plain "start" does not match notInTime: the cases tell
  // a wait that ran out from a start with nothing to log.
  if (!action.logLine.empty()) text += ": " + std::string(action.logLine);
  return text;
}

const std::string notInTime =
    "start: Browser process exit not reported in time; starting anyway";
// The error code appears twice, first from the action's code through hresultHex and then inside
// its log line, so the two must agree.
const std::string creationLost =
    "end 800705b4: Creating controller failed with 800705b4: not completed "
    "after the browser process exited";

// Runs `steps` in order against one policy whose clock reads each step's
// time.
void runSteps(const std::vector<Step>& steps) {
  // The clock's start is arbitrary (a machine's tick count since boot).
  const milliseconds start{987'654'321};
  milliseconds now = start;
  // The policy reads the clock through a reference to now, so now must outlive it and be set
  // before each call.
  ExitWaitPolicy policy([&now] { return now; });
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    now = start + milliseconds(step.atMs);
    std::string got;
    switch (step.event) {
      case reportingEnvironment:
      case silentEnvironment:
        policy.environmentCreated(step.event == reportingEnvironment);
        break;
      case environmentDropped:
        policy.environmentDropped();
        break;
      case controllerReady:
      case controllerFailed:
        got = describe(policy.controllerCreated(step.event == controllerReady,
                                                step.windowOpen));
        break;
      case viewFailed:
        got = describe(policy.viewFailed(step.windowOpen));
        break;
      case exitReported:
        got = describe(policy.exitReported(step.windowOpen));
        break;
      case waitElapsed:
        got = describe(policy.waitElapsed(step.windowOpen));
        break;
      case timerRefused:
        got = describe(policy.timerRefused(step.windowOpen));
        break;
    }
    // EXPECT lets the remaining steps run after a mismatch, on whatever state the policy is then
    // in, so read the first failed step first.
    EXPECT_EQ(got, step.expected)
        << "step " << i << " at " << step.atMs << " ms";
  }
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// The launch that every case but the first starts from: a view is held,
// its environment reports its browser's exit.
std::vector<Step> running(std::vector<Step> then) {
  std::vector<Step> steps = {{0, reportingEnvironment, ""},
                             {0, controllerReady, "nothing"}};
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}

TEST(ExitWaitPolicy, RestartAfterABrowserExit) {
  // The wait is a deadline fixed when the view fails: failing at 100 it ends at 3100, so a timer
  // going off at 3090 gets the remaining 10. An exit reported while a view is held is remembered,
  // and the viewFailed call that follows starts without waiting. That memory does not outlive the
  // restart: in the last case the failure at 1500 belongs to a newer environment and waits the
  // full 3000.
  const Case cases[] = {
      {"environment without an exit report starts at once",
       {{0, silentEnvironment, ""},
        {0, controllerReady, "nothing"},
        {100, viewFailed, "start"}}},
      {"report after the view's failure ends the wait",
       running({{100, viewFailed, "wait 3000"},
                {400, exitReported, "start"},
                // The timer that was stopped: should it still go off.
                {3100, waitElapsed, "nothing"}})},
      {"report before the view's failure stands for it",
       running({{100, exitReported, "view failed"},
                {100, viewFailed, "start"},
                // The view's own late report finds it dropped; the host
                // never passes it on, and the policy starts nothing either.
                {200, exitReported, "nothing"}})},
      {"report that never comes: the wait is bounded",
       running({{100, viewFailed, "wait 3000"},
                // Early by the timer's grain: the rest of the wait.
                {3090, waitElapsed, "wait 10"},
                {3100, waitElapsed, notInTime},
                // The old environment's report, too late for the wait.
                {3500, exitReported, "nothing"}})},
      {"no timer for the wait starts at once, without the line",
       running({{100, viewFailed, "wait 3000"}, {100, timerRefused, "start"}})},
      {"every restart waits afresh", running({{100, viewFailed, "wait 3000"},
                                              {400, exitReported, "start"},
                                              {500, reportingEnvironment, ""},
                                              {600, controllerReady, "nothing"},
                                              {700, viewFailed, "wait 3000"},
                                              {3700, waitElapsed, notInTime}})},
      {"a start that failed and is tried again forgets the exit",
       running({{100, exitReported, "view failed"},
                {100, viewFailed, "start"},
                {200, reportingEnvironment, ""},
                {300, controllerFailed, "nothing"},
                {300, environmentDropped, ""},
                {1300, reportingEnvironment, ""},
                {1400, controllerReady, "nothing"},
                {1500, viewFailed, "wait 3000"}})},
  };
  for (const Case& c : cases) {
    // runSteps reports only a step's index and time; the trace adds the case's name.
    SCOPED_TRACE(c.name);
    runSteps(c.steps);
  }
}

TEST(ExitWaitPolicy, BrowserExitWhileTheControllerIsOnItsWay) {
  // Here the exit comes before the controller, so the creation is what is bounded: with the report
  // at 100 it must complete by 3100, and a second report at 200 does not move that deadline. A
  // failed creation answers stop, and a waitElapsed that still arrives does nothing. A controller
  // that does arrive belongs to the exited browser, so the answer is view failed, and the
  // viewFailed call after it starts at once.
  const Case cases[] = {
      {"creation that never completes ends the start as a failure",
       {{0, reportingEnvironment, ""},
        {100, exitReported, "wait 3000"},
        {3099, waitElapsed, "wait 1"},
        {3100, waitElapsed, creationLost},
        // Nothing after the end.
        {3200, controllerReady, "nothing"}}},
      {"creation that fails ends the bound; the failure is the start's",
       {{0, reportingEnvironment, ""},
        {100, exitReported, "wait 3000"},
        {200, controllerFailed, "stop"},
        {200, environmentDropped, ""},
        {3100, waitElapsed, "nothing"}}},
      {"view of the dead browser is its failure, with no wait for a report",
       {{0, reportingEnvironment, ""},
        {100, exitReported, "wait 3000"},
        {200, controllerReady, "view failed"},
        {200, viewFailed, "start"},
        {3100, waitElapsed, "nothing"}}},
      {"no timer for the bound ends at once",
       {{0, reportingEnvironment, ""},
        {100, exitReported, "wait 3000"},
        {100, timerRefused, creationLost}}},
      {"a second report changes nothing",
       {{0, reportingEnvironment, ""},
        {100, exitReported, "wait 3000"},
        {200, exitReported, "nothing"},
        {3100, waitElapsed, creationLost}}},
      {"a creation refused at once leaves nothing to bound",
       {{0, reportingEnvironment, ""},
        {0, environmentDropped, ""},
        {100, exitReported, "nothing"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runSteps(c.steps);
  }
}

TEST(ExitWaitPolicy, NothingOnceTheWindowIsGone) {
  const bool gone = false;
  // The policy learns of the close from a call made with gone and asks for nothing from then on.
  // Later steps leave windowOpen at its default of true and still expect nothing, which shows that
  // the close is remembered; in the last case even a new environment whose view fails gets no
  // start.
  const Case cases[] = {
      {"failure after the close", running({{100, viewFailed, "nothing", gone},
                                           {200, exitReported, "nothing"}})},
      {"report during the wait", running({{100, viewFailed, "wait 3000"},
                                          {200, exitReported, "nothing", gone},
                                          {3100, waitElapsed, "nothing"}})},
      {"report with a view held", running({{100, exitReported, "nothing", gone},
                                           {100, viewFailed, "nothing"}})},
      {"the wait's end", running({{100, viewFailed, "wait 3000"},
                                  {3100, waitElapsed, "nothing", gone}})},
      {"no timer for the wait",
       running({{100, viewFailed, "wait 3000"},
                {100, timerRefused, "nothing", gone}})},
      {"the bound of a creation",
       {{0, reportingEnvironment, ""},
        {100, exitReported, "wait 3000"},
        {3100, waitElapsed, "nothing", gone}}},
      {"a creation completing after the close",
       {{0, reportingEnvironment, ""},
        {100, exitReported, "wait 3000"},
        {200, controllerReady, "nothing", gone},
        // A new environment is not taken up either.
        {300, reportingEnvironment, ""},
        {400, controllerReady, "nothing"},
        {500, viewFailed, "nothing"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runSteps(c.steps);
  }
}

}  // namespace
}  // namespace kolvera
