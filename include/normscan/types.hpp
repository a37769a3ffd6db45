// Public header of libnormscan (installed as <normscan/types.hpp>).
//
// The words every part of normscan shares, and so every program that calls
// it: the scale of a table's values, the measures, NormFinder's estimators,
// why a gene was left out, the sample groups. Plain types of the standard
// library only, so that any layer of the code may use them.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace normscan {

// Ct (or Cq) values are already base-2 logarithms of the quantity, up to
// sign and offset, and may be negative; linear quantities (counts, relative
// quantities, intensities) are taken to log2 first.
enum class Scale { Ct, Linear };

// The stability measures. The numbers are the service interface's
// algorithm numbers (delta-Ct has none there).
enum class Measure : int { GeNorm = 1, NormFinder = 2, BestKeeper = 3, DeltaCt = 4 };

// The four measures in the order of every table that lists them all.
inline constexpr Measure kEveryMeasure[] = {Measure::GeNorm, Measure::NormFinder,
                                            Measure::BestKeeper, Measure::DeltaCt};
inline constexpr int kMeasureCount = 4;

// NormFinder's estimator: the published one in double precision (single
// genes and pairs), or the service interface's single-precision model.
// Default is the old name of Service, from when that was the default.
enum class Estimator {
  Service,
  Published,
  Default [[deprecated("use Estimator::Service")]] = Service
};

// Why a gene row was left out of a table. Constant: every value the same
// (to within 10^-5 of their size on the log scale), so no measure can tell
// it from another; NotDetected: a constant Ct of 35 or above, the cap an
// instrument writes for a gene that never amplified.
enum class DropReason { MissingValue, NotPositive, Duplicate, Constant, NotDetected };

struct DroppedGene {
  std::string name;
  DropReason reason = DropReason::MissingValue;
  int line = 0;        // where the row starts in the file (1-based; the row for a matrix)
  std::string detail;  // the earlier gene a duplicate repeats
};

// The first problem that makes a table unreadable.
struct TableError {
  int line = 0;         // 1-based, 0 when it concerns the whole input
  int column = 0;       // 1-based field number, 0 when it concerns the line
  std::string text;     // the cell as written
  std::string message;  // what is wrong (and how to mend it, where we can tell)
  std::string file;     // the file, when several were read together; else empty
};

// The sample groups of NormFinder. Groups are numbered in ascending order of
// their labels (byte by byte).
struct SampleGroups {
  std::vector<std::string> labels;  // the distinct labels, ascending
  std::vector<int> group;           // per sample: its label's index
  std::vector<int> sizes;           // per group: its samples
};

// How a file's rows are read: a wide table (one row per gene, one column
// per sample) or a long one (one row per well or measurement: sample,
// target, value), as qPCR instruments export their runs.
enum class TableShape { Detect, Wide, Long };

// How the technical replicate wells of one sample and target become one value.
enum class ReplicateSummary { Mean, Median };

// What a sample and target whose wells all failed to amplify does to the table.
enum class NonDetectPolicy {
  DropGene,    // the target's row is left out (the rule of the wide table)
  DropSample,  // the sample's column is left out, when that keeps more values
  FixedCq,     // the non-detect wells read as a fixed Cq
};

// The rules of a long table. Empty column names are found by their usual
// names.
struct WellRules {
  TableShape shape = TableShape::Detect;
  std::string sampleColumn, targetColumn, valueColumn;
  std::string groupColumn;  // the samples' groups (NormFinder); empty: none
  // A regular expression (ECMAScript) on a well's Name (LightCycler 480,
  // Rotor-Gene): its first group the target, its second (if any) the
  // sample. Empty: none.
  std::string targetFromName;
  // Or each well's target by its position (Pos, No.), the Name its sample;
  // targetSheetFile names where it comes from.
  std::vector<std::pair<std::string, std::string>> targetSheet;
  std::string targetSheetFile;
  ReplicateSummary replicates = ReplicateSummary::Mean;
  double replicateSpread = 0.5;   // cycles: a replicate group spread wider is flagged
  bool dropOutlierWells = false;  // leave out the one well furthest from the others
  NonDetectPolicy nonDetects = NonDetectPolicy::DropGene;
  double nonDetectCq = 40.0;  // FixedCq's value
  double cycles = 0.0;        // a Cq at or beyond it is a non-detect; 0: no such bound
  // Amplification efficiencies per target (E, the fold per cycle: 2 is a
  // perfect doubling), over those an RDML file gives; efficienciesFile
  // names where they come from.
  std::vector<std::pair<std::string, double>> efficiencies;
  std::string efficienciesFile;
};

// A replicate group that disagrees: its wells spread wider than the limit,
// or some of them did not amplify.
struct ReplicateFlag {
  std::string sample, target;
  std::string file;
  int line = 0;              // its first well's line
  int wells = 0;             // wells with a value
  int nonDetects = 0;        // wells without one
  double spread = 0.0;       // highest minus lowest value of the wells, in cycles
  int droppedWellLine = 0;   // the outlier well left out (--drop-outlier-wells); 0: none
  double spreadAfter = 0.0;  // the spread of the wells kept
};

// One file a table was read from: its name, the SHA-256 of its bytes (64
// hexadecimal digits) and the format it was read as ("wide table", "long
// table", "RDML 1.2", ...).
struct InputFile {
  std::string name, sha256, format;
  std::size_t bytes = 0;
};

// What the reading of a long table did, for the summary, JSON and report.
struct WellSummary {
  WellRules rules;                   // as asked
  std::vector<std::string> files;    // as read, in order
  std::vector<std::string> formats;  // per file: "long table", "QuantStudio results", ...
  int wells = 0;                     // measurement rows read
  int omitted = 0;                   // marked omitted in the file
  int controls = 0;                  // no-template controls, standards and other controls
  std::vector<ReplicateFlag> flagged;
  // Sample and target pairs whose every well is a non-detect, per target
  // and per sample (in table order; every target and sample read).
  std::vector<std::string> targets, samples;
  std::vector<int> nonDetectsPerTarget, nonDetectsPerSample;
  int notMeasured = 0;  // sample and target pairs with no well at all
  NonDetectPolicy applied = NonDetectPolicy::DropGene;  // what the policy came to
  std::vector<std::string> droppedSamples;              // by DropSample
  // Per kept sample its group label from the group column; empty without one.
  std::vector<std::string> groupLabels;
  // Per target (as targets) its amplification efficiency E and where it
  // came from (an RDML file's name, the efficiencies file's, or empty: 2,
  // none given). With any E other than 2 every value is the
  // efficiency-corrected log2 quantity Cq * log2(E) (corrected true).
  std::vector<double> efficiencies;
  std::vector<std::string> efficiencySources;
  bool corrected = false;
  // Per target (as targets) its type as an RDML file writes it: "ref" (a
  // reference gene) or "toi" (a target of interest); empty where none is
  // given. Provenance only: every target is scored alike.
  std::vector<std::string> targetTypes;
};

}  // namespace normscan
