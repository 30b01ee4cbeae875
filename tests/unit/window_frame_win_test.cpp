// Windows only: the frame the client size is computed with.
#include "win/window_frame_win.h"

#include <gtest/gtest.h>

namespace kolvera {
namespace {

constexpr DWORD style = WS_OVERLAPPEDWINDOW;

UINT monitorDpi = 0;
UINT WINAPI dpiOfMonitor(HWND) { return monitorDpi; }

FrameInsets frameAt(UINT dpi) {
  RECT frame{0, 0, 0, 0};
  EXPECT_TRUE(systemDpiFunctions().adjustWindowRectExForDpi(&frame, style,
                                                            FALSE, 0, dpi));
  return {-frame.left, -frame.top, frame.right, frame.bottom};
}

FrameInsets systemFrame() {
  RECT frame{0, 0, 0, 0};
  AdjustWindowRect(&frame, style, FALSE);
  return {-frame.left, -frame.top, frame.right, frame.bottom};
}

bool operator==(const FrameInsets& a, const FrameInsets& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right &&
         a.bottom == b.bottom;
}

// A window on a monitor whose scale differs from the system's: its frame,
// and so its outer size for a 1100 x 760 client area, is that of the
// monitor's DPI, not the system DPI's that AdjustWindowRect gives.
TEST(WindowFrame, FrameOfTheWindowsOwnDpi) {
  ASSERT_NE(systemDpiFunctions().adjustWindowRectExForDpi, nullptr);
  ASSERT_NE(systemDpiFunctions().getDpiForWindow, nullptr);
  const DpiFunctions onMonitor{systemDpiFunctions().adjustWindowRectExForDpi,
                               &dpiOfMonitor};
  const UINT systemDpi = GetDpiForSystem();
  for (const UINT dpi : {96u, 120u, 144u, 192u}) {
    monitorDpi = dpi;
    const FrameInsets frame = windowFrame(nullptr, style, onMonitor);
    EXPECT_TRUE(frame == frameAt(dpi)) << dpi;
    EXPECT_EQ(frame == systemFrame(), dpi == systemDpi) << dpi;
    const WindowSize outer = outerSizeForClient(1100, 760, frame);
    EXPECT_EQ(outer.width - frame.left - frame.right, 1100) << dpi;
    EXPECT_EQ(outer.height - frame.top - frame.bottom, 760) << dpi;
  }
}

// Before Windows 10 1607, or when the window's DPI cannot be told, the
// system-DPI frame is all there is.
TEST(WindowFrame, SystemFrameWithoutPerDpiFunctionsOrDpi) {
  monitorDpi = 0;
  const DpiFunctions unknownDpi{systemDpiFunctions().adjustWindowRectExForDpi,
                                &dpiOfMonitor};
  const DpiFunctions noFunctions{};
  EXPECT_TRUE(windowFrame(nullptr, style, unknownDpi) == systemFrame());
  EXPECT_TRUE(windowFrame(nullptr, style, noFunctions) == systemFrame());
  EXPECT_GT(systemFrame().top, systemFrame().bottom);  // the caption
}

}  // namespace
}  // namespace kolvera
