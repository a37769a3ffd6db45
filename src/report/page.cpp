/*
 * Builds the HTML document as one growing string. The adding methods append to body_ in the order
 * they are called, so call order is page order, and html() wraps the result in the head, the style
 * sheet and the title. open_ records whether a section tag still awaits its closing tag. Plain
 * text passes through escaped() on its way in, while a chart's SVG is inserted as markup.
 */
#include "report/page.hpp"

#include "report/svg.hpp"

namespace normscan::report {

namespace {

// The class names here have to match those written by the methods below and by the charts' SVG
// text. The print rules undo the height limit of long tables, since paper cannot scroll.
constexpr const char* kStyle = R"(
:root { color-scheme: light; }
body { font-family: "DejaVu Sans", Helvetica, Arial, sans-serif; font-size: 14px;
  color: #222; margin: 24px auto; max-width: 720px; padding: 0 16px; line-height: 1.4; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 18px; margin: 28px 0 8px; border-bottom: 1px solid #ccc; padding-bottom: 4px; }
h3 { font-size: 15px; margin: 18px 0 6px; }
p.lead { color: #555; margin-top: 0; }
dl.facts { display: grid; grid-template-columns: max-content 1fr; gap: 2px 16px; margin: 8px 0; }
dl.facts dt { color: #555; }
dl.facts dd { margin: 0; overflow-wrap: anywhere; }
table.data { border-collapse: collapse; margin: 8px 0 4px; font-size: 13px; }
table.data th, table.data td { padding: 2px 10px 2px 0; text-align: left; vertical-align: top; }
table.data th { border-bottom: 1px solid #999; }
table.data td.number, table.data th.number { text-align: right; font-variant-numeric: tabular-nums; }
table.data tr:nth-child(even) td { background: #f6f6f6; }
.caption { color: #555; font-size: 12px; margin: 2px 0 12px; }
figure.chart { margin: 8px 0 16px; }
figure.chart svg { display: block; break-inside: avoid; }
div.scroll-table { max-height: 480px; overflow-y: auto; display: inline-block; }
div.scroll-table thead th { position: sticky; top: 0; background: #fff; }
svg .tick, svg .name, svg .label, svg .legend, svg .value { fill: #333; }
svg .axis-title { fill: #222; font-weight: bold; }
svg .note { fill: #777; }
svg .value.light { fill: #fff; }
@page { size: A4; margin: 14mm; }
@media print {
  body { margin: 0; max-width: none; padding: 0; font-size: 11pt; }
  div.scroll-table { max-height: none; overflow: visible; }
  figure.chart, table.data tr { break-inside: avoid; }
  h2 { break-after: avoid; }
}
)";

}  // namespace

Page::Page(std::string title) : title_(std::move(title)) {}

// Does nothing when no section is open, so section() can call it before the first one too.
void Page::closeSection() {
  if (open_) body_ += "</section>\n";
  open_ = false;
}

void Page::section(const std::string& id, const std::string& title) {
  closeSection();
  body_ += "<section id=\"" + escaped(id) + "\">\n<h2>" + escaped(title) + "</h2>\n";
  open_ = true;
}

void Page::subheading(const std::string& title) { body_ += "<h3>" + escaped(title) + "</h3>\n"; }

void Page::paragraph(const std::string& text) { body_ += "<p>" + escaped(text) + "</p>\n"; }

void Page::facts(const std::vector<std::pair<std::string, std::string>>& items) {
  body_ += "<dl class=\"facts\">\n";
  for (const auto& [name, value] : items) {
    body_ += "<dt>" + escaped(name) + "</dt><dd>" + escaped(value) + "</dd>\n";
  }
  body_ += "</dl>\n";
}

void Page::table(const TextTable& table, const std::string& caption) {
  // The numeric flags may be shorter than a row; columns beyond them are treated as text and stay
  // left-aligned.
  const auto cellClass = [&](std::size_t c) {
    return c < table.numeric.size() && table.numeric[c] ? " class=\"number\"" : "";
  };
  // A long table scrolls on the screen (its header stays in view) and
  // prints whole.
  const bool tall = table.rows.size() > 30;
  if (tall) body_ += "<div class=\"scroll-table\">";
  body_ += "<table class=\"data\">\n<thead><tr>";
  for (std::size_t c = 0; c < table.header.size(); ++c) {
    body_ += std::string("<th") + cellClass(c) + ">" + escaped(table.header[c]) + "</th>";
  }
  body_ += "</tr></thead>\n<tbody>\n";
  for (const auto& row : table.rows) {
    body_ += "<tr>";
    for (std::size_t c = 0; c < row.size(); ++c) {
      body_ += std::string("<td") + cellClass(c) + ">" + escaped(row[c]) + "</td>";
    }
    body_ += "</tr>\n";
  }
  body_ += "</tbody></table>\n";
  if (tall) body_ += "</div>\n";
  if (!caption.empty()) body_ += "<p class=\"caption\">" + escaped(caption) + "</p>\n";
}

void Page::chart(const std::string& svg, const std::string& caption, const std::string& id) {
  // The SVG must not be escaped, or the browser would show its source as text. It may also be
  // several SVG elements in a row, which then share one figure, caption and id. An empty id leaves
  // the attribute out, as an empty caption does the figcaption.
  body_ += "<figure class=\"chart\"" +
           (id.empty() ? std::string() : " id=\"" + escaped(id) + "\"") +
           "><div class=\"scroll\">" + svg + "</div>";
  if (!caption.empty())
    body_ += "<figcaption class=\"caption\">" + escaped(caption) + "</figcaption>";
  body_ += "</figure>\n";
}

std::string Page::html() const {
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page +=
      "<title>" + escaped(title_) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  page += "<h1>" + escaped(title_) + "</h1>\n";
  page += body_;
  // The closing tag goes into the returned copy and not into body_, so the page is unchanged:
  // html() can be called again, and more content can still be added to the open section.
  if (open_) page += "</section>\n";
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace normscan::report
