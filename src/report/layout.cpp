/*
 * Makes two drawing decisions from lists of numbers: which pair of values an axis is cut between,
 * and which box each label gets. axisBreak sorts the finite values and tests the topmost against a
 * fence built from the quartiles and against the largest of the rest. placeLabels is greedy: it
 * takes the labels in order, prices candidate boxes with overlapArea and crosses, keeps the
 * cheapest and does not move it later, so earlier labels get the first choice of room. leaderOf
 * supplies the line that the pricing uses. No state is kept between calls.
 */
#include "report/layout.hpp"

#include <algorithm>
#include <cmath>

namespace normscan::report {

namespace {

// The q-quantile of sorted values, interpolated between neighbours.
double quantile(const std::vector<double>& sorted, double q) {
  // The position counts in steps between neighbours: for four values and q = 0.25 it is 0.75,
  // three quarters of the way from the first to the second. The vector must not be empty, or
  // size() - 1 wraps around.
  const double at = q * static_cast<double>(sorted.size() - 1);
  const auto i = static_cast<std::size_t>(std::floor(at));
  if (i + 1 >= sorted.size()) return sorted.back();
  return sorted[i] + (at - static_cast<double>(i)) * (sorted[i + 1] - sorted[i]);
}

double overlapArea(const Box& a, const Box& b) {
  const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const double h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  // Both sides are tested before multiplying, because two negative gaps would give a positive
  // area. Boxes that only touch count as 0.
  return w > 0 && h > 0 ? w * h : 0.0;
}

// Whether the segment from (x0, y0) to (x1, y1) passes through the box
// (Liang and Barsky's clipping).
bool crosses(double x0, double y0, double x1, double y1, const Box& b) {
  // t0 to t1 is the stretch of the segment still inside the edges handled so far. An edge with
  // negative p is one the segment enters through and raises t0; a positive p lowers t1. Once t0
  // passes t1 nothing is left inside.
  double t0 = 0.0, t1 = 1.0;
  const double dx = x1 - x0, dy = y1 - y0;
  const double p[] = {-dx, dx, -dy, dy};
  const double q[] = {x0 - b.x0, b.x1 - x0, y0 - b.y0, b.y1 - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0.0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
  }
  return true;
}

}  // namespace

Leader leaderOf(const LabelRequest& label, const Box& box) {
  Leader leader{label.x, label.y, std::clamp(label.x, box.x0, box.x1),
                std::clamp(label.y, box.y0, box.y1), false};
  // The places right beside a point are 6 px away, or about 7.1 px at the corners (5 and 5), so
  // they stay under 9 and get no line.
  leader.drawn = std::hypot(leader.x1 - leader.x0, leader.y1 - leader.y0) > 9.0;
  return leader;
}

AxisBreak axisBreak(const std::vector<double>& values) {
  std::vector<double> v;
  for (const double x : values) {
    if (std::isfinite(x)) v.push_back(x);
  }
  AxisBreak cut;
  if (v.size() < 4) return cut;
  std::sort(v.begin(), v.end());
  const double q1 = quantile(v, 0.25), q3 = quantile(v, 0.75);
  const double fence = q3 + 3.0 * (q3 - q1);
  // For 1, 2, 3, 4, 100 the quartiles are 2 and 4 and the fence is 10, so 100 alone is far. One in
  // five is within a quarter and 100 exceeds 2.5 * 4, so the axis breaks between 4 and 100. A
  // value equal to the fence stays in the bulk.
  const auto far = std::upper_bound(v.begin(), v.end(), fence);
  const auto farCount = static_cast<std::size_t>(v.end() - far);
  if (far == v.begin() || farCount == 0 || farCount * 4 > v.size()) return cut;
  const double bulk = std::max(0.0, *(far - 1));
  if (v.back() <= 2.5 * bulk || (bulk == 0.0 && v.back() <= 0.0)) return cut;
  cut.broken = true;
  cut.below = *(far - 1);
  cut.above = *far;
  return cut;
}

std::vector<Box> placeLabels(const std::vector<LabelRequest>& labels, std::vector<Box> obstacles,
                             const Box& frame) {
  constexpr double kPi = 3.14159265358979323846;
  std::vector<Box> placed;
  for (const LabelRequest& l : labels) {
    // The label's own point is no obstacle to it.
    const Box own{l.x - 4, l.y - 4, l.x + 4, l.y + 4};
    // Only the upper left corner is compared, so this recognises a mark whose box starts 4 px left
    // of and above the point. Marks of another size would count as obstacles to their own label.
    const auto isOwn = [&](const Box& o) {
      return std::fabs(o.x0 - own.x0) < 0.01 && std::fabs(o.y0 - own.y0) < 0.01;
    };
    std::optional<Box> best;
    double bestCost = 0.0;
    // What a place costs: any overlap with a point or a name far more than
    // the rest; then a leader line crossing a name or a name over a leader
    // line; then every point a leader line passes over; then its length.
    const auto consider = [&](const Box& box) {
      if (box.x0 < frame.x0 || box.x1 > frame.x1 || box.y0 < frame.y0 || box.y1 > frame.y1) {
        return;
      }
      double overlap = 0.0;
      for (const Box& o : obstacles) {
        if (!isOwn(o)) overlap += overlapArea(box, o);
      }
      for (const Box& o : placed) overlap += overlapArea(box, o);
      double cost = overlap > 0.0 ? 1e4 + overlap : 0.0;
      const Leader mine = leaderOf(l, box);
      for (std::size_t i = 0; i < placed.size(); ++i) {
        const Leader other = leaderOf(labels[i], placed[i]);
        if (mine.drawn && crosses(mine.x0, mine.y0, mine.x1, mine.y1, placed[i])) cost += 200.0;
        if (other.drawn && crosses(other.x0, other.y0, other.x1, other.y1, box)) cost += 200.0;
      }
      if (mine.drawn) {
        for (const Box& o : obstacles) {
          if (!isOwn(o) && crosses(mine.x0, mine.y0, mine.x1, mine.y1, o)) cost += 4.0;
        }
        cost += 0.05 * std::hypot(mine.x1 - mine.x0, mine.y1 - mine.y0);
      }
      // The strict comparison keeps the first of equally cheap places, so the order in which
      // candidates are tried is also the order of preference.
      if (!best || cost < bestCost) {
        best = box;
        bestCost = cost;
      }
    };
    const double w = l.width, h = l.height;
    // Right, left, above, below, then the corners, 6 px from the point.
    const Box near[] = {{l.x + 6, l.y - h / 2, l.x + 6 + w, l.y + h / 2},
                        {l.x - 6 - w, l.y - h / 2, l.x - 6, l.y + h / 2},
                        {l.x - w / 2, l.y - 6 - h, l.x + w / 2, l.y - 6},
                        {l.x - w / 2, l.y + 6, l.x + w / 2, l.y + 6 + h},
                        {l.x + 5, l.y - 5 - h, l.x + 5 + w, l.y - 5},
                        {l.x - 5 - w, l.y - 5 - h, l.x - 5, l.y - 5},
                        {l.x + 5, l.y + 5, l.x + 5 + w, l.y + 5 + h},
                        {l.x - 5 - w, l.y + 5, l.x - 5, l.y + 5 + h}};
    for (const Box& box : near) {
      consider(box);
      if (best && bestCost == 0.0) break;
    }
    // Else rings ever farther out, 16 directions each: the cheapest place.
    for (double r = 18; !(best && bestCost == 0.0) && r <= 240; r += 12) {
      for (int a = 0; a < 16; ++a) {
        const double angle = kPi * a / 8.0;
        const double cx = l.x + std::cos(angle) * (r + w / 2);
        const double cy = l.y + std::sin(angle) * (r + h / 2);
        consider({cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2});
      }
    }
    // If no candidate fits in the frame, the box starts at the point itself and is not checked
    // against the frame. One box is pushed per label in any case, which keeps placed[i] matched to
    // labels[i] in the pricing above.
    placed.push_back(best ? *best : Box{l.x, l.y, l.x + w, l.y + h});
  }
  return placed;
}

}  // namespace normscan::report
