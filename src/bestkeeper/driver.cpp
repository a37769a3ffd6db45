// The BestKeeper driver: the model, the single-gene rows (k = 1) and, for
// k > 1, the combination scoring handed to the shared batch loop.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bestkeeper/model.hpp"
#include "bestkeeper/simd.hpp"
#include "gpu/batch.hpp"
#if defined(NORMSCAN_CUDA_BUILD)
#include "gpu/cuda/scoring.hpp"
#endif
#include "run/drivers.hpp"
#include "run/output.hpp"
#include "run/resultfile.hpp"

namespace normscan {

// Correlates each gene with the index and, for k = 1, writes those values as rows; for k > 1 it
// sorts them and hands them with the model to a batch job that runBatches runs against the same
// output file. The single-gene pass runs in both cases because combination scoring reads its
// sorted values. A failure to open, run the batches or close ends in OutputFailed.
DriverResult mainBestKeeper(const RunParams& params, const GeneTable& table, float freeMb) {
  const Stopwatch single;
  const int k = params.COMBINATION_LENGTH;
  const bestkeeper::Model model = bestkeeper::buildModel(table, params.METHOD);
  const int genes = model.genes;

  ResultFile file;
  if (!file.open(params.OUTPUT_FILE_NAME)) return DriverResult::OutputFailed;
  if (k == 1) file.writeSingleHeader();
  std::vector<float> stabilities(static_cast<std::size_t>(genes));
  for (int g = 0; g < genes; ++g) {
    stabilities[static_cast<std::size_t>(g)] = bestkeeper::correlateGene(model, g).stability;
    if (k == 1) file.writeSingleRow(table.names[static_cast<std::size_t>(g)], stabilities[g]);
  }
  writeMetaRecord("algorithmSingle", single.elapsedMs());

  if (k > 1) {
    file.writeCombinationHeader();
    const std::vector<float> sorted = bestkeeper::sortStabilities(stabilities);

    BatchJob job;
    job.genes = genes;
    job.k = k;
    job.combinations = params.COMBINATION_NUMBER;
    // Size if one batch held everything: 10 genes, 4 samples, k = 2 and 45 combinations give 720 +
    // 40 + 16 + 360 + 160 + 720 = 2016 bytes.
    job.potentialBytes =
        bestkeeper::potentialBytes(genes, model.samples, k, params.COMBINATION_NUMBER);
    job.megabyteUnit = false;
    const bestkeeper::ScanTables tables = bestkeeper::makeScanTables(model, sorted, k);
    // The lambda holds tables by reference, so the job may only run inside this block, while
    // tables and sorted are alive.
    job.scoreRange = [&tables](std::uint64_t first, std::size_t count, float* rankings,
                               float* stabilityOut) {
      bestkeeper::scanCombinations(tables, first, count, rankings, stabilityOut);
    };
#if defined(NORMSCAN_CUDA_BUILD)
    job.device = cuda::bestKeeperDeviceScoring({genes, model.samples, k, model.expression.data(),
                                                model.indexCentered.data(), model.indexDeviation,
                                                sorted.data()});
#endif
    if (!runBatches(job, table.names, freeMb, file)) return DriverResult::OutputFailed;
  }
  return file.close() ? DriverResult::Ok : DriverResult::OutputFailed;
}

}  // namespace normscan
