#include "normfinder/model.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "numeric/transpose.hpp"

namespace normscan::normfinder {

std::vector<float> convertExpression(const std::vector<float>& values, Scale scale) {
  std::vector<float> out(values);
  if (scale != Scale::Ct) {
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

// The model's per-gene arrays while it is fitted: sample-major (yT[j * M + i])
// or group-major (xT[g * M + i]) copies, so that every per-gene sum runs
// across all genes at once. The loops over samples and groups are outside,
// the loop over genes inside; each gene's sum still receives its terms in
// ascending sample or group order, so the values are those of the
// gene-by-gene definition, bit for bit.
struct Fit {
  Model& m;
  std::size_t M;
  std::vector<float> sizeF;  // n_g as floats
  float genesF;
  float groupsF;
  std::vector<float> yT;              // the table, sample-major
  std::vector<float> meansT;          // m(i,g)
  std::vector<float> differencesT;    // d(i,g)
  std::vector<float> residualsT;      // r(i,j), sample-major
  std::vector<float> residualMeansT;  // e(i,g)
  std::vector<float> variancesT;      // v(i,g)

  const float* sampleRow(const std::vector<float>& a, int j) const {
    return a.data() + static_cast<std::size_t>(j) * M;
  }
  float* groupRow(std::vector<float>& a, int g) const {
    return a.data() + static_cast<std::size_t>(g) * M;
  }
  const float* groupRow(const std::vector<float>& a, int g) const {
    return a.data() + static_cast<std::size_t>(g) * M;
  }
};

// Group means of each gene, every term divided before it is added.
void groupMeans(Fit& f) {
  const Model& m = f.m;
  f.meansT.assign(static_cast<std::size_t>(m.groupCount) * f.M, 0.0f);
  for (int j = 0; j < m.samples; ++j) {
    const int g = m.groups[j];
    const float n = f.sizeF[g];
    const float* yj = f.sampleRow(f.yT, j);
    float* mg = f.groupRow(f.meansT, g);
    for (std::size_t i = 0; i < f.M; ++i) mg[i] += yj[i] / n;
  }
}

// Sample means: the sum over genes first, divided once; the S sums advance
// together gene by gene. Then their group means.
void sampleMeans(Fit& f) {
  Model& m = f.m;
  const int S = m.samples;
  m.sampleMeans.assign(S, 0.0f);
  for (int i = 0; i < m.genes; ++i) {
    const float* yi = m.expression.data() + static_cast<std::size_t>(i) * S;
    for (int j = 0; j < S; ++j) m.sampleMeans[j] += yi[j];
  }
  for (int j = 0; j < S; ++j) m.sampleMeans[j] /= f.genesF;
  m.groupSampleMeans.assign(m.groupCount, 0.0f);
  for (int j = 0; j < S; ++j) {
    m.groupSampleMeans[m.groups[j]] += m.sampleMeans[j] / f.sizeF[m.groups[j]];
  }
}

// Inter-group differences d(i,g) and the sum of their squares D.
void interGroupDifferences(Fit& f) {
  Model& m = f.m;
  const int G = m.groupCount;
  m.geneMeans.assign(f.M, 0.0f);
  for (int g = 0; g < G; ++g) {
    const float* mg = f.groupRow(f.meansT, g);
    for (std::size_t i = 0; i < f.M; ++i) m.geneMeans[i] += mg[i] / f.groupsF;
  }
  m.groupGeneMeans.assign(G, 0.0f);
  for (int i = 0; i < m.genes; ++i) {
    for (int g = 0; g < G; ++g) m.groupGeneMeans[g] += f.groupRow(f.meansT, g)[i] / f.genesF;
  }
  float grand = 0.0f;
  for (int i = 0; i < m.genes; ++i) grand += m.geneMeans[i] / f.genesF;
  m.grandMean = grand;

  f.differencesT.resize(static_cast<std::size_t>(G) * f.M);
  for (int g = 0; g < G; ++g) {
    const float* mg = f.groupRow(f.meansT, g);
    float* dg = f.groupRow(f.differencesT, g);
    const float bg = m.groupGeneMeans[g];
    for (std::size_t i = 0; i < f.M; ++i) dg[i] = ((mg[i] - m.geneMeans[i]) - bg) + grand;
  }
  float squares = 0.0f;
  for (int i = 0; i < m.genes; ++i) {
    for (int g = 0; g < G; ++g) {
      const float d = f.groupRow(f.differencesT, g)[i];
      const float square = d * d;
      squares += square;
    }
  }
  m.differenceSquares = squares;
}

// Residuals and their group means.
void residuals(Fit& f) {
  const Model& m = f.m;
  f.residualsT.resize(static_cast<std::size_t>(m.samples) * f.M);
  f.residualMeansT.assign(static_cast<std::size_t>(m.groupCount) * f.M, 0.0f);
  for (int j = 0; j < m.samples; ++j) {
    const int g = m.groups[j];
    const float* yj = f.sampleRow(f.yT, j);
    const float* mg = f.groupRow(f.meansT, g);
    float* rj = f.residualsT.data() + static_cast<std::size_t>(j) * f.M;
    float* eg = f.groupRow(f.residualMeansT, g);
    const float sj = m.sampleMeans[j];
    const float ag = m.groupSampleMeans[g];
    const float n = f.sizeF[g];
    for (std::size_t i = 0; i < f.M; ++i) {
      const float r = ((yj[i] - mg[i]) - sj) + ag;
      rj[i] = r;
      eg[i] += r / n;
    }
  }
}

// Residual variances: each squared deviation in double, divided by
// (1 - 2/M)(n_g - 1) in double and rounded to single before it is added.
// The group means above are complete before any deviation is taken. Then
// their sum V over genes and groups, each divided by n_g.
void residualVariances(Fit& f) {
  Model& m = f.m;
  const double factor = 1.0 - 2.0 / static_cast<double>(m.genes);
  f.variancesT.assign(static_cast<std::size_t>(m.groupCount) * f.M, 0.0f);
  for (int j = 0; j < m.samples; ++j) {
    const int g = m.groups[j];
    const float* rj = f.residualsT.data() + static_cast<std::size_t>(j) * f.M;
    const float* eg = f.groupRow(f.residualMeansT, g);
    float* vg = f.groupRow(f.variancesT, g);
    const double divisor = factor * static_cast<double>(m.groupSizes[g] - 1);
    for (std::size_t i = 0; i < f.M; ++i) {
      const double delta = static_cast<double>(rj[i] - eg[i]);
      vg[i] += static_cast<float>(delta * delta / divisor);
    }
  }
  float variance = 0.0f;
  for (int i = 0; i < m.genes; ++i) {
    for (int g = 0; g < m.groupCount; ++g) variance += f.groupRow(f.variancesT, g)[i] / f.sizeF[g];
  }
  m.varianceSum = variance;
}

// The between-group variation gamma (0 with one group) and the stability
// of each gene.
void stabilities(Fit& f) {
  Model& m = f.m;
  const int M = m.genes;
  const int G = m.groupCount;
  float gamma = 0.0f;
  if (G >= 2) {
    gamma = (m.differenceSquares / static_cast<float>(M - 1)) / static_cast<float>(G - 1) -
            (m.varianceSum / f.genesF) / f.groupsF;
    if (gamma < 0.0f) gamma = 0.0f;  // NaN stays NaN
  }
  m.gamma = gamma;

  m.stabilities.assign(f.M, 0.0f);
  if (G >= 2) {
    for (int g = 0; g < G; ++g) {
      const float* vg = f.groupRow(f.variancesT, g);
      const float* dg = f.groupRow(f.differencesT, g);
      const float n = f.sizeF[g];
      for (std::size_t i = 0; i < f.M; ++i) {
        const float w = vg[i] / n;
        const float rho =
            (std::fabs(dg[i]) * gamma) / (gamma + w) + std::sqrt((gamma * w) / (gamma + w) + w);
        m.stabilities[i] += rho / f.groupsF;
      }
    }
  } else {
    const float samplesF = static_cast<float>(m.samples);
    const float* v0 = f.groupRow(f.variancesT, 0);
    for (std::size_t i = 0; i < f.M; ++i) m.stabilities[i] = std::sqrt(v0[i] / samplesF);
  }
}

}  // namespace

Model fitModel(std::vector<float> expression, int genes, int samples, std::vector<int> groups,
               std::vector<int> sizes) {
  Model m;
  m.genes = genes;
  m.samples = samples;
  m.groupCount = static_cast<int>(sizes.size());
  m.expression = std::move(expression);
  m.groups = std::move(groups);
  m.groupSizes = std::move(sizes);

  const std::size_t M = static_cast<std::size_t>(genes);
  const std::size_t S = static_cast<std::size_t>(samples);
  const std::size_t G = static_cast<std::size_t>(m.groupCount);
  Fit f{m,  M,  {}, static_cast<float>(genes), static_cast<float>(m.groupCount), {}, {}, {},
        {}, {}, {}};
  for (int size : m.groupSizes) f.sizeF.push_back(static_cast<float>(size));
  f.yT = transposed(m.expression.data(), M, S);

  groupMeans(f);
  sampleMeans(f);
  interGroupDifferences(f);
  residuals(f);
  residualVariances(f);
  stabilities(f);

  // The per-gene, per-group arrays in gene-major order.
  m.geneGroupMeans = transposed(f.meansT.data(), G, M);
  m.groupDifferences = transposed(f.differencesT.data(), G, M);
  m.residualGroupMeans = transposed(f.residualMeansT.data(), G, M);
  m.groupVariances = transposed(f.variancesT.data(), G, M);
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

}  // namespace normscan::normfinder
