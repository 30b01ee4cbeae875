// Windows only: the one-shot wait every retry of the program uses. Its
// callers start at once when the system gives no timer, so start() must say
// so truthfully, and a wait must fire once, from the window's message loop.
#include "window/window_timer_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "stderr_capture.h"

namespace kolvera {
namespace {

using std::chrono::milliseconds;

// A hidden message-only window of this thread, whose loop runs the timers.
class WindowTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override { DestroyWindow(window_); }

  // Runs the thread's messages for about `span`.
  static void pump(milliseconds span) {
    const ULONGLONG end = GetTickCount64() + span.count();
    MSG message;
    while (GetTickCount64() < end) {
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
      }
      Sleep(5);
    }
  }

  HWND window_ = nullptr;
};

TEST_F(WindowTimerTest, FiresOnceFromTheLoop) {
  int fired = 0;
  WindowTimer timer("Test wait", [&] { ++fired; });
  ASSERT_TRUE(timer.start(window_, milliseconds(10)));
  EXPECT_TRUE(timer.running());
  EXPECT_EQ(fired, 0) << "fired before the loop ran";
  pump(milliseconds(300));
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer.running());
}

TEST_F(WindowTimerTest, StoppedOrReplacedWaitDoesNotFire) {
  int fired = 0;
  WindowTimer timer("Test wait", [&] { ++fired; });
  ASSERT_TRUE(timer.start(window_, milliseconds(10)));
  timer.stop();
  pump(milliseconds(200));
  EXPECT_EQ(fired, 0);

  // Starting again replaces the running wait: one firing, not two.
  ASSERT_TRUE(timer.start(window_, milliseconds(10)));
  ASSERT_TRUE(timer.start(window_, milliseconds(20)));
  pump(milliseconds(300));
  EXPECT_EQ(fired, 1);
}

// KillTimer leaves a WM_TIMER that the loop has already taken (or that is
// already queued) to be dispatched: neither a stopped wait nor the one that
// replaced it may run from it. A second wait keeps running meanwhile, as the
// program's other waits do, so that the system still knows the timer
// procedure the message names.
TEST_F(WindowTimerTest, AMessageTakenBeforeAStopOrReplacementDoesNotFire) {
  struct Case {
    const char* name;
    bool replace;
  };
  for (const Case& c : {Case{"stopped", false}, Case{"replaced", true}}) {
    SCOPED_TRACE(c.name);
    int fired = 0;
    WindowTimer timer("Test wait", [&] { ++fired; });
    WindowTimer other("Other wait", [] {});
    ASSERT_TRUE(other.start(window_, milliseconds(60'000)));
    ASSERT_TRUE(timer.start(window_, milliseconds(10)));
    Sleep(100);
    MSG taken{};
    ASSERT_TRUE(PeekMessageW(&taken, window_, WM_TIMER, WM_TIMER, PM_REMOVE));
    if (c.replace) {
      ASSERT_TRUE(timer.start(window_, milliseconds(60'000)));
    } else {
      timer.stop();
    }
    DispatchMessageW(&taken);
    // The same message left in the queue instead.
    PostMessageW(taken.hwnd, WM_TIMER, taken.wParam, taken.lParam);
    pump(milliseconds(100));
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(timer.running(), c.replace);
  }
}

TEST_F(WindowTimerTest, NoTimerForAWindowThatIsGoneIsSaid) {
  int fired = 0;
  WindowTimer timer("Test wait", [&] { ++fired; });
  const HWND gone = window_;
  DestroyWindow(window_);
  window_ = nullptr;
  EXPECT_FALSE(timer.start(gone, milliseconds(10)));
  EXPECT_FALSE(timer.running());
  pump(milliseconds(100));
  EXPECT_EQ(fired, 0);
}

// The system's timer dispatch must never see a C++ exception: it is logged
// under the wait's name.
TEST_F(WindowTimerTest, AnExceptionInTheWaitIsLoggedUnderItsName) {
  WindowTimer timer("Test wait", [] { throw std::runtime_error("no"); });
  StderrToFile capture;
  ASSERT_TRUE(capture.ok());
  ASSERT_TRUE(timer.start(window_, milliseconds(10)));
  pump(milliseconds(200));
  const std::string out = capture.take();
  EXPECT_NE(out.find(" Test wait failed with exception: no\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(timer.running());
}

}  // namespace
}  // namespace kolvera
