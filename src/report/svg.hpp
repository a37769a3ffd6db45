// A small SVG writer for the report's charts: shapes and text in pixels,
// axes with ticks at sensible steps, and the width of a label estimated
// before it is placed, so that charts are laid out without overlaps and
// need no script to be seen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace normscan::report {

// The colour-blind-safe palette of Okabe and Ito.
inline constexpr const char* kBlue = "#0072B2";
inline constexpr const char* kOrange = "#E69F00";
inline constexpr const char* kGreen = "#009E73";
inline constexpr const char* kVermillion = "#D55E00";
inline constexpr const char* kPink = "#CC79A7";
inline constexpr const char* kSky = "#56B4E9";
inline constexpr const char* kGrey = "#777777";

inline constexpr double kFontSize = 12.0;

// The width in pixels a label takes at a font size: 0.6 em a character
// (sans-serif digits and lower-case letters are narrower; this errs on the
// wide side, so labels placed by it do not touch).
double textWidth(std::string_view text, double fontSize = kFontSize);

// Text with the characters XML gives a meaning escaped; bytes that are no
// UTF-8 and control characters other than tab and line breaks become U+FFFD.
std::string escaped(std::string_view text);

// A number as the report prints it on an axis: at most 4 significant
// digits, no trailing zeros.
std::string tickText(double value);

// Tick positions between lo and hi at a step of 1, 2 or 5 times a power of
// ten (at least minStep), about `count` of them; the axis is widened to
// whole steps.
struct Axis {
  double lo = 0.0;
  double hi = 1.0;
  std::vector<double> ticks;
};
Axis niceAxis(double lo, double hi, int count, double minStep = 0.0);

class Svg {
 public:
  Svg(double width, double height, std::string_view label);

  // Every shape may carry a class (for the report's tests and styles) and a
  // tooltip (an SVG title: the full name, the exact value).
  void rect(double x, double y, double w, double h, std::string_view fill,
            std::string_view cssClass = "", std::string_view tooltip = "");
  void line(double x1, double y1, double x2, double y2, std::string_view stroke, double width = 1.0,
            std::string_view dash = "", std::string_view cssClass = "");
  void circle(double x, double y, double r, std::string_view fill, std::string_view cssClass = "",
              std::string_view tooltip = "");
  void polyline(const std::vector<double>& xs, const std::vector<double>& ys,
                std::string_view stroke, double width = 1.5);
  // anchor: "start", "middle" or "end"; rotate: degrees about (x, y).
  void text(double x, double y, std::string_view content, std::string_view anchor,
            std::string_view cssClass, double rotate = 0.0, double fontSize = kFontSize,
            std::string_view tooltip = "");

  std::string str() const;

 private:
  double width_;
  double height_;
  std::string label_;
  std::string body_;
};

}  // namespace normscan::report
