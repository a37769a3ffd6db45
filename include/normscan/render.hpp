// Public header of libnormscan (installed as <normscan/render.hpp>).
//
// A study's result as the commands show it: the aligned table of a
// terminal, TSV and CSV (one row per gene or combination, with the
// single-gene analyses' columns), JSON (everything), and the HTML report
// (one self-contained page with the plots).
#pragma once

#include <normscan/study.hpp>
#include <string>

namespace normscan {

struct StudyView {
  const Table& table;
  const SampleGroups& groups;  // as the study took them (one group "all" when none)
  const StudyRequest& request;
  const StudyResult& result;
  std::string file;         // the table's file as the user named it
  std::string commandLine;  // how the study was asked for, for the report
};

enum class TextFormat { Table, Tsv, Csv, Json };

std::string resultsText(const StudyView& view, TextFormat format);

// The report; the result must hold every gene ranked (analyseSingles).
std::string reportHtml(const StudyView& view);

}  // namespace normscan
