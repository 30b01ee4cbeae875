#include "core/terminate_handler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace kolvera {
namespace {

void throwFromBelow() { throw std::runtime_error("the page bridge broke"); }

// An exception that nothing catches, thrown up through a function that
// promises not to throw (as a handler of the system's calls does): the
// runtime's only way out is std::terminate.
[[gnu::noinline]] void callPromisingNoThrow(void (*fn)()) noexcept { fn(); }

TEST(TerminateHandlerDeathTest, UncaughtExceptionEndsWithItsLogLine) {
  EXPECT_EXIT(
      {
        installTerminateHandler();
        void (*volatile thrower)() = &throwFromBelow;
        callPromisingNoThrow(thrower);
      },
      testing::ExitedWithCode(terminateExitStatus),
      "^.+ Ending on an uncaught exception: the page bridge "
      "broke\n$");
}

TEST(TerminateHandlerDeathTest, TerminateWithoutAnExceptionIsLoggedToo) {
  EXPECT_EXIT(
      {
        installTerminateHandler();
        std::terminate();
      },
      testing::ExitedWithCode(terminateExitStatus),
      "Ending on std::terminate without an exception\n$");
}

[[noreturn]] void finishWithTheStatusPlusFour(int status) {
  std::_Exit(status + 4);
}

TEST(TerminateHandlerDeathTest, FinisherEndsTheProcessAfterTheLine) {
  EXPECT_EXIT(
      {
        installTerminateHandler();
        setTerminateFinisher(&finishWithTheStatusPlusFour);
        std::terminate();
      },
      testing::ExitedWithCode(terminateExitStatus + 4),
      "Ending on std::terminate without an exception\n$");
}

}  // namespace
}  // namespace kolvera
