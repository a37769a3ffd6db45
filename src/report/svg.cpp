/*
 * Builds an SVG picture as text: each drawing call on an Svg formats its numbers with px and
 * appends one finished element to body_, and str wraps what has gathered there in the root
 * element. Elements keep the order of the calls, so a later shape paints over an earlier one. The
 * free functions hold no state and serve the layout before anything is drawn: textWidth estimates
 * the room for a label, niceAxis picks range and ticks, tickText words them.
 */
#include "report/svg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "results/utf8.hpp"

namespace normscan::report {

namespace {

std::string px(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string s = text;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

// The leading space belongs to the result, so callers can append it straight after the previous
// attribute.
std::string attributes(std::string_view cssClass) {
  return cssClass.empty() ? std::string() : " class=\"" + escaped(cssClass) + "\"";
}

std::string titled(std::string_view tooltip) {
  return tooltip.empty() ? std::string() : "<title>" + escaped(tooltip) + "</title>";
}

}  // namespace

// Adds up one width per character, then scales: "mil" at 12 is (1.0 + 0.32 + 0.32) * 12 = 19.68.
double textWidth(std::string_view text, double fontSize) {
  // Advance widths in em of DejaVu Sans (the report's first font), rounded
  // up by class; Helvetica and Arial are narrower.
  double em = 0.0;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Only the lead byte counts, so a multi-byte character adds 1.0 em once, whatever its length.
    if ((u & 0xC0) == 0x80) continue;  // a UTF-8 continuation byte
    if (c == 'i' || c == 'j' || c == 'l' || c == '.' || c == ',' || c == ':' || c == ';' ||
        c == '\'' || c == '|' || c == '!') {
      em += 0.32;
    } else if (c == ' ' || c == '-' || c == '(' || c == ')' || c == 'f' || c == 't' || c == 'r') {
      em += 0.42;
    } else if (c == 'm' || c == 'w' || c == 'M' || c == 'W' || c == '%' || u >= 0x80) {
      em += 1.0;
    } else if (c >= 'A' && c <= 'Z') {
      em += 0.78;
    } else {
      em += 0.65;
    }
  }
  return em * fontSize;
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t length = utf8SequenceAt(text, i);
    if (length == 0 ||
        (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      // Neither a byte that is no UTF-8 nor a control character XML forbids
      // may stand in the page.
      out += kReplacementCharacter;
      // Moves on a single byte, so decoding resumes at the very next one and each rejected byte
      // leaves its own mark.
      ++i;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // Needed because results also stand inside double-quoted attributes, such as class and
      // aria-label.
      case '"':
        out += "&quot;";
        break;
      default:
        out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

std::string tickText(double value) {
  // Rounding residue near zero would otherwise print as something like 2.776e-17.
  if (std::fabs(value) < 1e-12) return "0";
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// For 0 to 37 with count 5, raw is 7.4 and power 1, so step becomes 10 and the ticks run 0, 10,
// 20, 30, 40.
Axis niceAxis(double lo, double hi, int count, double minStep) {
  Axis axis;
  // One non-finite bound discards both; the empty range then widens to 0 to 1 below.
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = 0.0;
  if (hi < lo) std::swap(lo, hi);
  if (hi - lo < 1e-12) {
    // One value: a range around it (from 0 when it is 0).
    const double pad = std::fabs(hi) > 0 ? std::fabs(hi) * 0.1 : 1.0;
    if (lo != 0.0) lo -= pad;
    hi += pad;
  }
  const double raw = (hi - lo) / std::max(1, count);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    step = factor * power;
    if (step >= raw) break;
  }
  // Comes before the rounding of the ends, so they are multiples of the final step.
  step = std::max(step, minStep);
  // The 1e-9 absorbs division error: 0.3 / 0.1 comes out just under 3, and a bare floor would add
  // a needless step.
  axis.lo = std::floor(lo / step + 1e-9) * step;
  axis.hi = std::ceil(hi / step - 1e-9) * step;
  // Repeated addition drifts, so the slack keeps the last tick from being lost.
  for (double t = axis.lo; t <= axis.hi + step * 1e-6; t += step) {
    axis.ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
  }
  return axis;
}

Svg::Svg(double width, double height, std::string_view label)
    : width_(width), height_(height), label_(label) {}

void Svg::rect(double x, double y, double w, double h, std::string_view fill,
               std::string_view cssClass, std::string_view tooltip) {
  // Negative sizes, which SVG does not allow, are drawn as 0. A tooltip must be a child element,
  // so the tag closes itself only without one.
  body_ += "<rect x=\"" + px(x) + "\" y=\"" + px(y) + "\" width=\"" + px(std::max(0.0, w)) +
           "\" height=\"" + px(std::max(0.0, h)) + "\" fill=\"" + std::string(fill) + "\"" +
           attributes(cssClass) + (tooltip.empty() ? "/>" : ">" + titled(tooltip) + "</rect>");
}

void Svg::line(double x1, double y1, double x2, double y2, std::string_view stroke, double width,
               std::string_view dash, std::string_view cssClass) {
  body_ += "<line x1=\"" + px(x1) + "\" y1=\"" + px(y1) + "\" x2=\"" + px(x2) + "\" y2=\"" +
           px(y2) + "\" stroke=\"" + std::string(stroke) + "\" stroke-width=\"" + px(width) + "\"" +
           (dash.empty() ? std::string() : " stroke-dasharray=\"" + std::string(dash) + "\"") +
           attributes(cssClass) + "/>";
}

void Svg::circle(double x, double y, double r, std::string_view fill, std::string_view cssClass,
                 std::string_view tooltip) {
  body_ += "<circle cx=\"" + px(x) + "\" cy=\"" + px(y) + "\" r=\"" + px(r) + "\" fill=\"" +
           std::string(fill) + "\"" + attributes(cssClass) +
           (tooltip.empty() ? "/>" : ">" + titled(tooltip) + "</circle>");
}

void Svg::polyline(const std::vector<double>& xs, const std::vector<double>& ys,
                   std::string_view stroke, double width) {
  std::string points;
  // Stops at the shorter vector; surplus coordinates are ignored.
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    if (i > 0) points += ' ';
    points += px(xs[i]) + "," + px(ys[i]);
  }
  body_ += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + std::string(stroke) +
           "\" stroke-width=\"" + px(width) + "\"/>";
}

void Svg::text(double x, double y, std::string_view content, std::string_view anchor,
               std::string_view cssClass, double rotate, double fontSize,
               std::string_view tooltip) {
  // The rotation turns about the anchor point itself, so the label stays attached to (x, y) at any
  // angle.
  body_ += "<text x=\"" + px(x) + "\" y=\"" + px(y) + "\" text-anchor=\"" + std::string(anchor) +
           "\" font-size=\"" + px(fontSize) + "\"" +
           (rotate != 0.0 ? " transform=\"rotate(" + px(rotate) + " " + px(x) + " " + px(y) + ")\""
                          : std::string()) +
           attributes(cssClass) + ">" + escaped(content) + titled(tooltip) + "</text>";
}

std::string Svg::str() const {
  // The label is stored raw and escaped here, while body_ is already markup and must not be
  // escaped again. Nothing is changed, so drawing may go on after a call.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + px(width_) + "\" height=\"" +
         px(height_) + "\" viewBox=\"0 0 " + px(width_) + " " + px(height_) +
         "\" role=\"img\" aria-label=\"" + escaped(label_) +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">" + body_ + "</svg>";
}

}  // namespace normscan::report
