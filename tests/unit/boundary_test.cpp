#include "core/boundary.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "stderr_capture.h"

namespace kolvera {
namespace {

// A huge page message can make the handler run out of memory; the caller
// across the boundary must get the failure value and the log one line.
TEST(CallAtBoundary, ExceptionBecomesFailureValueAndOneLogLine) {
  struct Case {
    void (*thrower)();
    const char* expectedLine;
  };
  const Case cases[] = {
      {[] { throw std::bad_alloc(); },
       "Web message handler failed with exception: std::bad_alloc\n"},
      {[] { throw std::runtime_error("broken pipe"); },
       "Web message handler failed with exception: broken pipe\n"},
      {[] { throw 42; },
       "Web message handler failed with exception: unknown exception\n"},
  };
  for (const Case& c : cases) {
    StderrToFile capture;
    ASSERT_TRUE(capture.ok());
    const long result = callAtBoundary("Web message handler", -7L, [&] {
      c.thrower();
      return 0L;
    });
    const std::string out = capture.take();
    EXPECT_EQ(result, -7L);
    ASSERT_TRUE(hasStampShape(out)) << out;
    EXPECT_EQ(out.substr(20), c.expectedLine);
  }
}

TEST(CallAtBoundary, ResultPassesThroughWithoutLogLine) {
  StderrToFile capture;
  ASSERT_TRUE(capture.ok());
  EXPECT_EQ(callAtBoundary("Window procedure", 0, [] { return 5; }), 5);
  EXPECT_EQ(capture.take(), "");
}

}  // namespace
}  // namespace kolvera
