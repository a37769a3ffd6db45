#include "genorm/model.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

#include "base/simd.hpp"
#include "genorm/score.hpp"
#include "numeric/log2.hpp"
#include "numeric/transpose.hpp"

namespace normscan::genorm {

namespace {

// V[j][i]: the sample standard deviation of the log ratios of gene i against
// gene j, x[i] - x[j] on a log scale or log2(x[j] / x[i]) for linear values.
// The squares and their running sum are taken in double precision, the sum
// rounded back to float after every sample.
// ratios[s] = log2(xj[s] / xi[s]), the quotient rounded to float.
void logRatios(const float* xj, const float* xi, int samples, float* ratios) {
  for (int s = 0; s < samples; ++s) {
    const float quotient = xj[s] / xi[s];
    ratios[s] = ratioLog2(quotient);
  }
}

#if NORMSCAN_X86_SIMD
// The same eight samples at a time: the lanes of log2x8 are log2Scalar bit
// for bit, and a packed division rounds like a scalar one.
NORMSCAN_AVX2_TARGET void logRatiosAvx2(const float* xj, const float* xi, int samples,
                                        float* ratios) {
  int s = 0;
  for (; s + 8 <= samples; s += 8) {
    const __m256 quotient = _mm256_div_ps(_mm256_loadu_ps(xj + s), _mm256_loadu_ps(xi + s));
    _mm256_storeu_ps(ratios + s, log2x8(quotient));
  }
  for (; s < samples; ++s) {
    const float quotient = xj[s] / xi[s];
    ratios[s] = ratioLog2(quotient);
  }
}
#endif

float pairVariation(const float* xj, const float* xi, int samples, Scale scale, bool avx2,
                    float* ratios) {
  if (scale == Scale::Ct) {
    for (int s = 0; s < samples; ++s) ratios[s] = xi[s] - xj[s];
  } else {
#if NORMSCAN_X86_SIMD
    if (avx2) {
      logRatiosAvx2(xj, xi, samples, ratios);
    } else {
      logRatios(xj, xi, samples, ratios);
    }
#else
    (void)avx2;
    logRatios(xj, xi, samples, ratios);
#endif
  }
  float sum = 0.0f;
  for (int s = 0; s < samples; ++s) sum = sum + ratios[s];
  const float mean = sum / static_cast<float>(samples);
  float sq = 0.0f;
  for (int s = 0; s < samples; ++s) {
    const float d = ratios[s] - mean;
    sq = static_cast<float>(static_cast<double>(sq) +
                            static_cast<double>(d) * static_cast<double>(d));
  }
  return std::sqrt(sq / static_cast<float>(samples - 1));
}

// The gene that leaves: the largest working value among the genes still in
// the set, the lowest index on ties; a NaN never wins, and when every value
// is NaN the lowest-index gene still in the set leaves.
std::uint32_t pickLeaving(const std::vector<float>& working, const std::vector<char>& member) {
  const std::size_t n = working.size();
  std::size_t pick = n;
  std::size_t first = n;
  for (std::size_t j = 0; j < n; ++j) {
    if (!member[j]) continue;
    if (first == n) first = j;
    if (pick == n ? !std::isnan(working[j]) : working[j] > working[pick]) pick = j;
  }
  return static_cast<std::uint32_t>(pick == n ? first : pick);
}

}  // namespace

Model buildModel(const float* values, int genes, int samples, Scale scale) {
  Model model;
  model.genes = genes;
  model.samples = samples;
  model.scale = scale;
  const std::size_t n = static_cast<std::size_t>(genes);
  const std::size_t S = static_cast<std::size_t>(samples);
  model.variationT.assign(n * n, 0.0f);
  model.stability.assign(n, 0.0f);
  float* variationT = model.variationT.data();

  // Column i of V is row i of the transposed block: each thread fills whole
  // rows, so the result is the same for any number of threads. Small tables
  // are not worth starting the threads for.
  const bool parallel = n * n * S >= (std::size_t{1} << 20);
  const bool avx2 = simdLevel() == SimdLevel::Avx2;
#pragma omp parallel if (parallel)
  {
    std::vector<float> ratios(S);
#pragma omp for schedule(dynamic, 4)
    for (int i = 0; i < genes; ++i) {
      const float* xi = values + static_cast<std::size_t>(i) * S;
      float* out = variationT + static_cast<std::size_t>(i) * n;
      for (std::size_t j = 0; j < n; ++j) {
        out[j] = pairVariation(values + j * S, xi, samples, scale, avx2, ratios.data());
      }
    }
  }

  // M[j] = (sum of V[j][i] over i in index order) / n, the zero self-pair
  // included; the genes' sums are independent and advance together.
  std::vector<float> sums(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const float* row = variationT + i * n;
    for (std::size_t j = 0; j < n; ++j) sums[j] = sums[j] + row[j];
  }
  for (std::size_t j = 0; j < n; ++j) model.stability[j] = sums[j] / static_cast<float>(genes);

  model.paddedGenes = (genes + kGeNormLanes - 1) / kGeNormLanes * kGeNormLanes;
  const std::size_t padded = static_cast<std::size_t>(model.paddedGenes);
  model.valuesBySample.assign(S * padded, 1.0f);
  transposeInto(values, n, S, model.valuesBySample.data(), padded);
  return model;
}

std::vector<GeNormRow> eliminateSingleGenes(const Model& model) {
  const int n = model.genes;
  const std::size_t size = static_cast<std::size_t>(n);
  std::vector<float> working = model.stability;
  std::vector<char> member(size, 1);
  std::vector<GeNormRow> rows;
  rows.reserve(size);
  float average = 0.0f;
  for (int c = 0; c < n; ++c) {
    const std::uint32_t e = pickLeaving(working, member);
    if (c < n - 1) {
      // Take the leaving gene's pairwise variation out of every gene's
      // mean: (n - c) * M[j] is the sum over the genes in the set, the
      // rest is shared by the n - c - 1 genes that stay.
      const float* variation = model.variationT.data() + static_cast<std::size_t>(e) * size;
      const float kept = static_cast<float>(n - c);
      const float staying = static_cast<float>(n - c - 1);
      float total = 0.0f;
      for (std::size_t j = 0; j < size; ++j) {
        if (!member[j]) continue;
        total = working[j] + total;
        if (c < n - 2) working[j] = (kept * working[j] - variation[j]) / staying;
      }
      average = total / kept;
    }
    rows.push_back({e, average});
    member[e] = 0;
    working[e] = 0.0f;
  }
  return rows;
}

GeNormTrajectory buildGeNormTrajectory(const Model& model) {
  const int n = model.genes;
  const std::size_t size = static_cast<std::size_t>(n);
  std::vector<float> working = model.stability;
  std::vector<char> member(size, 1);
  GeNormTrajectory trajectory;
  trajectory.leaving.resize(size);
  trajectory.largest.resize(size);
  trajectory.total.resize(size);
  for (int c = 0; c < n; ++c) {
    const std::uint32_t e = pickLeaving(working, member);
    const float* variation = model.variationT.data() + static_cast<std::size_t>(e) * size;
    const float kept = static_cast<float>(n - c + 1);
    const float staying = static_cast<float>(n - c);
    float total = 0.0f;
    for (std::size_t j = 0; j < size; ++j) {
      if (member[j]) total = working[j] + total;
    }
    trajectory.leaving[c] = e;
    trajectory.largest[c] = working[e];
    trajectory.total[c] = total;
    for (std::size_t j = 0; j < size; ++j) {
      if (member[j]) working[j] = (kept * working[j] - variation[j]) / staying;
    }
    member[e] = 0;
    working[e] = 0.0f;
  }
  return trajectory;
}

}  // namespace normscan::genorm
