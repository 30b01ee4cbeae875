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

}  // namespace kolvera
