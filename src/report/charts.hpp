// The report's charts, each returned as one inline SVG element. Every
// chart has a title for screen readers, axes with ticks at sensible steps
// and a titled axis (with its unit), and lays its labels out so that none
// overlaps another. Data marks carry classes that the report's browser test
// counts: "bar", "point", "cell"; labels: "name", "tick", "label",
// "axis-title", "legend".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace normscan::report {

// The width every chart is drawn at: an A4 page's text width at 96 dpi.
inline constexpr double kChartWidth = 680.0;

struct Bar {
  std::string label;
  double value = 0.0;  // NaN: drawn as "no score"
  bool marked = false;
  std::string tooltip;  // the exact value and anything else worth a hover
};

struct ReferenceLine {
  double value = 0.0;
  std::string label;  // for the legend, e.g. "cut-off 0.15"
};

struct BarChart {
  std::string title;
  std::string valueAxis;  // e.g. "stability value (lower is more stable)"
  std::vector<Bar> bars;  // in display order
  std::optional<ReferenceLine> reference;
  std::string markedLegend;  // what a marked bar means, when any is
};

// One row per bar, the names on the left: readable for hundreds of genes
// (the chart grows in height).
std::string horizontalBars(const BarChart& chart);

// One column per bar, the names below (rotated, and thinned where they
// would not fit); categoryAxis titles them.
std::string verticalBars(const BarChart& chart, const std::string& categoryAxis);

struct LineChart {
  std::string title;
  std::string xAxis;
  std::string yAxis;
  std::vector<double> x;
  std::vector<double> y;
  std::vector<std::string> tooltips;  // per point
  bool wholeX = false;                // x takes whole numbers only (a count)
};

std::string lineChart(const LineChart& chart);

struct Point {
  double x = 0.0;
  double y = 0.0;
  std::string name;
  bool labelled = false;  // print its name beside it (where there is room)
  bool marked = false;
};

struct ScatterChart {
  std::string title;
  std::string xAxis;
  std::string yAxis;
  std::vector<Point> points;
  std::string markedLegend;
};

std::string scatter(const ScatterChart& chart);

// How the best genes or combinations rank over resamples: per row its rank
// interval (a line from low to high, a point at the median) beside a bar of
// its share of resamples among the N best.
struct RankInterval {
  std::string label;
  double low = 1.0, median = 1.0, high = 1.0;
  double share = 0.0;  // 0 .. 1
  std::string tooltip;
};

struct IntervalChart {
  std::string title;
  std::string rankAxis;
  std::string shareAxis;
  std::vector<RankInterval> rows;  // in display order
};

std::string rankIntervals(const IntervalChart& chart);

struct GroupedBars {
  std::string title;
  std::string valueAxis;
  std::vector<std::string> categories;  // rows (genes)
  std::vector<std::string> series;      // bars per row (groups), in the palette's order
  std::vector<double> values;           // categories x series
};

std::string groupedBars(const GroupedBars& chart);

struct HeatMap {
  std::string title;
  std::vector<std::string> labels;  // rows and columns
  std::vector<double> values;       // labels x labels, in [-1, 1]
  std::string scaleLabel;           // e.g. "Spearman rho"
};

std::string heatMap(const HeatMap& chart);

}  // namespace normscan::report
