// The layout decisions of the report's charts that depend only on numbers:
// where an axis is broken so that a few far values leave the rest room, and
// where a point's name goes so that it overlaps nothing.
#pragma once

#include <optional>
#include <vector>

namespace normscan::report {

// An axis broken between `below` (the largest value of the bulk) and
// `above` (the smallest of the far values), when a few values lie so far out
// that drawn to scale they would squash the others into a small part of the
// axis: more than 3 interquartile ranges above the upper quartile and more
// than 2.5 times the bulk's largest value (the axis starts at 0), in at most
// a quarter of the values. NaNs and infinities do not count.
struct AxisBreak {
  bool broken = false;
  double below = 0.0;
  double above = 0.0;
};
AxisBreak axisBreak(const std::vector<double>& values);

struct Box {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

struct LabelRequest {
  double x = 0.0, y = 0.0;           // the point the label names
  double width = 0.0, height = 0.0;  // the label's size
};

// The line from a label's point to the nearest point of its box, drawn
// when the label stands away from the point.
struct Leader {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  bool drawn = false;
};
Leader leaderOf(const LabelRequest& label, const Box& box);

// A box for each label, in order, inside `frame`, overlapping no obstacle
// (the points' marks) and no label placed before, and neither crossing nor
// crossed by the leader line of another: beside its point where there is
// room, else farther out on rings around it (the caller draws leaderOf).
// Where no place is free, the one overlapping least.
std::vector<Box> placeLabels(const std::vector<LabelRequest>& labels, std::vector<Box> obstacles,
                             const Box& frame);

}  // namespace normscan::report
