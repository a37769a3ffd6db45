// The NormFinder job of --fast: the double-precision model, the single-gene
// stability values and, for k > 1, the scoring job of the combinations from
// the moments of the model (fast.hpp). The job has no device path; the
// batch loop scores it on the host.
#pragma once

#include <cstdint>
#include <vector>

#include "normfinder/job.hpp"
#include "numeric/scale.hpp"
#include "table/genetable.hpp"

namespace normscan::normfinder {

// Ct values are taken as they are, linear values to log2.
// groups holds one raw group number per sample, renumbered here in
// ascending order. combinations is C(genes, k). The rows and scores mean
// what they mean on the exact path (buildJob), computed in double
// precision and rounded to float; job.scoring stays empty.
NormFinderJob buildFastJob(const GeneTable& table, Scale scale, const std::vector<int>& groups,
                           int k, std::uint64_t combinations);

}  // namespace normscan::normfinder
