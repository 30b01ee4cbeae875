// Where the main window goes and how large it is at creation.
#pragma once

namespace kolvera {

struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // True when the system chooses the position (CW_USEDEFAULT for x and y).
  bool defaultPosition = false;
};

// Outer size `width` x `height`, 0 meaning 640 and 480. Centred on a screen
// of the given size when `center` is set: each coordinate is halved with
// rounding towards minus infinity, so a window larger than the screen gets a
// negative coordinate and is not clamped.
WindowPlacement placeWindow(unsigned width, unsigned height, bool center,
                            int screenWidth, int screenHeight);

// How far a window's frame (borders, caption) reaches past its client area
// on each side, in pixels. The frame grows with the DPI of the monitor the
// window is on, so it must be the frame at the window's own DPI.
struct FrameInsets {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

// The outer size that gives a client area of `clientWidth` x `clientHeight`
// inside `frame`. Sums beyond the int range are clamped, not wrapped.
WindowSize outerSizeForClient(int clientWidth, int clientHeight,
                              const FrameInsets& frame);

}  // namespace kolvera
