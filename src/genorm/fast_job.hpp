// The geNorm job of --fast: the double-precision model, its single-gene
// ranking and, for k > 1, the scoring job of the combinations from the
// moments of the model (fast.hpp). The job has no device path; the batch
// loop scores it on the host.
#pragma once

#include <cstdint>

#include "genorm/job.hpp"
#include "table/genetable.hpp"

namespace normscan {

// method 1: values on a log scale, 2: linear values (at least 1).
// combinations is C(genes, k). The rows and scores mean what they mean on
// the exact path (buildGeNormJob), computed in double precision and rounded
// to float; job.scoring stays empty.
GeNormJob buildFastGeNormJob(const GeneTable& table, int method, int k, std::uint64_t combinations);

}  // namespace normscan
