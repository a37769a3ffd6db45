// The BestKeeper job of --fast: the double-precision index and moments, the
// single-gene stability values and, for k > 1, the scoring job of the
// combinations from the moments (fast.hpp). The job has no device path; the
// batch loop scores it on the host.
#pragma once

#include <cstdint>

#include "bestkeeper/job.hpp"
#include "numeric/scale.hpp"
#include "table/genetable.hpp"

namespace normscan::bestkeeper {

// Ct values are taken as they are, linear values to log2.
// combinations is C(genes, k). The rows and scores mean what they mean on
// the exact path (buildJob), computed in double precision and
// rounded to float; job.scoring stays empty.
BestKeeperJob buildFastJob(const GeneTable& table, Scale scale, int k, std::uint64_t combinations,
                           IndexMean indexMean = IndexMean::Geometric);

}  // namespace normscan::bestkeeper
