#include "recovery/start_retry_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace kolvera {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr auto environment = StartStage::environment;
constexpr auto controller = StartStage::controller;

TEST(StartRetryPolicy, EveryCodeIsTriedAgainButThoseNoAttemptCanMend) {
  struct Case {
    std::uint32_t code;
    bool atEnvironment;
    bool atController;
  };
  const Case cases[] = {
      // What another attempt may mend, at either stage.
      {0x80080005, true, true},  // the runtime's server did not start
      {0x800705B4, true, true},  // timeout
      {0x80010108, true, true},  // disconnected
      {0x80004005, true, true},  // E_FAIL
      {0x8000FFFF, true, true},  // E_UNEXPECTED, also a browser that crashed
      {0x8007064E, true, true},  // the runtime in use was uninstalled
      {0x80004003, true, true},  // E_POINTER: no object handed over
      {0x80004004, true, true},  // E_ABORT
      {0x8007012F, true, true},  // ERROR_DELETE_PENDING
      {0x8badf00d, true, true},  // anything not named
      {0x00000000, true, true},
      // A version removed by an update at the controller; no runtime at all
      // at the environment.
      {0x80070002, false, true},
      // What stays as it is.
      {0x8007139F, false, false},  // other options on the same profile
      {0x800704EC, false, false},  // blocked by policy
      {0x80070070, false, false},  // disk full
      {0x80070005, false, false},  // no rights on the profile folder
      {0x80070050, false, false},  // a file has the folder's name
      {0x80070003, false, false},  // a folder on its path is not there
      {0x8007007B, false, false},  // a name no folder can have
      {0x80070032, false, false},  // the Edge browser's folder as runtime
      {0x800401F0, false, false},  // no COM apartment
      {0x80010106, false, false},  // the multithreaded apartment
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isTransientStartFailure(environment, c.code), c.atEnvironment)
        << std::hex << c.code;
    EXPECT_EQ(isTransientStartFailure(controller, c.code), c.atController)
        << std::hex << c.code;
    // Only a missing runtime gets the start-up box.
    EXPECT_EQ(isMissingRuntime(environment, c.code), c.code == 0x80070002)
        << std::hex << c.code;
    EXPECT_FALSE(isMissingRuntime(controller, c.code)) << std::hex << c.code;
  }
}

struct Attempt {
  StartStage stage;
  std::uint32_t code;
  std::optional<milliseconds> wait;
};

void runAttempts(StartRetryPolicy& policy, const std::vector<Attempt>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(policy.decide(steps[i].stage, steps[i].code), steps[i].wait)
        << "attempt " << i + 1;
  }
}

TEST(StartRetryPolicy, ThreeAttemptsInAllOneThenThreeSecondsApart) {
  const std::vector<std::vector<Attempt>> cases = {
      {{environment, 0x80080005, seconds(1)},
       {environment, 0x80080005, seconds(3)},
       {environment, 0x80080005, std::nullopt}},
      // Stages and codes may change from one attempt to the next; the
      // count is of attempts.
      {{controller, 0x80070002, seconds(1)},
       {environment, 0x800705B4, seconds(3)},
       {controller, 0x80010108, std::nullopt}},
      // A code that is not transient is final at once, also after a
      // transient one.
      {{environment, 0x8007139F, std::nullopt}},
      {{controller, 0x80004005, seconds(1)},
       {controller, 0x80070005, std::nullopt}},
      {{environment, 0x80070002, std::nullopt}},
      // E_UNEXPECTED gets the whole schedule.
      {{controller, 0x8000FFFF, seconds(1)},
       {controller, 0x8000FFFF, seconds(3)},
       {controller, 0x8000FFFF, std::nullopt}},
  };
  for (const std::vector<Attempt>& steps : cases) {
    StartRetryPolicy policy;
    runAttempts(policy, steps);
  }
}

TEST(StartRetryPolicy, AReadyViewGivesTheNextStartItsAttemptsAfresh) {
  StartRetryPolicy policy;
  runAttempts(policy, {{environment, 0x80080005, seconds(1)},
                       {controller, 0x80080005, seconds(3)}});
  policy.succeeded();
  runAttempts(policy, {{controller, 0x80004005, seconds(1)},
                       {controller, 0x80004005, seconds(3)},
                       {controller, 0x80004005, std::nullopt}});
}

TEST(StartFailureLine, NamesTheStageCodeAndWhatHappensNext) {
  EXPECT_EQ(startFailureLine(environment, 0x80080005, seconds(1)),
            "Creating environment failed with 80080005; trying again in 1 s");
  EXPECT_EQ(startFailureLine(controller, 0x800705B4, seconds(3)),
            "Creating controller failed with 800705b4; trying again in 3 s");
  // The final attempt's line is the one a failed start always wrote.
  EXPECT_EQ(startFailureLine(environment, 0x8007139F, std::nullopt),
            "Creating environment failed with 8007139f");
  EXPECT_EQ(startFailureLine(controller, 0x00000005, std::nullopt),
            "Creating controller failed with 00000005");
}

}  // namespace
}  // namespace kolvera
