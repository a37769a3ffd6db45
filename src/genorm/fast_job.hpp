// The geNorm job of --fast: the double-precision model, its single-gene
// ranking and, for k > 1, the scoring job of the combinations from the
// moments of the model (fast.hpp). The job has no device path; the batch
// loop scores it on the host.
#pragma once

#include <cstdint>

#include "genorm/job.hpp"
#include "numeric/scale.hpp"
#include "table/genetable.hpp"

namespace normscan::genorm {

// Ct values are taken as they are, linear values (at least 1) to log2.
// combinations is C(genes, k). The rows and scores mean what they mean on
// the exact path (buildJob), computed in double precision and rounded
// to float; job.scoring stays empty.
GeNormJob buildFastJob(const GeneTable& table, Scale scale, int k, std::uint64_t combinations);

}  // namespace normscan::genorm
