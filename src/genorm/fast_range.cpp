/*
 * Turns the model and its trajectory into the arrays that combination scoring reads, then scores
 * ranges of combinations from them. Rows are stored by elimination step, not by gene index, and
 * only the arrays of the table's scale are filled. The range is built once and then only read, so
 * threads can share it. The scoring entry points differ in cutoff, output precision and choice of
 * loop.
 */
#include "genorm/fast_range.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "combinations/each.hpp"

namespace normscan::genorm {

namespace {

// Scores are computed in double whatever Stability is; only the final store narrows them, so float
// and double callers run the same arithmetic.
template <class Stability>
void scorePortable(const FastGeNormRange& in, std::uint64_t first, std::size_t count,
                   float* rankings, Stability* stabilities, float cutoff = HUGE_VALF) {
  // An empty range may start at C(n, k), one past the last rank (10 for n = 5, k = 2), where there
  // is no combination to look up.
  if (count == 0) return;
  const FastGeNormInputs& score = in.score;
  // Scratch space per thread: concurrent calls do not share it, and later calls of the same size
  // reuse the allocation.
  thread_local std::vector<double> variations;
  thread_local std::vector<double> deviation;
  variations.resize(static_cast<std::size_t>(score.genes));
  deviation.resize(static_cast<std::size_t>(score.samples));
  forEachCombination(
      score.genes, score.k, first, count, [&](std::size_t i, const std::uint32_t* members) {
        const FastGeNormScore result =
            scoreFastGeNormCombination(score, members, variations.data(), deviation.data(), cutoff);
        rankings[i] = result.ranking;
        stabilities[i] = static_cast<Stability>(result.stability);
      });
}

// Fixes the template to the plain signature, cutoff included, that the dispatch by level calls.
void scorePortableCutoff(const FastGeNormRange& in, std::uint64_t first, std::size_t count,
                         float* rankings, float* stabilities, float cutoff) {
  scorePortable(in, first, count, rankings, stabilities, cutoff);
}

}  // namespace

std::shared_ptr<const FastGeNormRange> makeFastRange(const FastModel& model,
                                                     FastGeNormTrajectory trajectory,
                                                     const float* values, int k) {
  auto range = std::make_shared<FastGeNormRange>();
  FastGeNormRange& r = *range;
  const std::size_t n = static_cast<std::size_t>(model.genes);
  const std::size_t S = static_cast<std::size_t>(model.samples);
  r.trajectory = std::move(trajectory);
  const std::vector<std::uint32_t>& leaving = r.trajectory.leaving;

  const std::size_t stride = n + kFastGeNormRowPad;
  if (model.scale == Scale::Ct) {
    r.variance.assign(n * stride, 0.0);
    for (std::size_t a = 0; a < n; ++a) {
      const double* row = model.pairVariance.data() + static_cast<std::size_t>(leaving[a]) * n;
      // Only the rows are reordered; columns stay in gene order. With leaving = {2, 0, 1}, row 0
      // is gene 2.
      for (std::size_t j = 0; j < n; ++j) r.variance[a * stride + j] = row[j];
    }
  } else {
    // Copied because the range can outlive the caller's table.
    r.values.assign(values, values + n * S);
    // The reference profile: per sample the mean log value over the genes.
    r.reference.assign(S, 0.0);
    for (std::size_t g = 0; g < n; ++g) {
      for (std::size_t s = 0; s < S; ++s) r.reference[s] += model.logs[g * S + s];
    }
    for (std::size_t s = 0; s < S; ++s) r.reference[s] /= static_cast<double>(n);
    // Each gene's log values less the reference, centred on their mean.
    r.centred.resize(n * S);
    r.centredSquares.resize(n);
    std::vector<double> row(S);
    for (std::size_t a = 0; a < n; ++a) {
      const double* logs = model.logs.data() + static_cast<std::size_t>(leaving[a]) * S;
      double sum = 0.0;
      for (std::size_t s = 0; s < S; ++s) {
        // Taking the same value off every gene in a sample leaves log ratios between genes
        // unchanged but removes the shared sample effect.
        row[s] = logs[s] - r.reference[s];
        sum += row[s];
      }
      const double mean = sum / static_cast<double>(S);
      double squares = 0.0;
      for (std::size_t s = 0; s < S; ++s) {
        const double d = row[s] - mean;
        r.centred[a * S + s] = d;
        squares += d * d;
      }
      r.centredSquares[a] = squares;
    }
    const std::size_t P = static_cast<std::size_t>(kFastGeNormPanel);
    // Rounds up: 10 genes need 2 panels, whose last 2 slots keep their zeros.
    const std::size_t panels = (n + P - 1) / P;
    r.panels.assign(panels * S * P, 0.0);
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t s = 0; s < S; ++s) {
        // Step 8, sample 2 of S = 4 lands in panel 1 at (1 * 4 + 2) * 6 + 2 = 38.
        r.panels[((a / P) * S + s) * P + a % P] = r.centred[a * S + s];
      }
    }
  }

  FastGeNormInputs& in = r.score;
  in.genes = model.genes;
  in.samples = model.samples;
  in.scale = model.scale;
  in.k = k;
  // Pointers are taken only after the arrays have their final size, since resizing would
  // invalidate them. A copied range would still point into the original's arrays.
  in.position = r.trajectory.position.data();
  in.threshold = r.trajectory.threshold.data();
  in.total = r.trajectory.total.data();
  in.variance = r.variance.data();
  in.stride = stride;
  in.values = r.values.data();
  in.reference = r.reference.data();
  in.centred = r.centred.data();
  in.centredSquares = r.centredSquares.data();
  in.sampleFactor = 1.0 / static_cast<double>(model.samples - 1);
  return range;
}

void scoreFastGeNormRange(const FastGeNormRange& in, std::uint64_t first, std::size_t count,
                          float* rankings, float* stabilities, SimdLevel level) {
  scoreFastGeNormRangeWithin(in, first, count, rankings, stabilities, HUGE_VALF, level);
}

void scoreFastGeNormRangeWithin(const FastGeNormRange& in, std::uint64_t first, std::size_t count,
                                float* rankings, float* stabilities, float cutoff,
                                SimdLevel level) {
  scoreOnLevel<FastGeNormRange>(level, scorePortableCutoff,
                                NORMSCAN_AVX2_SCORER(avx2::scoreFastGeNormRangeWithin), in, first,
                                count, rankings, stabilities, cutoff);
}

// Uses the portable loop whatever the SIMD level, with the default infinite cutoff.
void scoreFastGeNormRangeDouble(const FastGeNormRange& in, std::uint64_t first, std::size_t count,
                                float* rankings, double* stabilities) {
  scorePortable(in, first, count, rankings, stabilities);
}

}  // namespace normscan::genorm
