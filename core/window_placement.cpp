#include "core/window_placement.h"

#include <climits>
#include <cstdint>

namespace kolvera {
namespace {

constexpr unsigned defaultWidth = 640;
constexpr unsigned defaultHeight = 480;

// Window sizes are ints at the system's edge; larger requests are clamped
// rather than wrapped to a negative size.
int toExtent(unsigned value, unsigned fallback) {
  const unsigned v = value == 0 ? fallback : value;
  return v > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

// (screen - window) / 2 rounded towards minus infinity; the difference is
// computed in 64 bits so that no pair of ints overflows.
int centred(int screen, int window) {
  const std::int64_t difference =
      static_cast<std::int64_t>(screen) - static_cast<std::int64_t>(window);
  std::int64_t half = difference / 2;
  if (difference < 0 && difference % 2 != 0) --half;
  if (half < INT_MIN) return INT_MIN;
  if (half > INT_MAX) return INT_MAX;
  return static_cast<int>(half);
}

int clampedSum(std::int64_t a, std::int64_t b, std::int64_t c) {
  const std::int64_t sum = a + b + c;
  if (sum < INT_MIN) return INT_MIN;
  if (sum > INT_MAX) return INT_MAX;
  return static_cast<int>(sum);
}

}  // namespace

WindowPlacement placeWindow(unsigned width, unsigned height, bool center,
                            int screenWidth, int screenHeight) {
  WindowPlacement placement;
  placement.width = toExtent(width, defaultWidth);
  placement.height = toExtent(height, defaultHeight);
  if (center) {
    placement.x = centred(screenWidth, placement.width);
    placement.y = centred(screenHeight, placement.height);
  } else {
    placement.defaultPosition = true;
  }
  return placement;
}

WindowSize outerSizeForClient(int clientWidth, int clientHeight,
                              const FrameInsets& frame) {
  return {clampedSum(frame.left, clientWidth, frame.right),
          clampedSum(frame.top, clientHeight, frame.bottom)};
}

}  // namespace kolvera
