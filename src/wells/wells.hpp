// Tables of wells: what a qPCR instrument exports, one row per well (or per
// measurement) with its sample, target and Cq, technical replicates as
// separate rows, non-detects written as "Undetermined" or "NaN", controls
// and standards on the same plate, one file per plate. The rows are read
// into a list of wells, which collapses into the genes x samples table the
// wide reader gives: replicate wells to one value, controls left out,
// non-detects by a stated policy. Pure: bytes in, wells or the first error
// out.
#pragma once

#include <normscan/types.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "table/delimited.hpp"

namespace normscan {

// What a well holds on its plate.
enum class WellRole : unsigned char { Sample, NoTemplate, Standard, Control };

struct Well {
  int file = 0;    // index into WellList::files
  int line = 0;    // 1-based
  int sample = 0;  // index into WellList::samples; -1 for controls and standards
  int target = 0;
  double value = 0.0;      // the Cq (or value) read; meaningless when nonDetect
  bool nonDetect = false;  // a non-detect marker, or a Cq at or beyond the cycle count
  WellRole role = WellRole::Sample;
};

struct WellFile {
  std::string name;
  std::string format;  // "long table", "QuantStudio results", "CFX Cq results", "RDML 1.2"
  char separator = '\t';
  int headerLine = 0;
  std::vector<char> targets;  // per target of the list: measured on this plate
};

struct WellList {
  std::vector<WellFile> files;
  std::vector<std::string> samples, targets;  // in order of first appearance
  std::vector<int> targetLine;                // per target: its first line (in its first file)
  std::vector<int> targetFile;                // per target: that file
  std::vector<std::string> sampleGroup;       // per sample: its group label, or empty
  std::vector<int> sampleGroupLine;           // per sample: where the label was read
  std::vector<int> sampleGroupFile;           // and in which file
  std::vector<double> targetEfficiency;       // per target: E an RDML file gives; 0: none
  std::vector<int> targetEfficiencyFile;      // and which file
  std::vector<std::string> targetType;  // per target: an RDML file's type (ref, toi), or empty
  // Every well of a target, in file order: the samples' and, with their
  // role, the controls' and standards' (whose Cq against their quantity is
  // what a target's amplification efficiency would be fitted to).
  std::vector<Well> wells;
  int rows = 0;  // measurement rows read
  int omitted = 0;
  int controls = 0;  // wells of controls and standards
};

struct WellReading {
  char separator = 0;  // 0: from the header line
  int skip = 0;        // lines skipped before anything else
  bool decimalComma = false;
  WellRules rules;
};

// Whether bytes are a long table or run export rather than a wide table: a
// header (after the run header of an export) naming a sample, a target and
// a value column.
bool looksLikeWells(std::string_view bytes, const WellReading& reading);

// Whether the header names any of the long table's columns, so that a wide
// reading's failure is better told as a long table's.
bool namesWellColumns(std::string_view bytes, const WellReading& reading);

// Reads the wells of one file and appends them to list. false with error
// (line, column, text, message; file left to the caller) on the first
// problem.
bool readWells(std::string_view bytes, const std::string& name, const WellReading& reading,
               WellList& list, TableError& error);

// Whether bytes are an RDML file: a ZIP archive, or XML whose root element
// is <rdml> (any namespace prefix).
bool looksLikeRdml(std::string_view bytes);

// Whether bytes are a ZIP archive (read as RDML, never as text).
bool isZipArchive(std::string_view bytes);

// Reads the reactions of an RDML file (a ZIP archive or its XML) and
// appends them to list as wells: each reaction's sample, per target its cq
// (none, or a negative one: a non-detect), its sample's type as the role
// (unkn a sample; ntc, ntp, std, nac, nrt, pos, opt controls and
// standards); reactions marked excl are counted as omitted. Each target's
// type (ref, toi) is kept as it is written; with rules.groupColumn, each
// sample's group is its annotation of that property (RDML 1.2 on). The XML is
// parsed as a stream; the amplification and melting curves are skipped.
// false with error (line of the XML, text, message) on the first problem.
bool readRdml(std::string_view bytes, const std::string& name, const WellReading& reading,
              WellList& list, TableError& error);

// An amplification efficiency as written: E (the fold per cycle, 1 to 3:
// 1.95) or a percentage (10 to 200: 95 is E = 1.95). false when it is
// neither.
bool efficiencyOf(double written, double& e);

// The efficiencies of a file of lines "target, E" (tab, comma or semicolon
// separated; a header line, comment and blank lines skipped). false with
// error (line, text, message) on the first bad line or a target given
// twice.
bool readEfficiencies(std::string_view bytes, std::vector<std::pair<std::string, double>>& out,
                      TableError& error);

// A plate position as a key: letters in upper case, the number without
// leading zeros ("a01" and "A1" are "A1"; a tube number "07" is "7").
std::string positionKey(std::string_view position);

// The targets of a file of lines "position, target" (tab, comma or
// semicolon separated; a header line whose first field is Pos, Position,
// Well or No., comment and blank lines skipped). false with error (line,
// text, message) on the first bad line or a position given twice.
bool readTargetSheet(std::string_view bytes, std::vector<std::pair<std::string, std::string>>& out,
                     TableError& error);

// The checks of several files together: every file shares a target with
// the others. false with error naming the file.
bool checkPlates(const WellList& list, TableError& error);

// The genes x samples table of the wells: each sample and target's wells
// collapsed by the rules, then through the row filter of every table
// (positiveOnly: linear quantities). summary says what was done; warnings
// go to out.warnings. false with error only where the row filter refuses
// the values.
bool collapseWells(const WellList& list, const WellRules& rules, bool positiveOnly,
                   DelimitedTable& out, WellSummary& summary, TableError& error);

}  // namespace normscan
