/*
 * Checks two decisions about drawing a chart on fixed inputs: whether an axis is cut between the
 * bulk of its values and a few far ones, and where labels go around points. The axis cases compare
 * the decision and, where a cut is expected, its two edges. The label tests check a crowded
 * cluster by its geometric rules alone, and a lone point by exact coordinates.
 */
#include "report/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace normscan::report {
namespace {

TEST(AxisBreak, BreaksOnlyWhereAFewFarValuesWouldSquashTheRest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<double> values;
    bool broken;
    // The largest value of the bulk and the smallest far one: with 1.9 and 2.5 both far, above is
    // 1.9.
    double below, above;
  };
  const Case cases[] = {
      {"one far value", {0.1, 0.12, 0.15, 0.11, 0.2, 0.14, 0.13, 2.5}, true, 0.2, 2.5},
      {"two far values", {0.1, 0.12, 0.15, 0.11, 0.2, 0.14, 0.13, 0.16, 1.9, 2.5}, true, 0.2, 1.9},
      {"NaN and infinity are left out",
       {0.1, nan, 0.12, 0.15, std::numeric_limits<double>::infinity(), 0.11, 0.2, 0.14, 2.5},
       true,
       0.2,
       2.5},
      {"spread evenly", {0.1, 0.4, 0.8, 1.2, 1.6, 2.0, 2.4}, false, 0, 0},
      {"far, but within 2.5 times the bulk", {1.0, 1.01, 1.02, 1.03, 1.04, 2.4}, false, 0, 0},
      {"too many far values", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 3, 3, 3}, false, 0, 0},
      {"all zero (one group)", {0, 0, 0, 0, 0}, false, 0, 0},
      {"too few values", {0.1, 0.1, 5}, false, 0, 0},
  };
  for (const Case& c : cases) {
    const AxisBreak cut = axisBreak(c.values);
    EXPECT_EQ(cut.broken, c.broken) << c.what;
    if (c.broken && cut.broken) {
      EXPECT_DOUBLE_EQ(cut.below, c.below) << c.what;
      EXPECT_DOUBLE_EQ(cut.above, c.above) << c.what;
    }
  }
}

// Labels placed for a cluster of points: every label inside the frame, none
// over another label or over a point other than its own.
TEST(PlaceLabels, PlacesEveryLabelClearOfPointsAndLabelsEvenWhenCrowded) {
  const Box frame{0, 0, 600, 300};
  std::vector<Box> points;
  std::vector<LabelRequest> labels;
  for (int i = 0; i < 40; ++i) {
    // Points stand 5 px apart under boxes 8 px wide, so neighbours overlap: i = 39 lands at x =
    // 75, y = 260.
    const double x = 40 + (i % 8) * 5.0, y = 280 - (i / 8) * 5.0;
    points.push_back({x - 4, y - 4, x + 4, y + 4});
    if (i < 6) labels.push_back({x, y, 90, 12});
  }
  const std::vector<Box> boxes = placeLabels(labels, points, frame);
  ASSERT_EQ(boxes.size(), labels.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    EXPECT_TRUE(b.x0 >= frame.x0 && b.x1 <= frame.x1 && b.y0 >= frame.y0 && b.y1 <= frame.y1);
    for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(b.overlaps(boxes[j])) << i << " and " << j;
    // Every point counts here, the label's own among them.
    for (const Box& p : points) EXPECT_FALSE(b.overlaps(p)) << "label " << i;
  }
}

TEST(PlaceLabels, PutsALabelBesideItsPointWhereThereIsRoom) {
  const std::vector<Box> boxes =
      placeLabels({{100, 100, 50, 12}}, {{96, 96, 104, 104}}, {0, 0, 600, 300});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_DOUBLE_EQ(boxes[0].x0, 106);  // right of the point, 6 px off
  // Centred on the point's height: 100 - 12 / 2 = 94.
  EXPECT_DOUBLE_EQ(boxes[0].y0, 94);
}

}  // namespace
}  // namespace normscan::report
