#include "core/window_placement.h"

#include <gtest/gtest.h>

#include <climits>

namespace kolvera {
namespace {

struct PlacementCase {
  const char* name;
  unsigned width;
  unsigned height;
  bool center;
  int screenWidth;
  int screenHeight;
  WindowPlacement expected;
};

class PlaceWindowTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(PlaceWindowTest, Places) {
  const PlacementCase& c = GetParam();
  const WindowPlacement p =
      placeWindow(c.width, c.height, c.center, c.screenWidth, c.screenHeight);
  EXPECT_EQ(p.x, c.expected.x);
  EXPECT_EQ(p.y, c.expected.y);
  EXPECT_EQ(p.width, c.expected.width);
  EXPECT_EQ(p.height, c.expected.height);
  EXPECT_EQ(p.defaultPosition, c.expected.defaultPosition);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlaceWindowTest,
    testing::Values(
        PlacementCase{"centred_even",
                      1100,
                      760,
                      true,
                      1920,
                      1080,
                      {410, 160, 1100, 760, false}},
        PlacementCase{"centred_odd_difference_rounds_down",
                      1101,
                      761,
                      true,
                      1920,
                      1080,
                      {409, 159, 1101, 761, false}},
        // A window larger than the screen goes to a negative coordinate,
        // rounded towards minus infinity, never clamped to 0.
        PlacementCase{"larger_by_75_gives_minus_38",
                      1100,
                      760,
                      true,
                      1025,
                      685,
                      {-38, -38, 1100, 760, false}},
        PlacementCase{"larger_by_even_amount",
                      1100,
                      760,
                      true,
                      1000,
                      700,
                      {-50, -30, 1100, 760, false}},
        // Zero means 640 x 480, and the default size is what gets centred.
        PlacementCase{"zero_size_defaults_before_centring",
                      0,
                      0,
                      true,
                      1920,
                      1080,
                      {640, 300, 640, 480, false}},
        PlacementCase{"zero_width_only",
                      0,
                      300,
                      true,
                      800,
                      600,
                      {80, 150, 640, 300, false}},
        PlacementCase{"zero_height_only",
                      300,
                      0,
                      true,
                      800,
                      600,
                      {250, 60, 300, 480, false}},
        PlacementCase{"not_centred_leaves_position_to_system",
                      1100,
                      760,
                      false,
                      1920,
                      1080,
                      {0, 0, 1100, 760, true}},
        PlacementCase{"not_centred_zero_size",
                      0,
                      0,
                      false,
                      1920,
                      1080,
                      {0, 0, 640, 480, true}},
        PlacementCase{"screen_size_unknown",
                      640,
                      480,
                      true,
                      0,
                      0,
                      {-320, -240, 640, 480, false}},
        PlacementCase{"huge_request_clamped",
                      0xFFFFFFFFu,
                      0x80000000u,
                      true,
                      INT_MIN,
                      INT_MAX,
                      {INT_MIN, 0, INT_MAX, INT_MAX, false}}),
    [](const testing::TestParamInfo<PlacementCase>& info) {
      return std::string(info.param.name);
    });

// Each side of the frame counts once, the left and right ones in the width
// and the top and bottom ones in the height. The sides differ by powers of
// two, so any side left out, counted twice or put on the other axis gives
// another sum. Which frame the window has (the one of its own DPI) is the
// window frame test's part.
TEST(OuterSizeForClient, EachSideCountsOnceOnItsOwnAxis) {
  const WindowSize size = outerSizeForClient(1100, 760, {1, 2, 4, 8});
  EXPECT_EQ(size.width, 1100 + 1 + 4);
  EXPECT_EQ(size.height, 760 + 2 + 8);
  const WindowSize bare = outerSizeForClient(1100, 760, {});
  EXPECT_EQ(bare.width, 1100);
  EXPECT_EQ(bare.height, 760);
}

TEST(OuterSizeForClient, ClampedNotWrapped) {
  const WindowSize big =
      outerSizeForClient(INT_MAX - 4, INT_MAX, {8, 31, 8, 8});
  EXPECT_EQ(big.width, INT_MAX);
  EXPECT_EQ(big.height, INT_MAX);
  const WindowSize small =
      outerSizeForClient(INT_MIN, INT_MIN + 1, {-8, -31, 0, -8});
  EXPECT_EQ(small.width, INT_MIN);
  EXPECT_EQ(small.height, INT_MIN);
}

}  // namespace
}  // namespace kolvera
