/*
 * Replays timed process failures against a policy with a fake clock and checks the response to
 * each, then checks the log line for each pairing of kind and response. In the tables kind 1 gives
 * reload and kind 0 gives restart until too many exits of that same kind fall within the period,
 * when they give keepErrorPage and giveUp; other kinds give logOnly. The default limit behaves as
 * 3 exits in 300 s.
 */
#include "recovery/process_failure_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace kolvera {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One failure and the answer it must get. The time counts from the start of the run, not from the
// step before.
struct Step {
  int atSecond;
  std::int32_t kind;
  FailureResponse expected;
};

// Runs `steps` in order against one policy whose clock reads each step's
// time; a step's time must not go back.
void runSteps(const std::vector<Step>& steps, FailureLimit limit = {}) {
  // The clock's start is arbitrary (a machine's tick count since boot).
  const milliseconds start{123'456'789};
  milliseconds now = start;
  // The lambda holds a reference to now, so assigning now in the loop moves the policy's clock.
  // For that, now has to be declared before the policy and outlive it.
  ProcessFailurePolicy policy([&now] { return now; }, limit);
  for (size_t i = 0; i < steps.size(); ++i) {
    now = start + seconds(steps[i].atSecond);
    EXPECT_EQ(policy.decide(steps[i].kind), steps[i].expected)
        << "step " << i << ": kind " << steps[i].kind << " at "
        << steps[i].atSecond << " s";
  }
}

constexpr auto logOnly = FailureResponse::logOnly;
constexpr auto reload = FailureResponse::reload;
constexpr auto keepErrorPage = FailureResponse::keepErrorPage;
constexpr auto restart = FailureResponse::restart;
constexpr auto giveUp = FailureResponse::giveUp;

TEST(ProcessFailurePolicy, OtherKindsAreOnlyLoggedHoweverOften) {
  std::vector<Step> steps;
  for (int round = 0; round < 5; ++round) {
    for (std::int32_t kind : {2, 3, 4, 5, 6, 7, 8, 9, 10, -1, 1000}) {
      steps.push_back({round, kind, logOnly});
    }
  }
  // None of them counted towards the limits of the two exits.
  for (int i = 0; i < 3; ++i) steps.push_back({10, 1, reload});
  // Three is the most the default limit lets through. The 55 failures above lie at 0 to 4 s, well
  // within 300 s of these, so a single one counted by mistake would turn the third answer.
  for (int i = 0; i < 3; ++i) steps.push_back({10, 0, restart});
  runSteps(steps);
}

TEST(ProcessFailurePolicy, RenderExitsReloadUntilMoreThanThreeInFiveMinutes) {
  // Exits answered with keepErrorPage are counted as well: at 500 s the three earlier ones still
  // in the period all got that answer, and together with the new one they exceed 3.
  runSteps({
      {0, 1, reload},
      {100, 1, reload},
      {200, 1, reload},
      {299, 1, keepErrorPage},  // the fourth within 300 s
      {299, 1, keepErrorPage},
      // At 300 s the one at 0 s has left the period; four remain.
      {300, 1, keepErrorPage},
      // 299, 299 and 300 remain: with this one, four.
      {500, 1, keepErrorPage},
      // Only the one at 500 s is less than 300 s old.
      {800, 1, reload},
  });
}

TEST(ProcessFailurePolicy, BrowserExitsRestartUntilMoreThanThreeInFiveMinutes) {
  // giveUp does not stick in the policy: by 1000 s the four early exits have aged out and the
  // answer is restart again. From then on exits come 200 s apart, so at most two share a period.
  runSteps({
      {0, 0, restart},
      {1, 0, restart},
      {2, 0, restart},
      {3, 0, giveUp},
      // A slow series never reaches the limit.
      {1000, 0, restart},
      {1200, 0, restart},
      {1400, 0, restart},
      {1600, 0, restart},
      {1800, 0, restart},
  });
}

TEST(ProcessFailurePolicy, BrowserAndRenderExitsAreCountedApart) {
  // With a shared count the fourth step, at 1 s, would already be over the limit. Counted apart,
  // kind 1 reaches four at 3 s and kind 0 at 4 s.
  runSteps({
      {0, 0, restart},
      {0, 1, reload},
      {1, 0, restart},
      {1, 1, reload},
      {2, 0, restart},
      {2, 1, reload},
      {3, 1, keepErrorPage},
      {4, 0, giveUp},
  });
}

TEST(ProcessFailurePolicy, OtherLimits) {
  // The exits at 0 s are exactly 10 s old at the third step and no longer count; if they did,
  // three would exceed the limit of 1.
  runSteps({{0, 1, reload}, {0, 1, keepErrorPage}, {10, 1, reload}},
           FailureLimit{1, seconds(10)});
  // With a limit of 0 the first exit is already one too many.
  runSteps({{0, 0, giveUp}}, FailureLimit{0, seconds(10)});
}

TEST(ProcessFailurePolicy, LogLineNamesKindAndAction) {
  // The call passes kind and response but no limit. The figures in the expected text, 3 times
  // within 300 s, are those on which the default-limit tables above turn.
  const struct {
    std::int32_t kind;
    FailureResponse response;
    const char* line;
  } cases[] = {
      {0, restart,
       "Browser process failure: kind 0 (browser process exited), starting "
       "the browser control again"},
      {0, giveUp,
       "Browser process failure: kind 0 (browser process exited), more than "
       "3 times within 300 s, giving up"},
      {1, reload,
       "Browser process failure: kind 1 (render process exited), reloading "
       "the page"},
      {1, keepErrorPage,
       "Browser process failure: kind 1 (render process exited), more than 3 "
       "times within 300 s, leaving the error page"},
      {2, logOnly,
       "Browser process failure: kind 2 (render process unresponsive), no "
       "action needed"},
      {3, logOnly,
       "Browser process failure: kind 3 (frame render process exited), no "
       "action needed"},
      {4, logOnly,
       "Browser process failure: kind 4 (utility process exited), no action "
       "needed"},
      {5, logOnly,
       "Browser process failure: kind 5 (sandbox helper process exited), no "
       "action needed"},
      {6, logOnly,
       "Browser process failure: kind 6 (GPU process exited), no action "
       "needed"},
      {7, logOnly,
       "Browser process failure: kind 7 (PPAPI plugin process exited), no "
       "action needed"},
      {8, logOnly,
       "Browser process failure: kind 8 (PPAPI broker process exited), no "
       "action needed"},
      {9, logOnly,
       "Browser process failure: kind 9 (unknown process exited), no action "
       "needed"},
      {10, logOnly,
       "Browser process failure: kind 10 (unknown kind), no action needed"},
      {-1, logOnly,
       "Browser process failure: kind -1 (unknown kind), no action needed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(processFailureLine(c.kind, c.response), c.line);
  }
}

}  // namespace
}  // namespace kolvera
