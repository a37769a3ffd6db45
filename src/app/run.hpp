// What a run of the commands for people has read and decided before it
// scores, and the scoring steps its parts share.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ranked.hpp"
#include "cli/commands.hpp"
#include "engine/job.hpp"
#include "jobs/build.hpp"
#include "results/top_rows.hpp"
#include "table/delimited.hpp"
#include "table/groups.hpp"

namespace normscan {

struct Run {
  const CommandOptions& o;
  DelimitedTable input;
  SampleGroups groups;  // NormFinder's (one group when none was given)
  int method = 1;       // the service interface's method of the scale
  int threads = 1;
  float freeMb = 0.0f;  // the batch budget
  bool progress = false;
};

// The parts of a measure's job the run needs, whatever the measure.
using PreparedJob = BuiltJob;

// What a cluster's ranks need to build the same job as this process.
JobSpec jobSpec(const Run& run, Measure measure, int k, std::uint64_t combinations);

// The scoring job of one measure (not All) for size k: the exact path of the
// service interface or --fast, for the published NormFinder estimator its
// pairs, or the comparative delta-Ct method.
PreparedJob buildJob(const Run& run, Measure measure, int k, std::uint64_t combinations);

// Another rank of a cluster run failed; what() is the message to show.
struct ClusterFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Scores every combination of the job into sink, with the progress line
// when the run shows one, over every rank of a cluster run: every row comes
// to sink in list order or, when sink is that of `selection` (the run's
// --top best), each rank selects its own and they are merged into it.
// Returns false when the sink stopped the run; throws ClusterFailure.
bool scoreAll(const Run& run, const PreparedJob& job, int k, RowSink& sink,
              TopRows* selection = nullptr);

// The N best combinations of a job of size k > 1.
std::vector<ReportedRow> bestCombinations(const Run& run, const PreparedJob& job, int k);

// The single genes best first from values in table order (lower better;
// NaN last), at most `top` of them.
std::vector<ReportedRow> rankValues(const std::vector<double>& values, std::size_t top);

// geNorm's single genes in the reverse of its elimination (the final pair
// sharing rank 1), genes without a score last.
std::vector<ReportedRow> rankElimination(const std::vector<SingleRow>& elimination,
                                         std::size_t top);

}  // namespace normscan
