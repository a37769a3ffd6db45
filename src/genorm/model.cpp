#include "genorm/model.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// V for Ct values, where it is symmetric bit for bit (the ratios of j
// against i are those of i against j negated, exactly, and so are their sum
// and mean, while the squares are the same): the pairs i < j only, each
// written to both places. The genes j are taken kBlock at a time, their
// samples transposed into a tile, and every gene i before them runs against
// the block with kBlock independent sums, each in pairVariation's order;
// the body is compiled for any x86-64 and for AVX2, the same lane by lane.
constexpr std::size_t kBlock = 32;

// Four lanes of floats and of their doubles (one AVX2 register, two SSE2
// ones). The block's sums are kBlock / 4 of them, held in registers: each
// square's sum is rounded to float after every sample, a chain of
// conversions that only many independent lanes keep the units busy.
typedef float FloatLanes __attribute__((vector_size(16)));
typedef double DoubleLanes __attribute__((vector_size(32)));

// Gene i's variations against the block's genes j0 + l, l < kBlock; the
// tile holds sample s of gene j0 + l at s * kBlock + l.
[[gnu::always_inline]] inline void ctBlock(const float* xi, const float* tile, std::size_t S,
                                           float* out) {
  constexpr std::size_t width = sizeof(FloatLanes) / sizeof(float);
  constexpr std::size_t vectors = kBlock / width;
  const float count = static_cast<float>(S);
  const float divisor = static_cast<float>(S - 1);
  FloatLanes sum[vectors] = {};
  for (std::size_t s = 0; s < S; ++s) {
    const FloatLanes v = FloatLanes{} + xi[s];
    for (std::size_t q = 0; q < vectors; ++q) {
      FloatLanes x;
      __builtin_memcpy(&x, tile + s * kBlock + q * width, sizeof x);
      sum[q] = sum[q] + (v - x);
    }
  }
  FloatLanes mean[vectors];
  for (std::size_t q = 0; q < vectors; ++q) mean[q] = sum[q] / count;
  FloatLanes sq[vectors] = {};
  for (std::size_t s = 0; s < S; ++s) {
    const FloatLanes v = FloatLanes{} + xi[s];
    for (std::size_t q = 0; q < vectors; ++q) {
      FloatLanes x;
      __builtin_memcpy(&x, tile + s * kBlock + q * width, sizeof x);
      const DoubleLanes d = __builtin_convertvector((v - x) - mean[q], DoubleLanes);
      sq[q] =
          __builtin_convertvector(__builtin_convertvector(sq[q], DoubleLanes) + d * d, FloatLanes);
    }
  }
  for (std::size_t q = 0; q < vectors; ++q) {
    for (std::size_t l = 0; l < width; ++l) out[q * width + l] = std::sqrt(sq[q][l] / divisor);
  }
}

void ctBlockPortable(const float* xi, const float* tile, std::size_t S, float* out) {
  ctBlock(xi, tile, S, out);
}

#if NORMSCAN_X86_SIMD
NORMSCAN_AVX2_TARGET void ctBlockAvx2(const float* xi, const float* tile, std::size_t S,
                                      float* out) {
  ctBlock(xi, tile, S, out);
}
#endif

void ctVariations(const float* values, std::size_t n, std::size_t S, float* variationT,
                  bool parallel) {
  auto kernel = ctBlockPortable;
#if NORMSCAN_X86_SIMD
  if (simdLevel() == SimdLevel::Avx2) kernel = ctBlockAvx2;
#endif
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
#pragma omp parallel if (parallel)
  {
    std::vector<float> tile(S * kBlock, 0.0f);
    float block[kBlock];
    // The last blocks have the most pairs: they go first.
#pragma omp for schedule(dynamic, 1)
    for (std::int64_t t = 0; t < static_cast<std::int64_t>(blocks); ++t) {
      const std::size_t j0 = (blocks - 1 - static_cast<std::size_t>(t)) * kBlock;
      const std::size_t width = std::min(kBlock, n - j0);
      for (std::size_t l = 0; l < width; ++l) {
        const float* xj = values + (j0 + l) * S;
        for (std::size_t s = 0; s < S; ++s) tile[s * kBlock + l] = xj[s];
      }
      for (std::size_t i = 0; i + 1 < j0 + width; ++i) {
        kernel(values + i * S, tile.data(), S, block);
        for (std::size_t l = j0 > i ? 0 : i + 1 - j0; l < width; ++l) {
          variationT[i * n + j0 + l] = block[l];
          variationT[(j0 + l) * n + i] = block[l];
        }
      }
    }
  }
}

#if NORMSCAN_X86_SIMD
// V for linear values (not symmetric: the quotients of j over i and of i
// over j round apart), with AVX2: the genes j eight at a time, their
// samples transposed into a tile, and every gene i against the block, each
// lane pairVariation's operations in its order (a packed division rounds
// as a scalar one, and the lanes of log2x8 are log2Scalar's bits).
// One block of eight genes j, from j0, against every gene i; tile and
// ratios are S x 8 scratch of the calling thread. A function of its own, as
// compilers outline the body of a parallel region without the target of the
// function around it.
NORMSCAN_AVX2_TARGET void linearBlockAvx2(const float* values, std::size_t n, std::size_t S,
                                          std::size_t j0, float* tile, float* ratios,
                                          float* variationT) {
  constexpr std::size_t kLanes = 8;
  const __m256 count = _mm256_set1_ps(static_cast<float>(S));
  const float divisor = static_cast<float>(S - 1);
  const std::size_t width = std::min(kLanes, n - j0);
  for (std::size_t l = 0; l < width; ++l) {
    const float* xj = values + (j0 + l) * S;
    for (std::size_t s = 0; s < S; ++s) tile[s * kLanes + l] = xj[s];
  }
  for (std::size_t i = 0; i < n; ++i) {
    const float* xi = values + i * S;
    __m256 sum = _mm256_setzero_ps();
    for (std::size_t s = 0; s < S; ++s) {
      const __m256 quotient =
          _mm256_div_ps(_mm256_loadu_ps(tile + s * kLanes), _mm256_set1_ps(xi[s]));
      const __m256 ratio = log2x8(quotient);
      _mm256_storeu_ps(ratios + s * kLanes, ratio);
      sum = _mm256_add_ps(sum, ratio);
    }
    const __m256 mean = _mm256_div_ps(sum, count);
    __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
    for (std::size_t s = 0; s < S; ++s) {
      const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(ratios + s * kLanes), mean);
      const __m256d dLow = _mm256_cvtps_pd(_mm256_castps256_ps128(d));
      const __m256d dHigh = _mm256_cvtps_pd(_mm256_extractf128_ps(d, 1));
      // sq = float(double(sq) + double(d) * double(d)), lane by lane.
      low = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(low, _mm256_mul_pd(dLow, dLow))));
      high = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(high, _mm256_mul_pd(dHigh, dHigh))));
    }
    alignas(32) float sq[kLanes];
    _mm_store_ps(sq, _mm256_cvtpd_ps(low));
    _mm_store_ps(sq + 4, _mm256_cvtpd_ps(high));
    float* out = variationT + i * n + j0;
    for (std::size_t l = 0; l < width; ++l) out[l] = std::sqrt(sq[l] / divisor);
  }
}

void linearVariationsAvx2(const float* values, std::size_t n, std::size_t S, float* variationT,
                          bool parallel) {
  constexpr std::size_t kLanes = 8;
  const std::size_t blocks = (n + kLanes - 1) / kLanes;
#pragma omp parallel if (parallel)
  {
    // Harmless 1.0f in the lanes past the last gene.
    std::vector<float> tile(S * kLanes, 1.0f);
    std::vector<float> ratios(S * kLanes);
#pragma omp for schedule(dynamic, 1)
    for (std::int64_t b = 0; b < static_cast<std::int64_t>(blocks); ++b) {
      linearBlockAvx2(values, n, S, static_cast<std::size_t>(b) * kLanes, tile.data(),
                      ratios.data(), variationT);
    }
  }
}
#endif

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
  if (scale == Scale::Ct && samples >= 2) {
    ctVariations(values, n, S, variationT, parallel);
    // The diagonal as a pair of its own: 0, or NaN for a gene with a NaN.
    std::vector<float> ratios(S);
    for (std::size_t i = 0; i < n; ++i) {
      const float* xi = values + i * S;
      variationT[i * n + i] = pairVariation(xi, xi, samples, scale, avx2, ratios.data());
    }
#if NORMSCAN_X86_SIMD
  } else if (avx2 && samples >= 2) {
    linearVariationsAvx2(values, n, S, variationT, parallel);
#endif
  } else {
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
        if (member[j]) total = working[j] + total;
      }
      average = total / kept;
      // The update apart from the sum, which reads the values before it:
      // independent genes, a loop the compiler runs in vectors (a removed
      // gene's value is never read again, so it is updated with the rest).
      if (c < n - 2) {
        float* w = working.data();
        for (std::size_t j = 0; j < size; ++j) w[j] = (kept * w[j] - variation[j]) / staying;
      }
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
