// The report of a run of the commands for people: one self-contained HTML
// page with the run's facts, each measure's chart and table, and the best
// combinations.
#pragma once

#include <string>
#include <vector>

#include "app/ranked.hpp"
#include "cli/commands.hpp"
#include "table/delimited.hpp"
#include "table/groups.hpp"

namespace normscan {

struct StudyReport {
  const CommandOptions& options;
  const DelimitedTable& input;
  const SampleGroups& groups;        // NormFinder's; empty otherwise
  const SingleAnalyses& analyses;    // the measure's single-gene analyses
  std::vector<ReportedRow> singles;  // every gene, best first
  const std::vector<SizeResult>& sizes;
  int threads = 1;
};

std::string studyReportHtml(const StudyReport& report);

}  // namespace normscan
