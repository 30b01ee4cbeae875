// Windows only: the frame the client size is computed with. The user32
// functions are replaced by recording ones, so that the tests see which DPI
// the frame is asked for and which answer is used.
#include "win/window_frame_win.h"

#include <gtest/gtest.h>

#include <vector>

namespace kolvera {
namespace {

constexpr DWORD style = WS_OVERLAPPEDWINDOW;
const HWND window = reinterpret_cast<HWND>(0x5A10);

struct PerDpiCall {
  RECT given;
  DWORD style;
  BOOL menu;
  DWORD exStyle;
  UINT dpi;
};

// What the fakes were asked, and what they answer.
struct Fakes {
  UINT windowDpi = 0;
  BOOL perDpiResult = TRUE;
  std::vector<HWND> dpiAskedFor;
  std::vector<PerDpiCall> perDpiCalls;
  std::vector<DWORD> systemCalls;
};
Fakes fakes;

UINT WINAPI fakeDpiForWindow(HWND asked) {
  fakes.dpiAskedFor.push_back(asked);
  return fakes.windowDpi;
}

// A frame that differs on each side and at each DPI, added to the rect as
// user32 does, so that a rect not starting empty would show.
BOOL WINAPI fakeAdjustForDpi(RECT* rect, DWORD givenStyle, BOOL menu,
                             DWORD exStyle, UINT dpi) {
  fakes.perDpiCalls.push_back({*rect, givenStyle, menu, exStyle, dpi});
  const auto d = static_cast<LONG>(dpi);
  rect->left -= d / 12;
  rect->top -= d / 3;
  rect->right += d / 16;
  rect->bottom += d / 24;
  return fakes.perDpiResult;
}

BOOL WINAPI fakeAdjustForSystem(RECT* rect, DWORD givenStyle, BOOL) {
  fakes.systemCalls.push_back(givenStyle);
  rect->left -= 3;
  rect->top -= 25;
  rect->right += 5;
  rect->bottom += 7;
  return TRUE;
}

constexpr FrameInsets systemAnswer{3, 25, 5, 7};

FrameInsets perDpiAnswer(UINT dpi) {
  const auto d = static_cast<int>(dpi);
  return {d / 12, d / 3, d / 16, d / 24};
}

constexpr FrameFunctions allFakes{&fakeAdjustForDpi, &fakeDpiForWindow,
                                  &fakeAdjustForSystem};

void expectFrame(const FrameInsets& frame, const FrameInsets& expected) {
  EXPECT_EQ(frame.left, expected.left);
  EXPECT_EQ(frame.top, expected.top);
  EXPECT_EQ(frame.right, expected.right);
  EXPECT_EQ(frame.bottom, expected.bottom);
}

class WindowFrame : public testing::Test {
 protected:
  void SetUp() override { fakes = Fakes{}; }
};

// A window on a monitor whose scale differs from the system's: the frame is
// asked for at the DPI of that very window, with the window's style, no menu
// and no extended style, from an empty rect, and that answer is the one used.
TEST_F(WindowFrame, AskedAtTheWindowsOwnDpi) {
  for (const UINT dpi : {96u, 120u, 144u, 192u}) {
    SCOPED_TRACE(dpi);
    fakes = Fakes{};
    fakes.windowDpi = dpi;
    expectFrame(windowFrame(window, style, allFakes), perDpiAnswer(dpi));
    EXPECT_EQ(fakes.dpiAskedFor, std::vector<HWND>{window});
    ASSERT_EQ(fakes.perDpiCalls.size(), 1u);
    const PerDpiCall& call = fakes.perDpiCalls[0];
    EXPECT_EQ(call.dpi, dpi);
    EXPECT_EQ(call.style, style);
    EXPECT_EQ(call.menu, FALSE);
    EXPECT_EQ(call.exStyle, 0u);
    EXPECT_EQ(
        call.given.left | call.given.top | call.given.right | call.given.bottom,
        0);
    EXPECT_TRUE(fakes.systemCalls.empty());
  }
}

// Before Windows 10 1607, when the window's DPI cannot be told, or when the
// per-DPI adjustment fails (whatever it left in the rect), the system-DPI
// frame is all there is.
TEST_F(WindowFrame, SystemFrameWithoutTheWindowsDpi) {
  struct Case {
    const char* name;
    FrameFunctions functions;
    UINT windowDpi;
    BOOL perDpiResult;
    std::size_t perDpiCalls;
  };
  const Case cases[] = {
      {"no per-DPI functions",
       {nullptr, nullptr, &fakeAdjustForSystem},
       144,
       TRUE,
       0},
      {"no per-DPI adjustment",
       {nullptr, &fakeDpiForWindow, &fakeAdjustForSystem},
       144,
       TRUE,
       0},
      {"no window DPI function",
       {&fakeAdjustForDpi, nullptr, &fakeAdjustForSystem},
       144,
       TRUE,
       0},
      {"window DPI unknown", allFakes, 0, TRUE, 0},
      {"per-DPI adjustment fails", allFakes, 144, FALSE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes = Fakes{};
    fakes.windowDpi = c.windowDpi;
    fakes.perDpiResult = c.perDpiResult;
    expectFrame(windowFrame(window, style, c.functions), systemAnswer);
    EXPECT_EQ(fakes.perDpiCalls.size(), c.perDpiCalls);
    EXPECT_EQ(fakes.systemCalls, std::vector<DWORD>{style});
  }
}

// The per-DPI functions are found in user32 by name (Wine has them, as
// Windows 10 1607 and later do); a misspelt name would leave every window
// with the system-DPI frame.
TEST_F(WindowFrame, PerDpiFunctionsFoundInUser32) {
  const FrameFunctions& system = systemFrameFunctions();
  EXPECT_NE(system.adjustWindowRectExForDpi, nullptr);
  EXPECT_NE(system.getDpiForWindow, nullptr);
  EXPECT_NE(system.adjustWindowRect, nullptr);
}

}  // namespace
}  // namespace kolvera
