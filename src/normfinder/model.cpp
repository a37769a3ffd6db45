#include "normfinder/model.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "combinations/combinations.hpp"

namespace normscan::normfinder {

std::vector<float> convertExpression(const std::vector<float>& values, int method) {
  std::vector<float> out(values);
  if (method != 1) {
    for (float& v : out) v = expressionLog2(v);
  }
  return out;
}

int renumberGroups(const std::vector<int>& raw, std::vector<int>& renumbered,
                   std::vector<int>& sizes) {
  std::vector<int> distinct(raw);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const int groupCount = static_cast<int>(distinct.size());
  renumbered.resize(raw.size());
  sizes.assign(distinct.size(), 0);
  for (std::size_t j = 0; j < raw.size(); ++j) {
    const int g = static_cast<int>(std::lower_bound(distinct.begin(), distinct.end(), raw[j]) -
                                   distinct.begin());
    renumbered[j] = g;
    ++sizes[g];
  }
  return groupCount;
}

namespace {

// Row-major rows x cols -> cols x rows, in tiles that stay in cache.
std::vector<float> transpose(const std::vector<float>& in, int rows, int cols) {
  constexpr int kTile = 32;
  std::vector<float> out(in.size());
  const std::size_t R = static_cast<std::size_t>(rows);
  const std::size_t C = static_cast<std::size_t>(cols);
  for (std::size_t r0 = 0; r0 < R; r0 += kTile) {
    for (std::size_t c0 = 0; c0 < C; c0 += kTile) {
      const std::size_t r1 = std::min(R, r0 + kTile);
      const std::size_t c1 = std::min(C, c0 + kTile);
      for (std::size_t r = r0; r < r1; ++r) {
        for (std::size_t c = c0; c < c1; ++c) out[c * R + r] = in[r * C + c];
      }
    }
  }
  return out;
}

}  // namespace

// Every per-gene sum runs across all genes at once: the loops over samples
// and groups are outside, the loop over genes inside, on sample-major
// (transposed) copies. Each gene's sum still receives its terms in
// ascending sample or group order, so the values are those of the
// gene-by-gene definition, bit for bit.
Model fitModel(std::vector<float> expression, int genes, int samples, std::vector<int> groups,
               std::vector<int> sizes) {
  Model m;
  m.genes = genes;
  m.samples = samples;
  m.groupCount = static_cast<int>(sizes.size());
  m.expression = std::move(expression);
  m.groups = std::move(groups);
  m.groupSizes = std::move(sizes);

  const int M = genes;
  const int S = samples;
  const int G = m.groupCount;
  const std::size_t Mz = static_cast<std::size_t>(M);
  const int* group = m.groups.data();
  std::vector<float> sizeF(G);
  for (int g = 0; g < G; ++g) sizeF[g] = static_cast<float>(m.groupSizes[g]);
  const float genesF = static_cast<float>(M);
  const float groupsF = static_cast<float>(G);

  // Sample-major copy of the table: yT[j * M + i].
  const std::vector<float> yT = transpose(m.expression, M, S);
  const auto sampleRow = [Mz](const std::vector<float>& a, int j) {
    return a.data() + static_cast<std::size_t>(j) * Mz;
  };
  // Group-major working arrays: xT[g * M + i].
  const auto groupRow = [Mz](std::vector<float>& a, int g) {
    return a.data() + static_cast<std::size_t>(g) * Mz;
  };

  // Group means of each gene, every term divided before it is added.
  std::vector<float> meansT(static_cast<std::size_t>(G) * Mz, 0.0f);
  for (int j = 0; j < S; ++j) {
    const float n = sizeF[group[j]];
    const float* yj = sampleRow(yT, j);
    float* mg = groupRow(meansT, group[j]);
    for (std::size_t i = 0; i < Mz; ++i) mg[i] += yj[i] / n;
  }

  // Sample means: the sum over genes first, divided once; the S sums
  // advance together gene by gene.
  m.sampleMeans.assign(S, 0.0f);
  for (int i = 0; i < M; ++i) {
    const float* yi = m.expression.data() + static_cast<std::size_t>(i) * S;
    for (int j = 0; j < S; ++j) m.sampleMeans[j] += yi[j];
  }
  for (int j = 0; j < S; ++j) m.sampleMeans[j] /= genesF;

  m.groupSampleMeans.assign(G, 0.0f);
  for (int j = 0; j < S; ++j) m.groupSampleMeans[group[j]] += m.sampleMeans[j] / sizeF[group[j]];

  // Inter-group differences.
  m.geneMeans.assign(Mz, 0.0f);
  for (int g = 0; g < G; ++g) {
    const float* mg = groupRow(meansT, g);
    for (std::size_t i = 0; i < Mz; ++i) m.geneMeans[i] += mg[i] / groupsF;
  }
  m.groupGeneMeans.assign(G, 0.0f);
  for (int i = 0; i < M; ++i) {
    for (int g = 0; g < G; ++g) m.groupGeneMeans[g] += groupRow(meansT, g)[i] / genesF;
  }
  float grand = 0.0f;
  for (int i = 0; i < M; ++i) grand += m.geneMeans[i] / genesF;
  m.grandMean = grand;

  std::vector<float> differencesT(static_cast<std::size_t>(G) * Mz);
  for (int g = 0; g < G; ++g) {
    const float* mg = groupRow(meansT, g);
    float* dg = groupRow(differencesT, g);
    const float bg = m.groupGeneMeans[g];
    for (std::size_t i = 0; i < Mz; ++i) dg[i] = ((mg[i] - m.geneMeans[i]) - bg) + grand;
  }
  float squares = 0.0f;
  for (int i = 0; i < M; ++i) {
    for (int g = 0; g < G; ++g) {
      const float d = groupRow(differencesT, g)[i];
      const float square = d * d;
      squares += square;
    }
  }
  m.differenceSquares = squares;

  // Residuals and their group means.
  std::vector<float> residualsT(static_cast<std::size_t>(S) * Mz);
  std::vector<float> residualMeansT(static_cast<std::size_t>(G) * Mz, 0.0f);
  for (int j = 0; j < S; ++j) {
    const int g = group[j];
    const float* yj = sampleRow(yT, j);
    const float* mg = groupRow(meansT, g);
    float* rj = residualsT.data() + static_cast<std::size_t>(j) * Mz;
    float* eg = groupRow(residualMeansT, g);
    const float sj = m.sampleMeans[j];
    const float ag = m.groupSampleMeans[g];
    const float n = sizeF[g];
    for (std::size_t i = 0; i < Mz; ++i) {
      const float r = ((yj[i] - mg[i]) - sj) + ag;
      rj[i] = r;
      eg[i] += r / n;
    }
  }

  // Residual variances: each squared deviation in double, divided by
  // (1 - 2/M)(n_g - 1) in double and rounded to single before it is added.
  // The group means above are complete before any deviation is taken.
  const double factor = 1.0 - 2.0 / static_cast<double>(M);
  std::vector<float> variancesT(static_cast<std::size_t>(G) * Mz, 0.0f);
  for (int j = 0; j < S; ++j) {
    const int g = group[j];
    const float* rj = residualsT.data() + static_cast<std::size_t>(j) * Mz;
    const float* eg = groupRow(residualMeansT, g);
    float* vg = groupRow(variancesT, g);
    const double divisor = factor * static_cast<double>(m.groupSizes[g] - 1);
    for (std::size_t i = 0; i < Mz; ++i) {
      const double delta = static_cast<double>(rj[i] - eg[i]);
      vg[i] += static_cast<float>(delta * delta / divisor);
    }
  }
  float variance = 0.0f;
  for (int i = 0; i < M; ++i) {
    for (int g = 0; g < G; ++g) variance += groupRow(variancesT, g)[i] / sizeF[g];
  }
  m.varianceSum = variance;

  float gamma = 0.0f;
  if (G >= 2) {
    gamma = (squares / static_cast<float>(M - 1)) / static_cast<float>(G - 1) -
            (variance / genesF) / groupsF;
    if (gamma < 0.0f) gamma = 0.0f;  // NaN stays NaN
  }
  m.gamma = gamma;

  // Stability of each gene.
  m.stabilities.assign(Mz, 0.0f);
  if (G >= 2) {
    for (int g = 0; g < G; ++g) {
      const float* vg = groupRow(variancesT, g);
      const float* dg = groupRow(differencesT, g);
      const float n = sizeF[g];
      for (std::size_t i = 0; i < Mz; ++i) {
        const float w = vg[i] / n;
        const float rho =
            (std::fabs(dg[i]) * gamma) / (gamma + w) + std::sqrt((gamma * w) / (gamma + w) + w);
        m.stabilities[i] += rho / groupsF;
      }
    }
  } else {
    const float samplesF = static_cast<float>(S);
    const float* v0 = groupRow(variancesT, 0);
    for (std::size_t i = 0; i < Mz; ++i) m.stabilities[i] = std::sqrt(v0[i] / samplesF);
  }

  // The per-gene, per-group arrays in gene-major order.
  const auto geneMajor = [M, G](const std::vector<float>& t) { return transpose(t, G, M); };
  m.geneGroupMeans = geneMajor(meansT);
  m.groupDifferences = geneMajor(differencesT);
  m.residualGroupMeans = geneMajor(residualMeansT);
  m.groupVariances = geneMajor(variancesT);
  return m;
}

ScoreInputs scoreInputs(const Model& model, const std::vector<float>& sorted) {
  return {model.genes,
          model.samples,
          model.groupCount,
          model.expression.data(),
          model.groups.data(),
          model.groupSizes.data(),
          model.sampleMeans.data(),
          model.groupSampleMeans.data(),
          model.groupGeneMeans.data(),
          model.grandMean,
          model.gamma,
          sorted.data()};
}

std::uint64_t potentialBytes(int genes, int samples, int groupCount, int k,
                             std::uint64_t combinations) {
  const std::uint64_t M = static_cast<std::uint64_t>(genes);
  const std::uint64_t S = static_cast<std::uint64_t>(samples);
  const std::uint64_t G = static_cast<std::uint64_t>(groupCount);
  const std::uint64_t K = static_cast<std::uint64_t>(k);
  const std::uint64_t N = combinations;
  return 4 * (M * S + M + 2 * S + 3 * G + 2 * N + S * N + 3 * G * N) + 2 * K * N;
}

void scoreCombinations(const ScoreInputs& inputs, int k, std::uint64_t first, std::size_t count,
                       float* rankings, float* stabilities) {
  if (count == 0) return;
  const std::size_t S = static_cast<std::size_t>(inputs.samples);
  const std::size_t G = static_cast<std::size_t>(inputs.groupCount);
  std::vector<float> scratchData(S + 3 * G);
  const ScoreScratch scratch{scratchData.data(), scratchData.data() + S, scratchData.data() + S + G,
                             scratchData.data() + S + 2 * G};
  std::vector<std::uint32_t> members(static_cast<std::size_t>(k));
  unrankCombination(inputs.genes, k, first, members.data());
  for (std::size_t i = 0;;) {
    stabilities[i] = scoreCombination(inputs, members.data(), k, scratch, &rankings[i]);
    if (++i == count) break;
    nextCombination(inputs.genes, k, members.data());
  }
}

}  // namespace normscan::normfinder
