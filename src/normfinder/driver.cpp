// NormFinder driver: converts the table, renumbers the groups, fits the
// model, writes the single-gene rows (k = 1) or hands the combination scores
// to the batch loop (k > 1).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gpu/batch.hpp"
#if defined(NORMSCAN_CUDA_BUILD)
#include "gpu/cuda/scoring.hpp"
#endif
#include "normfinder/model.hpp"
#include "normfinder/score.hpp"
#include "normfinder/simd.hpp"
#include "run/drivers.hpp"
#include "run/output.hpp"
#include "run/resultfile.hpp"

namespace normscan {

// With k = 1 the result is complete once the single rows are written; with k > 1 the same fitted
// model feeds the batch loop and the file gets combination rows instead. An output file that
// cannot be opened, a failed batch run and a failed close all end in OutputFailed.
DriverResult mainNormFinder(const RunParams& params, const GeneTable& table, float freeMb) {
  using namespace normfinder;
  const Stopwatch single;
  const int M = table.genes;
  const int S = table.samples;
  const int k = params.COMBINATION_LENGTH;

  std::vector<float> expression = convertExpression(table.values, params.METHOD);
  std::vector<int> groups;
  std::vector<int> sizes;
  const int G = renumberGroups(params.groups, groups, sizes);
  printLine("Group number: " + std::to_string(G));
  // The expression, group and size vectors are given up to the model here, so later steps must go
  // through model and not the locals.
  const Model model = fitModel(std::move(expression), M, S, std::move(groups), std::move(sizes));

  ResultFile file;
  if (!file.open(params.OUTPUT_FILE_NAME)) return DriverResult::OutputFailed;
  if (k == 1) {
    file.writeSingleHeader();
    for (int i = 0; i < M; ++i) file.writeSingleRow(table.names[i], model.stabilities[i]);
  }
  // The time covers conversion, fit, opening the file and, for k = 1, writing the rows.
  writeMetaRecord("algorithmSingle", single.elapsedMs());

  if (k > 1) {
    file.writeCombinationHeader();
    const std::vector<float> sorted = sortStabilities(model.stabilities);
    const ScoreInputs inputs = scoreInputs(model, sorted);
    BatchJob job;
    job.genes = M;
    job.k = k;
    job.combinations = params.COMBINATION_NUMBER;
    job.potentialBytes = potentialBytes(M, S, G, k, params.COMBINATION_NUMBER);
    job.megabyteUnit = true;
    const ScanTables tables = makeScanTables(inputs, k);
    // Captures inputs and tables by reference, so both must stay alive until runBatches returns;
    // they are locals of the same block for that reason.
    job.scoreRange = [&inputs, &tables](std::uint64_t first, std::size_t count, float* rankings,
                                        float* stabilities) {
      scanCombinations(inputs, tables, first, count, rankings, stabilities);
    };
#if defined(NORMSCAN_CUDA_BUILD)
    job.device = cuda::normFinderDeviceScoring(inputs, k);
#endif
    if (!runBatches(job, table.names, freeMb, file)) return DriverResult::OutputFailed;
  }
  return file.close() ? DriverResult::Ok : DriverResult::OutputFailed;
}

}  // namespace normscan
