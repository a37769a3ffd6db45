// The geNorm driver: model, single-gene ranking (k = 1) or combination
// scoring through the batch loop (k > 1).
#include <cstddef>
#include <cstdint>

#include "genorm/model.hpp"
#include "genorm/scoring.hpp"
#include "gpu/batch.hpp"
#if defined(NORMSCAN_CUDA_BUILD)
#include "gpu/cuda/scoring.hpp"
#endif
#include "run/drivers.hpp"
#include "run/output.hpp"
#include "run/resultfile.hpp"

namespace normscan {

namespace {

// Device-memory estimate of one batch holding every combination, in bytes:
// expression values, variation and stability, the 16-bit combinations, the
// two results, and per combination its profile, ratios, working stabilities
// and variations.
std::uint64_t geNormPotentialBytes(int genes, int samples, int k, std::uint64_t combinations) {
  const std::uint64_t n = static_cast<std::uint64_t>(genes);
  const std::uint64_t S = static_cast<std::uint64_t>(samples);
  const std::uint64_t K = static_cast<std::uint64_t>(k);
  return 4 * (n * S + n * n + (n + 1)) + 2 * K * combinations +
         4 * combinations * (2 + 2 * S + 2 * (n + 1));
}

}  // namespace

DriverResult mainGeNorm(const RunParams& params, const GeneTable& table, float freeMb) {
  const Stopwatch stopwatch;
  const int n = table.genes;
  const int S = table.samples;
  const int method = params.METHOD;
  const int k = params.COMBINATION_LENGTH;
  const GeNormModel model = buildGeNormModel(table.values.data(), n, S, method);

  ResultFile file;
  if (!file.open(params.OUTPUT_FILE_NAME)) return DriverResult::OutputFailed;

  if (k == 1) {
    file.writeSingleHeader();
    for (const GeNormRow& row : eliminateSingleGenes(model)) {
      file.writeSingleRow(table.names[row.gene], row.average);
    }
  }
  writeMetaRecord("algorithmSingle", stopwatch.elapsedMs());

  if (k > 1) {
    file.writeCombinationHeader();
    const GeNormTrajectory trajectory = buildGeNormTrajectory(model);
    const float* values = table.values.data();
    const GeNormScoringInputs inputs = geNormScoringInputs(model, trajectory, values, k);
    BatchJob job;
    job.genes = n;
    job.k = k;
    job.combinations = params.COMBINATION_NUMBER;
    job.potentialBytes = geNormPotentialBytes(n, S, k, params.COMBINATION_NUMBER);
    job.megabyteUnit = false;
    // One call per slice of a few thousand combinations: the scratch is the
    // call's own, and the loop inside runs on the level of this process.
    job.scoreRange = [&inputs](std::uint64_t first, std::size_t count, float* rankings,
                               float* stabilities) {
      scoreGeNormRange(inputs, first, count, rankings, stabilities);
    };
#if defined(NORMSCAN_CUDA_BUILD)
    job.device = cuda::geNormDeviceScoring({n, S, k, method, values, trajectory.leaving.data(),
                                            trajectory.largest.data(), trajectory.total.data()});
#endif
    if (!runBatches(job, table.names, freeMb, file)) return DriverResult::OutputFailed;
  }
  return file.close() ? DriverResult::Ok : DriverResult::OutputFailed;
}

}  // namespace normscan
