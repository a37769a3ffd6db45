/*
 * Draws the report's charts as SVG text. Each chart function follows the same path: measure the
 * labels to find the margins, take the range of the data, have niceAxis choose ticks, map data to
 * pixels with a Scale, then draw on an Svg and return its string. Later shapes cover earlier ones,
 * so grids are drawn first and marks afterwards. Heights are added up before the Svg is made,
 * since its size is given at construction; whoever moves a title or a legend must adjust that sum
 * too. Values that are not finite are kept out of the ranges and are skipped or shown as having no
 * score.
 */
#include "report/charts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/layout.hpp"
#include "report/svg.hpp"

namespace normscan::report {

namespace {

constexpr double kRow = 16.0;           // a bar's row in a horizontal chart
constexpr std::size_t kPieceRows = 50;  // the bars of one piece of a long chart
// Caps the name column so that long names can't squeeze out the plot; fitted shortens what is
// wider.
constexpr double kMaxNameWidth = 240.0;
constexpr const char* kGrid = "#e3e3e3";
constexpr const char* kAxis = "#333333";
// Seven colours, used in turn by groupedBars with "% 7"; that number must change with the length
// of this list.
const char* const kSeriesColours[] = {kBlue, kOrange, kGreen, kPink, kSky, kVermillion, kGrey};

// A linear map from data to pixels.
struct Scale {
  double lo, hi, from, to;
  // With data 0..10 on pixels 100..300, the value 2.5 lands at 150. A from larger than to turns
  // the direction round, as vertical axes need. An empty data range returns from instead of
  // dividing by zero, and values outside the range are extrapolated, not clamped.
  double at(double v) const { return hi == lo ? from : from + (v - lo) / (hi - lo) * (to - from); }
};

// label, cut to width with an ellipsis.
std::string fitted(const std::string& label, double width) {
  if (textWidth(label) <= width) return label;
  std::string cut;
  for (std::size_t i = 0; i < label.size(); ++i) {
    // A UTF-8 continuation byte (binary 10xxxxxx) follows its lead byte without a width test. The
    // loop can then stop only at the start of a character, so no character is cut in half.
    if ((static_cast<unsigned char>(label[i]) & 0xC0) == 0x80) {
      cut += label[i];
      continue;
    }
    // The dots are measured along with the text, so the result fits with them. If not even the
    // first character fits, only the dots remain.
    if (textWidth(cut + label[i] + "...") > width) break;
    cut += label[i];
  }
  return cut + "...";
}

// The data range of the finite values and any extra ones, 0 included.
void range(const std::vector<double>& values, double& lo, double& hi) {
  // Starting both ends at 0 gives bars their baseline: values 2 and 5 give 0..5, and -3 and -1
  // give -3..0. With no finite value the range is 0..0.
  lo = 0.0;
  hi = 0.0;
  for (const double v : values) {
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
}

// How many ticks fit along `length` pixels for labels of these values.
int tickCount(double lo, double hi, double length, bool horizontal) {
  // The labels' width depends on the ticks and the ticks on the width, so a trial axis of about 8
  // ticks supplies typical labels first.
  const Axis probe = niceAxis(lo, hi, 8);
  double widest = 0.0;
  for (const double t : probe.ticks) widest = std::max(widest, textWidth(tickText(t)));
  const double room = horizontal ? widest + 24.0 : kFontSize * 2.2;
  // For 200 px and labels 26 px wide, the room is 50 px and 4 ticks fit; 600 px would hold 12 and
  // is held to 10. At least 2 are asked for, however short the axis.
  return std::max(2, std::min(10, static_cast<int>(length / room)));
}

// Where a title centred at x goes: as near it as the chart's width lets.
double titleAt(double x, const std::string& title) {
  const double half = textWidth(title) * 1.1 / 2;  // bold
  // The left limit is applied last and wins: a title too wide for the chart starts at the left
  // edge and runs out on the right. With a half width of 100, a centre of 30 moves to 104.
  return std::max(half + 4, std::min(x, kChartWidth - 4 - half));
}

// The axis along the bottom of a plot: grid, ticks, labels, title.
void bottomAxis(Svg& svg, const Axis& axis, const Scale& x, double top, double bottom,
                const std::string& title) {
  // Grid lines come before the axis line, and callers draw their bars and points after this call,
  // so the data covers the grid.
  for (const double t : axis.ticks) {
    const double px = x.at(t);
    svg.line(px, top, px, bottom, kGrid);
    svg.line(px, bottom, px, bottom + 4, kAxis);
    svg.text(px, bottom + 16, tickText(t), "middle", "tick");
  }
  svg.line(x.from, bottom, x.to, bottom, kAxis);
  // An empty title is skipped, which BrokenAxis relies on: it draws two axes and then one title
  // for both.
  if (!title.empty())
    svg.text(titleAt((x.from + x.to) / 2, title), bottom + 34, title, "middle", "axis-title");
}

// The axis along the left of a plot, its title rotated beside the labels.
void leftAxis(Svg& svg, const Axis& axis, const Scale& y, double left, double right, double titleX,
              const std::string& title) {
  for (const double t : axis.ticks) {
    const double py = y.at(t);
    svg.line(left, py, right, py, kGrid);
    svg.line(left - 4, py, left, py, kAxis);
    // The 4 px lower the baseline so that the number looks centred on its tick.
    svg.text(left - 7, py + 4, tickText(t), "end", "tick");
  }
  // For a vertical axis y.from is the bottom of the plot and y.to the top.
  svg.line(left, y.from, left, y.to, kAxis);
  if (!title.empty()) svg.text(titleX, (y.from + y.to) / 2, title, "middle", "axis-title", -90.0);
}

// Callers use it for the left margin, which must be known before the horizontal scale can be laid
// out.
double widestTick(const Axis& axis) {
  double widest = 0.0;
  for (const double t : axis.ticks) widest = std::max(widest, textWidth(tickText(t)));
  return widest;
}

// Legend entries laid out from the left on one line each as needed.
struct Legend {
  Svg& svg;
  double x;
  double y;
  double left;
  void entry(const std::string& text, const char* colour, bool dashed) {
    // 22 px from the start of the mark to its text and 18 px of space before the next entry.
    const double width = 22 + textWidth(text) + 18;
    // An entry that starts a line stays there even if it is too wide; moving it down would gain
    // nothing and leave an empty line.
    if (x + width > kChartWidth && x > left) {
      x = left;
      y += 18;
    }
    // A dashed line stands for a reference line, a filled square for bars or points of that
    // colour.
    if (dashed) {
      svg.line(x, y - 4, x + 16, y - 4, colour, 2.0, "5,3");
    } else {
      svg.rect(x, y - 10, 12, 12, colour);
    }
    svg.text(x + 22, y, text, "start", "legend");
    x += width;
  }
};

// The chart's own tooltip wins; otherwise label and value are joined, as in "ABC: 1.23457".
// Callers come here with finite values only and word the missing ones themselves.
std::string valueTooltip(const Bar& bar) {
  if (!bar.tooltip.empty()) return bar.tooltip;
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", bar.value);
  return bar.label + ": " + text;
}

bool anyMarked(const std::vector<Bar>& bars) {
  return std::any_of(bars.begin(), bars.end(), [](const Bar& b) { return b.marked; });
}

// A scatter's axis: to scale from 0 (or the lowest value) to the bulk of
// the values and, where a few lie far out (layout.hpp), those in a band of
// their own at the far end, past a gap marked as a break.
struct BrokenAxis {
  Axis lower;
  Axis upper;
  Scale near{0, 1, 0, 1};
  Scale far{0, 1, 0, 1};
  bool broken = false;
  bool horizontal = true;
  // A value equal to lower.hi still belongs to the near part: with a lower axis ending at 5, the
  // value 5 is drawn near and 40 far.
  double at(double v) const { return broken && v > lower.hi ? far.at(v) : near.at(v); }

  void draw(Svg& svg, double left, double right, double top, double bottom,
            const std::string& title) const {
    // Both parts use the ordinary axis functions, each with its own scale. The pairs hold
    // pointers, so the second part can be recognised by its address and left out when there is no
    // break.
    for (const auto& [axis, scale] : {std::pair{&lower, &near}, std::pair{&upper, &far}}) {
      if (scale == &far && !broken) break;
      if (horizontal) {
        bottomAxis(svg, *axis, *scale, top, bottom, "");
      } else {
        leftAxis(svg, *axis, *scale, left, right, 12, "");
      }
    }
    // The title is centred over the whole axis, both parts and the gap, not over either part.
    const double from = near.from, to = broken ? far.to : near.to;
    // The axis line runs to the plot's corners, past the points' margin.
    if (horizontal) {
      svg.text(titleAt((from + to) / 2, title), bottom + 34, title, "middle", "axis-title");
      svg.line(left, bottom, from, bottom, kAxis);
      svg.line(to, bottom, right, bottom, kAxis);
    } else {
      svg.text(12, (from + to) / 2, title, "middle", "axis-title", -90.0);
      // On a vertical axis from is the lower end, so these two pieces reach down to the bottom
      // corner and up to the top one.
      svg.line(left, bottom, left, from, kAxis);
      svg.line(left, to, left, top, kAxis);
    }
    if (!broken) return;
    // The gap: the grid stops, and two slashes cut the axis line.
    const double a = near.to, b = far.from;
    if (horizontal) {
      svg.rect(std::min(a, b) + 1, top, std::fabs(b - a) - 2, bottom - top, "#ffffff", "break");
      for (const double at : {a, b}) svg.line(at - 4, bottom + 5, at + 4, bottom - 5, kAxis, 1.2);
    } else {
      svg.rect(left, std::min(a, b) + 1, right - left, std::fabs(b - a) - 2, "#ffffff", "break");
      for (const double at : {a, b}) svg.line(left - 5, at + 4, left + 5, at - 4, kAxis, 1.2);
    }
  }
};

// The axis of these values over from..to (pixels, either way round).
BrokenAxis brokenAxis(const std::vector<double>& values, double from, double to, bool horizontal) {
  // The values decide whether the axis breaks (axisBreak); the result is then checked against the
  // rounded lower axis, and a plain axis is the fallback.
  double lo, hi;
  range(values, lo, hi);
  // Vertical axes run from a larger pixel to a smaller one, so the length needs its absolute
  // value.
  const double length = std::fabs(to - from);
  BrokenAxis axis;
  axis.horizontal = horizontal;
  const AxisBreak cut = axisBreak(values);
  if (cut.broken) {
    // The bulk takes three quarters of the length, the far values the last
    // sixth, the break what is between.
    axis.lower = niceAxis(lo, cut.below, tickCount(lo, cut.below, length * 0.76, horizontal));
    // The far band starts just below its lowest value, at no tick of its
    // own; its ticks are those of a short axis over the far values.
    axis.upper = niceAxis(cut.above, hi, 2);
    // With a lower axis ending at 5, far values from 40 and an upper end of 60, the band starts at
    // 40 - 0.05 * 20 = 39. The max keeps it from reaching back into the lower axis.
    axis.upper.lo = std::max(axis.lower.hi, cut.above - 0.05 * (axis.upper.hi - cut.above));
    // Ticks below the new start would be drawn inside the gap or in the near part.
    std::erase_if(axis.upper.ticks, [&](double t) { return t < axis.upper.lo; });
    // The lower axis may end beyond the bulk's highest value. If it reaches the lowest far value,
    // the two parts would overlap, and the break is given up.
    axis.broken = cut.above > axis.lower.hi;
  }
  // The lower axis may have been made for the bulk alone, so it is made anew over the full range
  // and length.
  if (!axis.broken) {
    axis.lower = niceAxis(lo, hi, tickCount(lo, hi, length, horizontal));
    axis.near = {axis.lower.lo, axis.lower.hi, from, to};
    return axis;
  }
  // From pixel 0 to 100, the near part takes 0..76, the gap 76..84 and the far part 84..100. The
  // 0.76 must agree with the share given to tickCount above.
  const double split = from + (to - from) * 0.76, resume = from + (to - from) * 0.84;
  axis.near = {axis.lower.lo, axis.lower.hi, from, split};
  axis.far = {axis.upper.lo, axis.upper.hi, resume, to};
  return axis;
}

}  // namespace

namespace {

// Bars first to last of the chart, on the scale and with the name column of
// all of them; the legend goes with the last piece.
std::string barsPiece(const BarChart& chart, std::size_t first, std::size_t last,
                      const std::string& title) {
  // Measured over all bars, not just first to last, as is the range further down: the pieces of
  // one chart then line up and can be compared.
  double names = 0.0;
  for (const Bar& bar : chart.bars) names = std::max(names, textWidth(bar.label));
  const double nameWidth = std::min(names, kMaxNameWidth);
  const double left = nameWidth + 14;
  const double right = kChartWidth - 24;
  // A tall piece has its scale above its first bar too, in view where the
  // piece starts.
  const bool long_ = last - first > 30;
  const double top = long_ ? 26 : 8;
  // An empty chart still gets the height of one row, so its axis has a plot to stand under.
  const double bottom = top + kRow * static_cast<double>(std::max<std::size_t>(1, last - first));
  std::vector<double> values;
  for (const Bar& bar : chart.bars) values.push_back(bar.value);
  // The reference counts in the range, otherwise its line could fall outside the plot.
  if (chart.reference) values.push_back(chart.reference->value);
  double lo, hi;
  range(values, lo, hi);
  const Axis axis = niceAxis(lo, hi, tickCount(lo, hi, right - left, true));
  const Scale x{axis.lo, axis.hi, left, right};
  // A legend needs something to explain: marked bars with a text for them, or a reference line.
  // For an empty chart last is 0, the number of bars, and the test still holds.
  const bool legend = last == chart.bars.size() &&
                      ((anyMarked(chart.bars) && !chart.markedLegend.empty()) || chart.reference);
  // 44 px hold the tick labels and the title, 22 more the single legend line, whose baseline is 60
  // px below the plot.
  const double height = bottom + 44 + (legend ? 22 : 0);
  Svg svg(kChartWidth, height, title);
  bottomAxis(svg, axis, x, top, bottom, chart.valueAxis);
  if (long_) {
    for (const double t : axis.ticks) {
      svg.line(x.at(t), top - 4, x.at(t), top, kAxis);
      svg.text(x.at(t), top - 8, tickText(t), "middle", "tick");
    }
    svg.line(x.from, top, x.to, top, kAxis);
  }
  // Bars grow from the pixel of 0, to the right for positive values and to the left for negative
  // ones.
  const double zero = x.at(std::clamp(0.0, axis.lo, axis.hi));
  for (std::size_t i = first; i < last; ++i) {
    const Bar& bar = chart.bars[i];
    const double y = top + kRow * static_cast<double>(i - first);
    // The name is drawn shortened, but the full label is passed along as well.
    svg.text(left - 6, y + kRow / 2 + 4, fitted(bar.label, nameWidth), "end", "name", 0.0,
             kFontSize, bar.label);
    // A bar of no width keeps the row's place and tooltip, and the words make clear that the value
    // is missing, not 0.
    if (!std::isfinite(bar.value)) {
      svg.rect(zero, y + 2.5, 0, kRow - 5, kGrey, "bar", bar.label + ": no score");
      svg.text(zero + 4, y + kRow / 2 + 4, "no score", "start", "note", 0.0, 10.0);
      continue;
    }
    const double end = x.at(bar.value);
    // The rectangle needs its left edge and a positive width: with zero at 200 and a value ending
    // at 150, it starts at 150 and is 50 wide.
    svg.rect(std::min(zero, end), y + 2.5, std::fabs(end - zero), kRow - 5,
             bar.marked ? kVermillion : kBlue, "bar", valueTooltip(bar));
  }
  // Drawn after the bars so that the line stays visible across them.
  if (chart.reference) {
    const double rx = x.at(chart.reference->value);
    svg.line(rx, top, rx, bottom, kVermillion, 1.5, "5,3", "ref");
  }
  if (legend) {
    Legend entries{svg, left, bottom + 60, left};
    if (anyMarked(chart.bars) && !chart.markedLegend.empty()) {
      entries.entry(chart.markedLegend, kVermillion, false);
    }
    if (chart.reference) entries.entry(chart.reference->label, kVermillion, true);
  }
  return svg.str();
}

}  // namespace

std::string horizontalBars(const BarChart& chart) {
  // A long chart is drawn in pieces of at most kPieceRows bars, each with
  // its scale and short enough for a printed page, so that it prints whole
  // (a chart is not split across pages by the browser) and is seen whole
  // on the screen.
  const std::size_t n = chart.bars.size();
  if (n <= kPieceRows) return barsPiece(chart, 0, n, chart.title);
  std::string pieces;
  // 120 bars give pieces 1 to 50, 51 to 100 and 101 to 120. Each is an SVG of its own, and they
  // are returned one after the other in one string.
  for (std::size_t first = 0; first < n; first += kPieceRows) {
    const std::size_t last = std::min(n, first + kPieceRows);
    pieces += barsPiece(chart, first, last,
                        chart.title + ", " + std::to_string(first + 1) + " to " +
                            std::to_string(last) + " of " + std::to_string(n));
  }
  return pieces;
}

std::string rankIntervals(const IntervalChart& chart) {
  double names = 0.0;
  for (const RankInterval& row : chart.rows) names = std::max(names, textWidth(row.label));
  const double nameWidth = std::min(names, kMaxNameWidth);
  const double left = nameWidth + 14;
  const double right = kChartWidth - 24;
  // Two panels side by side: the ranks (two thirds) and the shares.
  const double split = left + (right - left) * 0.62;
  const double top = 8;
  const double bottom =
      top + kRow * static_cast<double>(std::max<std::size_t>(1, chart.rows.size()));
  // Starts at 1, the best rank, so a chart without rows still has an end for its axis.
  double highest = 1.0;
  for (const RankInterval& row : chart.rows) highest = std::max(highest, row.high);
  const Axis ranks = niceAxis(1.0, highest, tickCount(1.0, highest, split - 20 - left, true), 1.0);
  const Scale x{ranks.lo, ranks.hi, left, split - 20};
  // The shares run over the fixed range 0 to 1, not over the data, so bar lengths mean the same in
  // each such chart.
  const Axis shares = niceAxis(0.0, 1.0, tickCount(0.0, 1.0, right - split, true));
  const Scale s{shares.lo, shares.hi, split, right};
  Svg svg(kChartWidth, bottom + 44, chart.title);
  bottomAxis(svg, ranks, x, top, bottom, chart.rankAxis);
  bottomAxis(svg, shares, s, top, bottom, chart.shareAxis);
  for (std::size_t i = 0; i < chart.rows.size(); ++i) {
    const RankInterval& row = chart.rows[i];
    // Here y is the middle of the row, where the interval lies, unlike in barsPiece, where it is
    // the top.
    const double y = top + kRow * static_cast<double>(i) + kRow / 2;
    svg.text(left - 6, y + 4, fitted(row.label, nameWidth), "end", "name", 0.0, kFontSize,
             row.label);
    // The median's circle goes over the line. When low and high are equal the line has no length
    // and the circle alone shows the rank.
    svg.line(x.at(row.low), y, x.at(row.high), y, kBlue, 2.0);
    svg.circle(x.at(row.median), y, 3.5, kBlue, "point", row.tooltip);
    svg.rect(s.at(0.0), y - kRow / 2 + 2.5, s.at(row.share) - s.at(0.0), kRow - 5, kBlue, "bar",
             row.tooltip);
  }
  return svg.str();
}

std::string verticalBars(const BarChart& chart, const std::string& categoryAxis) {
  // At least 1, because the width of a slot is divided by it.
  const std::size_t n = std::max<std::size_t>(1, chart.bars.size());
  std::vector<double> values;
  for (const Bar& bar : chart.bars) values.push_back(bar.value);
  if (chart.reference) values.push_back(chart.reference->value);
  double lo, hi;
  range(values, lo, hi);
  const double top = 14;
  const double plotHeight = 220;
  const Axis axis = niceAxis(lo, hi, tickCount(lo, hi, plotHeight, false));
  const double left = widestTick(axis) + 34;
  const double right = kChartWidth - 16;
  const double slot = (right - left) / static_cast<double>(n);
  // Every label rotated and at least a line apart: thinned where the slots
  // are narrower.
  const std::size_t every = static_cast<std::size_t>(std::ceil((kFontSize + 3) / slot));
  double names = 0.0;
  for (const Bar& bar : chart.bars) names = std::max(names, textWidth(bar.label));
  names = std::min(names, 120.0);
  const double bottom = top + plotHeight;
  const bool legend = (anyMarked(chart.bars) && !chart.markedLegend.empty()) || chart.reference;
  // From the plot down: a gap of 12, the rotated names at their capped length, the category title,
  // and the legend if there is one.
  const double height = bottom + 12 + names + 26 + (legend ? 22 : 0);
  Svg svg(kChartWidth, height, chart.title);
  // From bottom to top, because pixel rows count downwards while values grow upwards.
  const Scale y{axis.lo, axis.hi, bottom, top};
  leftAxis(svg, axis, y, left, right, 12, chart.valueAxis);
  svg.line(left, bottom, right, bottom, kAxis);
  const double zero = y.at(std::clamp(0.0, axis.lo, axis.hi));
  for (std::size_t i = 0; i < chart.bars.size(); ++i) {
    const Bar& bar = chart.bars[i];
    const double cx = left + slot * (static_cast<double>(i) + 0.5);
    // With very many bars the slots become narrower than a pixel; the minimum keeps each bar
    // visible, though neighbours may then touch.
    const double width = std::max(1.0, slot * 0.7);
    if (std::isfinite(bar.value)) {
      const double end = y.at(bar.value);
      svg.rect(cx - width / 2, std::min(zero, end), width, std::fabs(end - zero),
               bar.marked ? kVermillion : kBlue, "bar", valueTooltip(bar));
    } else {
      // A flat bar on the baseline carries the "no score" tooltip; there is no room for the words
      // in a narrow slot.
      svg.rect(cx - width / 2, zero, width, 0, kGrey, "bar", bar.label + ": no score");
    }
    if (i % every == 0) {
      // Rotated by -90 degrees and anchored at its end, a name hangs down from the axis with its
      // last letter at the top.
      svg.text(cx + 4, bottom + 8, fitted(bar.label, names), "end", "name", -90.0, kFontSize,
               bar.label);
    }
  }
  svg.text((left + right) / 2, bottom + 12 + names + 18, categoryAxis, "middle", "axis-title");
  if (chart.reference) {
    const double ry = y.at(chart.reference->value);
    svg.line(left, ry, right, ry, kVermillion, 1.5, "5,3", "ref");
  }
  if (legend) {
    Legend entries{svg, left, bottom + 12 + names + 40, left};
    if (anyMarked(chart.bars) && !chart.markedLegend.empty()) {
      entries.entry(chart.markedLegend, kVermillion, false);
    }
    if (chart.reference) entries.entry(chart.reference->label, kVermillion, true);
  }
  return svg.str();
}

std::string lineChart(const LineChart& chart) {
  // The x range 0..1 serves a chart without points. Otherwise x follows its data and need not
  // include 0, while y includes it through range.
  double xlo = 0, xhi = 1, ylo, yhi;
  if (!chart.x.empty()) {
    xlo = *std::min_element(chart.x.begin(), chart.x.end());
    xhi = *std::max_element(chart.x.begin(), chart.x.end());
  }
  range(chart.y, ylo, yhi);
  const double top = 14;
  const double plotHeight = 220;
  const Axis yAxis = niceAxis(ylo, yhi, tickCount(ylo, yhi, plotHeight, false));
  const double left = widestTick(yAxis) + 34;
  const double right = kChartWidth - 20;
  const Axis xAxis =
      niceAxis(xlo, xhi, tickCount(xlo, xhi, right - left, true), chart.wholeX ? 1.0 : 0.0);
  const double bottom = top + plotHeight;
  Svg svg(kChartWidth, bottom + 46, chart.title);
  // The points keep clear of the axes' labels.
  const Scale x{xAxis.lo, xAxis.hi, left + 12, right - 12};
  const Scale y{yAxis.lo, yAxis.hi, bottom, top};
  leftAxis(svg, yAxis, y, left, right, 12, chart.yAxis);
  bottomAxis(svg, xAxis, x, top, bottom, chart.xAxis);
  // The x axis starts 12 px inside the plot, so this closes the corner to the y axis.
  svg.line(left, bottom, left + 12, bottom, kAxis);
  std::vector<double> px, py;
  for (std::size_t i = 0; i < chart.x.size() && i < chart.y.size(); ++i) {
    // Missing values leave no gap: the line joins their neighbours directly. Only y is tested, so
    // x is taken to be finite.
    if (!std::isfinite(chart.y[i])) continue;
    px.push_back(x.at(chart.x[i]));
    py.push_back(y.at(chart.y[i]));
  }
  svg.polyline(px, py, kBlue, 2.0);
  // Counts the points kept, because px and py have no entries for the skipped ones: if y[1] is
  // missing, data index 2 is drawn point 1. Both loops must skip by the same test.
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < chart.x.size() && i < chart.y.size(); ++i) {
    if (!std::isfinite(chart.y[i])) continue;
    // Smaller dots beyond 40 points, so that they don't merge into a band. A missing tooltip
    // becomes an empty one.
    svg.circle(px[drawn], py[drawn], chart.x.size() > 40 ? 1.5 : 3, kBlue, "step",
               i < chart.tooltips.size() ? chart.tooltips[i] : "");
    ++drawn;
  }
  return svg.str();
}

std::string scatter(const ScatterChart& chart) {
  std::vector<double> xs, ys;
  for (const Point& p : chart.points) {
    xs.push_back(p.x);
    ys.push_back(p.y);
  }
  const double top = 14;
  const double plotHeight = 320;
  // Laid out only to learn how wide the tick labels are; the left margin depends on that.
  const BrokenAxis probe = brokenAxis(ys, 0.0, plotHeight, false);
  const double left = std::max(widestTick(probe.lower), widestTick(probe.upper)) + 34;
  const double right = kChartWidth - 20;
  const double bottom = top + plotHeight;
  // The points keep 6 px inside the frame, so that none crosses it.
  const BrokenAxis yAxis = brokenAxis(ys, bottom - 6, top + 6, false);
  const BrokenAxis xAxis = brokenAxis(xs, left + 6, right - 6, true);
  const bool legend =
      !chart.markedLegend.empty() && std::any_of(chart.points.begin(), chart.points.end(),
                                                 [](const Point& p) { return p.marked; });
  std::vector<std::string> notes;
  // One sentence for each broken axis, naming the last value on the main scale, so that distances
  // across the gap are not misread.
  for (const BrokenAxis* axis : {&xAxis, &yAxis}) {
    if (!axis->broken) continue;
    notes.push_back(std::string(axis == &xAxis ? "The x" : "The y") + " axis is broken after " +
                    tickText(axis->lower.hi) +
                    ": the genes past the break are not to scale with the rest.");
  }
  const double legendY = bottom + 62;
  const double notesY = legendY + (legend ? 22 : 0);
  // Without legend and notes the chart ends 54 px below the plot; with a legend and two notes, 112
  // px.
  Svg svg(kChartWidth, notesY - 16 + 18 * static_cast<double>(notes.size()) + 8, chart.title);
  svg.rect(left, top, right - left, bottom - top, "none", "plot-area");
  yAxis.draw(svg, left, right, top, bottom, chart.yAxis);
  xAxis.draw(svg, left, right, top, bottom, chart.xAxis);

  std::vector<Box> marks;
  for (const Point& p : chart.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    // A box of 8 px around each drawn point, a little more than the circle of radius 3.5. Points
    // without a label are included, since names should keep off them too.
    marks.push_back({xAxis.at(p.x) - 4, yAxis.at(p.y) - 4, xAxis.at(p.x) + 4, yAxis.at(p.y) + 4});
  }
  // Every name asked for is placed (beside its point, or farther out with
  // a leader line where the points crowd), before the points are drawn so
  // that they stay on top of the leader lines.
  std::vector<LabelRequest> requests;
  // Runs parallel to requests: entry i of both, and box i from placeLabels, belong to the same
  // point. A condition added to one must hold for all.
  std::vector<const Point*> named;
  for (const Point& p : chart.points) {
    if (!p.labelled || !std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    requests.push_back({xAxis.at(p.x), yAxis.at(p.y), textWidth(p.name), kFontSize});
    named.push_back(&p);
  }
  const std::vector<Box> boxes = placeLabels(requests, marks, {left + 2, top, right, bottom - 2});
  // The order is leader lines, points, then names, so a line is covered by its point and a name by
  // neither.
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Leader leader = leaderOf(requests[i], boxes[i]);
    if (leader.drawn)
      svg.line(leader.x0, leader.y0, leader.x1, leader.y1, kGrey, 0.8, "", "leader");
  }
  for (const Point& p : chart.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    char tip[96];
    std::snprintf(tip, sizeof tip, ": %.6g, %.6g", p.x, p.y);
    svg.circle(xAxis.at(p.x), yAxis.at(p.y), 3.5, p.marked ? kVermillion : kBlue, "point",
               p.name + tip);
  }
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    // The baseline sits 2 px above the bottom of the box, which leaves some room for letters that
    // reach below it.
    svg.text(boxes[i].x0, boxes[i].y1 - 2, named[i]->name, "start", "label");
  }
  if (legend) {
    Legend entries{svg, left, legendY, left};
    entries.entry(chart.markedLegend, kVermillion, false);
  }
  for (std::size_t i = 0; i < notes.size(); ++i) {
    svg.text(left, notesY + 18 * static_cast<double>(i), fitted(notes[i], kChartWidth - left - 4),
             "start", "note", 0.0, 11.0);
  }
  return svg.str();
}

std::string groupedBars(const GroupedBars& chart) {
  const std::size_t rows = chart.categories.size();
  // At least 1, as the bars' height is divided by it.
  const std::size_t series = std::max<std::size_t>(1, chart.series.size());
  // 6 px for each series and 6 to spare, but not less than an ordinary row: one series gives 16,
  // four give 30 with bars of (30 - 4) / 4 = 6.5 px.
  const double rowHeight = std::max(kRow, 6.0 * static_cast<double>(series) + 6);
  double names = 0.0;
  for (const std::string& c : chart.categories) names = std::max(names, textWidth(c));
  const double nameWidth = std::min(names, kMaxNameWidth);
  const double left = nameWidth + 14;
  const double right = kChartWidth - 24;
  const double top = 8;
  const double bottom = top + rowHeight * static_cast<double>(std::max<std::size_t>(1, rows));
  double lo, hi;
  range(chart.values, lo, hi);
  const Axis axis = niceAxis(lo, hi, tickCount(lo, hi, right - left, true));
  const Scale x{axis.lo, axis.hi, left, right};
  // Reserves two legend lines, at 60 and 78 px below the plot; more series than fit on two would
  // need more height.
  Svg svg(kChartWidth, bottom + 44 + 22 * 2, chart.title);
  bottomAxis(svg, axis, x, top, bottom, chart.valueAxis);
  const double zero = x.at(std::clamp(0.0, axis.lo, axis.hi));
  svg.line(zero, top, zero, bottom, kAxis);
  const double barHeight = (rowHeight - 4) / static_cast<double>(series);
  for (std::size_t r = 0; r < rows; ++r) {
    const double y = top + rowHeight * static_cast<double>(r);
    svg.text(left - 6, y + rowHeight / 2 + 4, fitted(chart.categories[r], nameWidth), "end", "name",
             0.0, kFontSize, chart.categories[r]);
    for (std::size_t s = 0; s < chart.series.size(); ++s) {
      // Values lie category by category, so there must be categories times series of them: with 3
      // series, category 2 and series 1 are at 2 * 3 + 1 = 7.
      const double v = chart.values[r * chart.series.size() + s];
      // The slot stays empty instead of moving the other bars up, so a series keeps its position
      // in each category.
      if (!std::isfinite(v)) continue;
      const double end = x.at(v);
      char tip[64];
      std::snprintf(tip, sizeof tip, ": %.6g", v);
      svg.rect(std::min(zero, end), y + 2 + barHeight * static_cast<double>(s),
               std::fabs(end - zero), barHeight - 1, kSeriesColours[s % 7], "group-bar",
               chart.categories[r] + ", " + chart.series[s] + tip);
    }
  }
  Legend entries{svg, left, bottom + 60, left};
  // Uses the same colour index as the bars above; the two must change together.
  for (std::size_t s = 0; s < chart.series.size(); ++s) {
    entries.entry(chart.series[s], kSeriesColours[s % 7], false);
  }
  return svg.str();
}

std::string heatMap(const HeatMap& chart) {
  const std::size_t n = chart.labels.size();
  double names = 0.0;
  for (const std::string& label : chart.labels) names = std::max(names, textWidth(label));
  // Column labels stand horizontally over their cells, so a cell must be as wide as the longest of
  // them, and at least 56 px for the number.
  const double cell = std::max(56.0, names + 10);
  const double left = names + 12;
  const double top = 22;
  const double size = cell * static_cast<double>(n);
  Svg svg(std::min(kChartWidth, left + size + 20), top + size + 40, chart.title);
  for (std::size_t c = 0; c < n; ++c) {
    svg.text(left + cell * (static_cast<double>(c) + 0.5), top - 8, chart.labels[c], "middle",
             "name");
  }
  for (std::size_t r = 0; r < n; ++r) {
    svg.text(left - 6, top + cell * (static_cast<double>(r) + 0.5) + 4, chart.labels[r], "end",
             "name");
    for (std::size_t c = 0; c < n; ++c) {
      const double v = chart.values[r * n + c];
      // Blue for agreement, vermillion for disagreement, white at 0.
      const double t = std::isfinite(v) ? std::clamp(std::fabs(v), 0.0, 1.0) : 0.0;
      const int base[3] = {v >= 0 ? 0x00 : 0xD5, v >= 0 ? 0x72 : 0x5E, v >= 0 ? 0xB2 : 0x00};
      char colour[8];
      // Each channel moves from 255 towards the base colour by t: 0.5 gives 127, 184 and 216, or
      // "#7fb8d8". Since t stays within 0..1, each channel takes two digits and the text just
      // fills the 8 bytes.
      std::snprintf(
          colour, sizeof colour, "#%02x%02x%02x", static_cast<int>(255 - (255 - base[0]) * t),
          static_cast<int>(255 - (255 - base[1]) * t), static_cast<int>(255 - (255 - base[2]) * t));
      char value[16];
      std::snprintf(value, sizeof value, "%.2f", v);
      const double x = left + cell * static_cast<double>(c);
      const double y = top + cell * static_cast<double>(r);
      // 2 px short of the cell on each side leaves white lines between the squares.
      svg.rect(x, y, cell - 2, cell - 2, std::isfinite(v) ? colour : "#ffffff", "cell",
               chart.labels[r] + " / " + chart.labels[c] + ": " + value);
      // Beyond 0.6 the background is dark enough for light text: -0.7 gets it, 0.5 does not.
      svg.text(x + cell / 2 - 1, y + cell / 2 + 3, std::isfinite(v) ? value : "n/a", "middle",
               t > 0.6 ? "value light" : "value");
    }
  }
  svg.text(left + size / 2, top + size + 26, chart.scaleLabel, "middle", "axis-title");
  return svg.str();
}

}  // namespace normscan::report
