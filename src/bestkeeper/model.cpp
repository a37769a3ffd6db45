#include "bestkeeper/model.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

namespace normscan::bestkeeper {

Model buildModel(const GeneTable& table, Scale scale, IndexMean kind) {
  Model model;
  model.genes = table.genes;
  model.samples = table.samples;
  const int genes = table.genes;
  const int samples = table.samples;
  const std::size_t cells = static_cast<std::size_t>(genes) * static_cast<std::size_t>(samples);
  model.expression.resize(cells);
  model.geneMean.assign(static_cast<std::size_t>(genes), 0.0f);
  model.index.assign(static_cast<std::size_t>(samples), 0.0f);
  model.indexCentered.assign(static_cast<std::size_t>(samples), 0.0f);

  // Means: every value is divided before it is added. The cell count is a
  // 64-bit product, so large tables do not overflow before the conversion.
  const float allCells = static_cast<float>(static_cast<std::int64_t>(genes) * samples);
  const float sampleCount = static_cast<float>(samples);
  float overallMean = 0.0f;
  for (int g = 0; g < genes; ++g) {
    const float* raw = table.row(g);
    float* value = model.expression.data() + static_cast<std::size_t>(g) * samples;
    float geneMean = 0.0f;
    for (int s = 0; s < samples; ++s) {
      const float v = convertValue(raw[s], scale);
      value[s] = v;
      overallMean = v / allCells + overallMean;
      geneMean = v / sampleCount + geneMean;
    }
    model.geneMean[static_cast<std::size_t>(g)] = geneMean;
  }
  model.overallMean = overallMean;

  // Index: per sample a running product of the ratios to the overall mean,
  // genes in table order (the arithmetic mean: a running sum, each value
  // divided by the gene count before it is added). The samples' products
  // are independent, so they advance together, one gene row at a time.
  const bool geometric = kind == IndexMean::Geometric;
  const float geneCount = static_cast<float>(genes);
  std::vector<float> product(static_cast<std::size_t>(samples), geometric ? 1.0f : 0.0f);
  for (int g = 0; g < genes; ++g) {
    const float* value = model.row(g);
    for (int s = 0; s < samples; ++s) {
      product[s] =
          geometric ? (value[s] / overallMean) * product[s] : value[s] / geneCount + product[s];
    }
  }
  const double exponent = 1.0 / static_cast<double>(genes);
  float indexMean = 0.0f;
  for (int s = 0; s < samples; ++s) {
    model.index[s] =
        geometric
            ? static_cast<float>(std::pow(static_cast<double>(product[s]), exponent)) * overallMean
            : product[s];
    indexMean = model.index[s] / sampleCount + indexMean;
  }
  model.indexMean = indexMean;

  // Population deviation: squares in double, the sum rounded to single
  // precision after every term.
  float sum = 0.0f;
  for (int s = 0; s < samples; ++s) {
    const float d = model.index[s] - indexMean;
    model.indexCentered[s] = d;
    sum = static_cast<float>(static_cast<double>(sum) + static_cast<double>(d) * d);
  }
  sum = sum / sampleCount;
  model.indexDeviation = std::sqrt(sum);
  return model;
}

GeneCorrelation correlateGene(const Model& model, int g) {
  const float* value = model.row(g);
  const float mean = model.geneMean[static_cast<std::size_t>(g)];
  float cross = 0.0f;
  float squares = 0.0f;
  for (int s = 0; s < model.samples; ++s) {
    const float a = model.indexCentered[s];
    const float b = value[s] - mean;
    const float ab = a * b;
    cross = ab + cross;
    const float bb = b * b;
    squares = bb + squares;
  }
  const float sampleCount = static_cast<float>(model.samples);
  GeneCorrelation result;
  result.deviation = std::sqrt(squares / sampleCount);
  result.r = (cross / sampleCount) / (result.deviation * model.indexDeviation);
  result.stability = 1.0f - result.r;
  return result;
}

namespace {

// a * b + c in unsigned 64 bits, saturated at the largest value.
std::uint64_t mulAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t product = 0;
  std::uint64_t sum = 0;
  if (__builtin_mul_overflow(a, b, &product)) return kMax;
  if (__builtin_add_overflow(product, c, &sum)) return kMax;
  return sum;
}

}  // namespace

std::uint64_t potentialBytes(int genes, int samples, int k, std::uint64_t combinations) {
  const auto m = static_cast<std::uint64_t>(genes);
  const auto s = static_cast<std::uint64_t>(samples);
  const auto kk = static_cast<std::uint64_t>(k);
  const std::uint64_t n = combinations;
  std::uint64_t bytes = mulAdd(4 * s, n, 0);  // profiles, one row per combination
  bytes = mulAdd(4, m, bytes);                // sorted single-gene values
  bytes = mulAdd(4, s, bytes);                // index
  bytes = mulAdd(8, n, bytes);                // rankings and stabilities
  bytes = mulAdd(4 * m, s, bytes);            // expression values
  bytes = mulAdd(8 * kk, n, bytes);           // gene indices
  return bytes;
}

}  // namespace normscan::bestkeeper
