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
  // A standard exception is named by its what(), whose text for
  // std::bad_alloc is the standard library's own (libstdc++ and MSVC's
  // differ), so it is taken from the exception itself.
  struct Case {
    void (*thrower)();
    std::string expectedWhat;
  };
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, std::bad_alloc().what()},
      {[] { throw std::runtime_error("broken pipe"); }, "broken pipe"},
      {[] { throw 42; }, "unknown exception"},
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
    EXPECT_EQ(out.substr(20), "Web message handler failed with exception: " +
                                  c.expectedWhat + "\n");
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
