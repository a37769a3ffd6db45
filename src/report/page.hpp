// The report's page: one self-contained HTML file with inline SVG and CSS,
// no script and no request of its own, that opens from disk in any browser
// and prints on A4.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "results/text_table.hpp"

namespace normscan::report {

class Page {
 public:
  explicit Page(std::string title);

  // A section with an anchor and a heading; sections do not nest.
  void section(const std::string& id, const std::string& title);
  void subheading(const std::string& title);
  void paragraph(const std::string& text);
  // Name and value pairs, as a definition list.
  void facts(const std::vector<std::pair<std::string, std::string>>& items);
  void table(const TextTable& table, const std::string& caption);
  // A chart (an SVG element) with its caption; tall charts scroll on the
  // screen and print whole.
  void chart(const std::string& svg, const std::string& caption, const std::string& id = "");

  std::string html() const;

 private:
  void closeSection();

  std::string title_;
  std::string body_;
  bool open_ = false;
};

}  // namespace normscan::report
