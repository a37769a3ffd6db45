// One registry of equivalence cases for every measure and path: a table of
// cases (measure, scale, genes around the lane width of 8, samples, k,
// groups, planted rows) whose combinations are scored by the measure's
// literal rendition, by the range scorer on the portable loop and on the
// AVX2 loop where the CPU has it, and, in the CUDA build with a GPU, by the
// device path; the results must agree bit for bit (the device within the
// tolerance of its arithmetic). Each case checks the whole list (a window of
// it where the literal rendition is slow), short ranges at random ranks and
// at the end of the list, so that the 8-lane blocks start and end anywhere,
// and the list in slices of 1 to 7 combinations scored on all threads.
//
// --fast computes the same quantities in double by other formulas (from
// the genes' moments), so no literal rendition gives its bits: its cases
// take the portable loop's results as the literal ones, once each has been
// held against the definitions in double, sample by sample
// (*_fast_reference.hpp): every stability the rounding to float of a value
// within kFastAgreement of the definition's, every Ranking the definition's
// but where the definition decides it by less than that.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/simd.hpp"
#include "bestkeeper/fast_job.hpp"
#include "bestkeeper/job.hpp"
#include "bestkeeper_fast_reference.hpp"
#include "bestkeeper_reference.hpp"
#include "combinations/combinations.hpp"
#include "deltact/job.hpp"
#include "deltact/score.hpp"
#include "device/attach.hpp"
#include "device/device.hpp"
#include "genorm/fast_job.hpp"
#include "genorm/job.hpp"
#include "genorm_fast_reference.hpp"
#include "genorm_reference.hpp"
#include "normfinder/fast_job.hpp"
#include "normfinder/job.hpp"
#include "normfinder_fast_reference.hpp"
#include "normfinder_reference.hpp"
#include "numeric/scale.hpp"
#include "random_table.hpp"
#include "ranking_reference.hpp"
#include "scales.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

enum class Measure {
  GeNorm,
  NormFinder,
  BestKeeper,
  FastGeNorm,
  FastNormFinder,
  FastBestKeeper,
  DeltaCt
};

bool isNormFinder(Measure m) { return m == Measure::NormFinder || m == Measure::FastNormFinder; }

// What the table of a case holds besides drawn values (test::TableSpec).
enum Rows : unsigned {
  Drawn = 0,
  Grid = 1u << 0,           // values on a grid: ties and exact means
  Copies = 1u << 1,         // genes that copy or shift earlier genes
  Flat = 1u << 2,           // every gene a shifted copy of gene 0 (on the grid)
  NaNZero = 1u << 3,        // a NaN row (gene 1) and a zero row (the second last)
  Constant = 1u << 4,       // gene 2 constant
  FirstConstant = 1u << 5,  // gene 0 constant: a NaN value heads the ordered list
  NaNCell = 1u << 6,        // one NaN in the third last gene
  Mirror = 1u << 7,         // genes 1 and 2 with a constant sum: a constant profile on a grid
  Duplicate = 1u << 8,      // the last gene a copy of gene 0
  Coarse = 1u << 9,         // values on a grid of 8 points: ties everywhere
  Huge = 1u << 10,          // values near the float maximum in genes 0, 3 and 5: sums overflow
};

struct Case {
  Measure measure;
  Scale scale;
  int genes;
  int samples;
  std::vector<int> ks;
  unsigned rows;
  const char* groups = "";  // NormFinder: one group digit per sample
};

constexpr int kGridPoints = 89;
constexpr int kCoarsePoints = 8;

// Gene counts around the lane width (1 has no combination of k >= 2),
// sample counts from 1 up, odd and even; one group, several, interleaved or
// contiguous, and a group of one sample (NaN throughout).
const Case kCases[] = {
    {Measure::GeNorm, Scale::Ct, 2, 3, {2}, Grid | Copies},
    {Measure::GeNorm, Scale::Linear, 2, 1, {2}, Grid | Copies},
    {Measure::GeNorm, Scale::Ct, 3, 5, {2, 3}, Grid | Copies | NaNZero},
    {Measure::GeNorm, Scale::Linear, 3, 8, {2, 3}, Grid | Flat},
    {Measure::GeNorm, Scale::Ct, 7, 7, {2, 3, 4}, Grid | Copies | NaNZero},
    {Measure::GeNorm, Scale::Linear, 7, 2, {2, 3, 4}, Grid | Copies},
    {Measure::GeNorm, Scale::Ct, 8, 8, {2, 3, 4}, Grid | Flat},
    {Measure::GeNorm, Scale::Linear, 8, 9, {2, 3, 4}, Grid | Copies | NaNZero},
    {Measure::GeNorm, Scale::Ct, 9, 17, {2, 3, 4}, Grid | Copies},
    {Measure::GeNorm, Scale::Linear, 9, 3, {2, 3, 4}, Grid | Copies | NaNZero},
    {Measure::GeNorm, Scale::Ct, 15, 50, {2, 3, 4}, Grid | Copies | NaNZero},
    {Measure::GeNorm, Scale::Linear, 15, 8, {2, 3, 4}, Grid | Flat},
    {Measure::GeNorm, Scale::Ct, 16, 1, {2, 3, 4}, Grid | Copies},
    {Measure::GeNorm, Scale::Linear, 16, 5, {2, 3, 4}, Grid | Copies | NaNZero},
    {Measure::GeNorm, Scale::Ct, 17, 8, {2, 3, 4}, Grid | Flat},
    {Measure::GeNorm, Scale::Linear, 17, 7, {2, 3, 4}, Grid | Copies | NaNZero},
    {Measure::GeNorm, Scale::Ct, 31, 9, {2, 3, 4}, Grid | Copies},
    {Measure::GeNorm, Scale::Linear, 31, 2, {2, 3, 4}, Grid | Copies | NaNZero},
    {Measure::GeNorm, Scale::Ct, 33, 3, {2, 3, 4}, Grid | Copies | NaNZero},
    {Measure::GeNorm, Scale::Linear, 33, 8, {2, 3, 4}, Grid | Flat},
    {Measure::GeNorm, Scale::Ct, 40, 17, {2, 3, 4}, Grid | Copies},
    {Measure::GeNorm, Scale::Linear, 40, 50, {2, 3, 4}, Grid | Copies | NaNZero},
    {Measure::GeNorm, Scale::Ct, 65, 5, {2, 3, 4}, Grid | Copies | NaNZero},
    {Measure::GeNorm, Scale::Linear, 65, 8, {2, 3, 4}, Grid | Flat},

    {Measure::NormFinder, Scale::Ct, 6, 8, {2, 3, 4}, Drawn, "00011112"},
    {Measure::NormFinder, Scale::Ct, 7, 6, {2, 3, 4}, Drawn, "000000"},
    {Measure::NormFinder, Scale::Ct, 7, 7, {2, 3, 4}, Drawn, "0000000"},
    {Measure::NormFinder, Scale::Ct, 8, 9, {2, 3, 4}, Drawn, "335553533"},
    {Measure::NormFinder, Scale::Ct, 8, 9, {2, 3, 4}, Grid | Constant, "335553533"},
    {Measure::NormFinder, Scale::Ct, 9, 10, {2, 3, 4}, Grid | Duplicate, "0011222102"},
    {Measure::NormFinder, Scale::Ct, 9, 11, {2, 3, 4}, Drawn, "00112221021"},
    {Measure::NormFinder, Scale::Ct, 10, 12, {2, 3, 4}, Drawn, "411422777124"},
    {Measure::NormFinder, Scale::Ct, 12, 10, {2, 3, 4}, Grid | Duplicate, "0101010101"},
    {Measure::NormFinder, Scale::Ct, 15, 13, {2, 3, 4}, Grid | Constant, "4114227771247"},
    {Measure::NormFinder, Scale::Ct, 16, 9, {2, 3, 4}, Drawn, "000111120"},
    {Measure::NormFinder, Scale::Ct, 17, 11, {2, 3, 4}, Grid | Constant | NaNCell, "01010101011"},
    {Measure::NormFinder, Scale::Ct, 24, 17, {2, 3, 4}, Constant, "00000111111110000"},
    {Measure::NormFinder, Scale::Ct, 31, 7, {2, 3, 4}, Grid, "2221111"},
    {Measure::NormFinder, Scale::Linear, 8, 6, {2, 3, 4}, Grid | FirstConstant, "001122"},
    {Measure::NormFinder, Scale::Linear, 17, 9, {2, 3}, Drawn, "011100220"},
    {Measure::NormFinder, Scale::Ct, 33, 5, {2, 3}, Grid | Copies | NaNZero, "00111"},
    // One-sample groups and overflow: NaNs everywhere, of one sign on every path.
    {Measure::NormFinder, Scale::Ct, 9, 2, {2, 3, 4}, Constant | Huge, "01"},

    {Measure::BestKeeper, Scale::Ct, 2, 1, {2}, Coarse},
    {Measure::BestKeeper, Scale::Linear, 3, 2, {2, 3}, Coarse | FirstConstant},
    {Measure::BestKeeper, Scale::Ct, 4, 6, {2, 3, 4}, Coarse | FirstConstant},
    {Measure::BestKeeper, Scale::Linear, 5, 12, {2, 3, 4}, Drawn},
    {Measure::BestKeeper, Scale::Ct, 7, 5, {2, 3, 4}, Drawn},
    {Measure::BestKeeper, Scale::Linear, 8, 9, {2, 3, 4}, Grid | Constant},
    {Measure::BestKeeper, Scale::Ct, 9, 13, {2, 3, 4}, Mirror},
    {Measure::BestKeeper, Scale::Ct, 9, 6, {2, 3, 4}, Grid | Copies | NaNZero},
    {Measure::BestKeeper, Scale::Ct, 11, 1, {2, 3, 4}, FirstConstant},
    {Measure::BestKeeper, Scale::Linear, 13, 3, {2, 3, 4}, Coarse},
    {Measure::BestKeeper, Scale::Ct, 10, 9, {2, 3, 4}, Coarse | Constant},
    {Measure::BestKeeper, Scale::Ct, 15, 4, {2, 3, 4}, Grid},
    {Measure::BestKeeper, Scale::Linear, 16, 11, {2, 3, 4}, Constant},
    {Measure::BestKeeper, Scale::Ct, 17, 7, {2, 3, 4}, Grid | NaNCell},
    {Measure::BestKeeper, Scale::Linear, 24, 31, {2, 3, 4}, Drawn},
    {Measure::BestKeeper, Scale::Ct, 33, 3, {2, 3, 4}, Grid | Mirror},

    // --fast: ties (copies, a duplicate), a constant gene (zero variances),
    // one group or several, a group of one sample.
    {Measure::FastGeNorm, Scale::Ct, 2, 3, {2}, Drawn},
    {Measure::FastGeNorm, Scale::Linear, 5, 7, {2, 3}, Grid | Copies},
    {Measure::FastGeNorm, Scale::Ct, 8, 8, {2, 3, 4}, Drawn},
    {Measure::FastGeNorm, Scale::Linear, 9, 5, {2, 3, 4}, Duplicate},
    {Measure::FastGeNorm, Scale::Ct, 16, 12, {2, 3, 4}, Grid | Constant},
    {Measure::FastGeNorm, Scale::Linear, 17, 9, {2, 3, 4}, Drawn},
    {Measure::FastGeNorm, Scale::Ct, 23, 6, {2, 3, 4}, Copies},
    {Measure::FastGeNorm, Scale::Linear, 34, 3, {2, 3}, Drawn},

    {Measure::FastNormFinder, Scale::Ct, 3, 4, {2, 3}, Drawn, "0011"},
    {Measure::FastNormFinder, Scale::Linear, 5, 8, {2, 3, 4}, Drawn, "00000000"},
    {Measure::FastNormFinder, Scale::Ct, 8, 9, {2, 3, 4}, Grid | Constant, "335553533"},
    {Measure::FastNormFinder, Scale::Ct, 9, 10, {2, 3, 4}, Duplicate, "0011222102"},
    {Measure::FastNormFinder, Scale::Linear, 16, 7, {2, 3, 4}, Drawn, "0000000"},
    {Measure::FastNormFinder, Scale::Ct, 17, 9, {2, 3, 4}, Constant, "000011122"},
    {Measure::FastNormFinder, Scale::Linear, 23, 12, {2, 3, 4}, Drawn, "010101010101"},
    {Measure::FastNormFinder, Scale::Ct, 34, 10, {2, 3}, Grid, "0001112233"},
    // Groups of one sample: NaN throughout.
    {Measure::FastNormFinder, Scale::Ct, 9, 2, {2, 3, 4}, Drawn, "01"},

    {Measure::FastBestKeeper, Scale::Ct, 2, 5, {2}, Drawn},
    {Measure::FastBestKeeper, Scale::Linear, 4, 2, {2, 3}, Drawn},
    {Measure::FastBestKeeper, Scale::Ct, 5, 7, {2, 3, 4}, Duplicate},
    {Measure::FastBestKeeper, Scale::Linear, 9, 8, {2, 3, 4}, Grid},
    {Measure::FastBestKeeper, Scale::Ct, 16, 5, {2, 3, 4}, Drawn},
    {Measure::FastBestKeeper, Scale::Ct, 17, 9, {2, 3, 4}, Copies},
    {Measure::FastBestKeeper, Scale::Ct, 23, 12, {2, 3, 4}, Duplicate | Constant},
    {Measure::FastBestKeeper, Scale::Linear, 34, 6, {2, 3}, Drawn},

    {Measure::DeltaCt, Scale::Ct, 2, 3, {2}, Drawn},
    {Measure::DeltaCt, Scale::Linear, 3, 5, {2, 3}, Grid | Copies},
    {Measure::DeltaCt, Scale::Ct, 5, 8, {2, 3, 4}, Drawn},
    {Measure::DeltaCt, Scale::Linear, 8, 9, {2, 3, 4}, Grid | Constant},
    {Measure::DeltaCt, Scale::Ct, 9, 17, {2, 3, 4}, Duplicate},
    {Measure::DeltaCt, Scale::Ct, 13, 4, {2, 3, 4}, Coarse},
    {Measure::DeltaCt, Scale::Linear, 17, 7, {2, 3, 4}, Copies | NaNCell},
    {Measure::DeltaCt, Scale::Ct, 33, 3, {2, 3}, Grid | Mirror},
};

const char* measureName(Measure measure) {
  switch (measure) {
    case Measure::GeNorm:
      return "GeNorm";
    case Measure::NormFinder:
      return "NormFinder";
    case Measure::BestKeeper:
      return "BestKeeper";
    case Measure::FastGeNorm:
      return "FastGeNorm";
    case Measure::FastNormFinder:
      return "FastNormFinder";
    case Measure::FastBestKeeper:
      return "FastBestKeeper";
    case Measure::DeltaCt:
      return "DeltaCt";
  }
  return "";
}

std::string caseName(const Case& c) {
  return std::string(measureName(c.measure)) + "_m" +
         std::to_string(1 + test::scaleIndex(c.scale)) + "_" + std::to_string(c.genes) + "x" +
         std::to_string(c.samples);
}

std::vector<float> caseTable(const Case& c, std::mt19937& rng) {
  test::TableSpec spec{.genes = c.genes,
                       .samples = c.samples,
                       .scale = c.scale,
                       .grid = (c.rows & Coarse) != 0 ? kCoarsePoints
                               : (c.rows & Grid) != 0 ? kGridPoints
                                                      : 0,
                       .copies = (c.rows & Copies) != 0,
                       .flat = (c.rows & Flat) != 0};
  using test::Plant;
  if ((c.rows & NaNZero) != 0) {
    spec.plants.push_back({Plant::NaNRow, 1});
    spec.plants.push_back({Plant::Zero, -2});
  }
  if ((c.rows & Constant) != 0) spec.plants.push_back({Plant::Constant, 2});
  if ((c.rows & FirstConstant) != 0) spec.plants.push_back({Plant::Constant, 0});
  if ((c.rows & NaNCell) != 0) spec.plants.push_back({Plant::NaNCell, -3});
  if ((c.rows & Mirror) != 0) spec.plants.push_back({Plant::Mirror, 2, 1});
  if ((c.rows & Duplicate) != 0) spec.plants.push_back({Plant::Copy, -1, 0});
  std::vector<float> values = test::randomTable(rng, spec);
  if ((c.rows & Huge) != 0) {
    const std::size_t S = static_cast<std::size_t>(c.samples);
    values[0] = 3.2e37f;
    values[3 * S] = 3.3e38f;
    values[5 * S + 1] = 1e20f;
  }
  return values;
}

GeneTable geneTable(const Case& c, std::vector<float> values) {
  GeneTable table;
  table.genes = c.genes;
  table.samples = c.samples;
  table.names.resize(static_cast<std::size_t>(c.genes));
  table.values = std::move(values);
  return table;
}

// Scores count combinations from rank first into rankings and stabilities.
using Scorer = std::function<void(std::uint64_t first, std::size_t count, float* rankings,
                                  float* stabilities)>;

// One case at one k: the literal rendition, the job the pipeline would run,
// and what the device check needs.
struct Paths {
  std::uint64_t total = 0;
  // Ranges longer than this are checked on a window: the literal rendition
  // of geNorm costs O(n^2) per combination.
  std::uint64_t longestRange = std::numeric_limits<std::uint64_t>::max();
  // geNorm's results may carry NaN of either sign where a NaN row meets the
  // infinities of a zero row (see bitsOf).
  bool anyNaN = false;
  Scorer literal;
  ScoringJob* job = nullptr;     // the job's scoring (range scorer, device path)
  std::function<void()> attach;  // attaches the device path to the job
  std::vector<float> sorted;     // NormFinder, BestKeeper: the ordered single-gene values
  std::shared_ptr<void> keep;    // owns the job and the literal's data
};

Paths geNormPaths(const Case& c, int k, const std::vector<float>& x) {
  struct Data {
    GeNormJob job;
    std::vector<float> x;
    reference::GeNormPairs pairs;
  };
  auto data = std::make_shared<Data>();
  Paths p;
  calculateCombinationNumber(c.genes, k, p.total);
  data->job = genorm::buildJob(geneTable(c, x), c.scale, k, p.total);
  data->x = x;
  data->pairs = reference::geNormPairs(x, c.genes, c.samples, c.scale);
  p.longestRange = 300;
  p.anyNaN = true;
  const int n = c.genes, S = c.samples;
  const Scale scale = c.scale;
  p.literal = [data, n, S, scale, k](std::uint64_t first, std::size_t count, float* rankings,
                                     float* stabilities) {
    std::vector<std::uint32_t> members(static_cast<std::size_t>(k));
    unrankCombination(n, k, first, members.data());
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) nextCombination(n, k, members.data());
      const reference::GeNormCombination r =
          reference::geNormCombination(data->x, n, S, scale, data->pairs, members, true);
      rankings[i] = r.ranking;
      stabilities[i] = r.stability;
    }
  };
  p.job = &data->job.combinations;
  p.attach = [data] { attachDevice(data->job); };
  p.keep = data;
  return p;
}

Paths normFinderPaths(const Case& c, int k, const std::vector<float>& x) {
  struct Data {
    NormFinderJob job;
    reference::NormFinderFit fit;
  };
  auto data = std::make_shared<Data>();
  Paths p;
  calculateCombinationNumber(c.genes, k, p.total);
  std::vector<int> raw;
  for (const char* g = c.groups; *g != '\0'; ++g) raw.push_back(*g - '0');
  data->job = normfinder::buildJob(geneTable(c, x), c.scale, raw, k, p.total);
  // The literal background: the literal fit of the converted values, ordered
  // by the selection passes.
  std::vector<int> groups, sizes;
  normfinder::renumberGroups(raw, groups, sizes);
  data->fit = reference::normFinderFit(normfinder::convertExpression(x, c.scale), c.genes,
                                       c.samples, groups, sizes);
  p.sorted = reference::selectionSort(data->fit.stabilities);
  const int M = c.genes, S = c.samples;
  p.literal = [data, sorted = p.sorted, M, S, k](std::uint64_t first, std::size_t count,
                                                 float* rankings, float* stabilities) {
    const reference::NormFinderFit& f = data->fit;
    const int G = f.groupCount;
    const int B = static_cast<int>(count);
    std::vector<std::int16_t> list;
    std::vector<std::uint32_t> members(static_cast<std::size_t>(k));
    unrankCombination(M, k, first, members.data());
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) nextCombination(M, k, members.data());
      for (std::uint32_t m : members) list.push_back(static_cast<std::int16_t>(m));
    }
    std::vector<float> profiles(count * static_cast<std::size_t>(S));
    std::vector<float> mc(count * static_cast<std::size_t>(G)), ec(mc.size()), vc(mc.size());
    reference::normFinderBatch(M, S, k, B, f.expression.data(), list.data(), rankings, stabilities,
                               G, f.groups.data(), f.groupSizes.data(), f.sampleMeans.data(),
                               f.groupSampleMeans.data(), f.groupGeneMeans.data(), f.grandMean,
                               f.gamma, sorted.data(), profiles.data(), mc.data(), ec.data(),
                               vc.data());
  };
  p.job = &data->job.combinations;
  p.attach = [data] { attachDevice(data->job); };
  p.keep = data;
  return p;
}

Paths bestKeeperPaths(const Case& c, int k, const std::vector<float>& x) {
  struct Data {
    BestKeeperJob job;
    std::vector<std::uint64_t> list;
  };
  auto data = std::make_shared<Data>();
  Paths p;
  calculateCombinationNumber(c.genes, k, p.total);
  data->job = bestkeeper::buildJob(geneTable(c, x), c.scale, k, p.total);
  // BestKeeper's statistics have one rendition, the model's; the literal
  // part is the combination stage and the Ranking rule.
  const bestkeeper::Model& model = data->job.scoring->model;
  std::vector<float> single;
  for (int g = 0; g < c.genes; ++g) single.push_back(bestkeeper::correlateGene(model, g).stability);
  p.sorted = reference::selectionSort(single);
  data->list = reference::allCombinations(c.genes, k);
  const int M = c.genes, S = c.samples;
  p.literal = [data, sorted = p.sorted, M, S, k](std::uint64_t first, std::size_t count,
                                                 float* rankings, float* stabilities) {
    const bestkeeper::Model& m = data->job.scoring->model;
    std::vector<float> profiles(count * static_cast<std::size_t>(S));
    reference::bestKeeperBatch(M, S, k, static_cast<int>(count), m.expression.data(),
                               data->list.data() + first * static_cast<std::uint64_t>(k), rankings,
                               stabilities, m.index.data(), m.indexMean, m.indexDeviation,
                               sorted.data(), profiles.data());
  };
  p.job = &data->job.combinations;
  p.attach = [data] { attachDevice(data->job); };
  p.keep = data;
  return p;
}

// The relative agreement of --fast with the definitions in double: both are
// double computations of the same quantities by different formulas, so they
// differ by rounding only, far below this. BestKeeper's 1 - r holds r's
// rounding in full, so there it is absolute, kRoundingOfR, near 0.
constexpr double kFastAgreement = 1e-9;
constexpr double kRoundingOfR = 1e-14;

// One combination by the definitions: its Ranking and stability, and the
// smallest relative gap of a decision its Ranking rests on.
struct Definition {
  double ranking = 0.0;
  double stability = 0.0;
  double margin = INFINITY;
};
using Define = std::function<Definition(const std::vector<std::uint32_t>& members)>;

// The literal scores of a --fast case: the portable loop's, each held
// against the definitions (the file's comment).
Scorer fastLiteral(const ScoringJob* job, int n, int k, Define define, double absolute) {
  return [job, n, k, define, absolute](std::uint64_t first, std::size_t count, float* rankings,
                                       float* stabilities) {
    setSimdLevelForTesting(SimdLevel::Portable);
    job->scoreRange(first, count, rankings, stabilities);
    std::vector<std::uint32_t> members(static_cast<std::size_t>(k));
    unrankCombination(n, k, first, members.data());
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) nextCombination(n, k, members.data());
      const Definition d = define(members);
      const float s = stabilities[i];
      const double ulp = std::fabs(static_cast<double>(std::nextafter(s, INFINITY)) - s);
      const bool near = std::isnan(d.stability)
                            ? std::isnan(s)
                            : s == d.stability || std::fabs(s - d.stability) <=
                                                      kFastAgreement * std::fabs(d.stability) +
                                                          absolute + 0.5 * ulp;
      const bool ranked =
          d.margin <= 2.0 * kFastAgreement || rankings[i] == static_cast<float>(d.ranking);
      if (!near || !ranked) {
        ADD_FAILURE() << "rank " << first + i << ": " << rankings[i] << " " << s
                      << " by the portable loop, " << d.ranking << " " << d.stability
                      << " by definition (margin " << d.margin << ")";
        return;
      }
    }
  };
}

// The Ranking of a value by the definitions: among the single genes' values
// (ordered by reference::selectionSort). Its margin is 0 where a single
// gene's value lies within twice the agreement of it (absolute, as well as
// relative), so that the two paths may order them either way.
Definition rankAmongSingles(const std::vector<double>& sorted, double value, double absolute) {
  const int M = static_cast<int>(sorted.size());
  Definition d;
  d.stability = value;
  d.ranking = static_cast<double>(reference::linearCount(sorted.data(), M, value)) / M;
  for (const double single : sorted) {
    const double gap = std::fabs(single - value);
    const double scale = std::max(std::fabs(single), std::fabs(value));
    if (single == value || gap <= 2.0 * absolute) d.margin = 0.0;
    if (gap / scale < d.margin) d.margin = gap / scale;
  }
  return d;
}

Paths fastGeNormPaths(const Case& c, int k, const std::vector<float>& x) {
  struct Data {
    GeNormJob job;
    fastref::Model reference;
  };
  auto data = std::make_shared<Data>();
  Paths p;
  calculateCombinationNumber(c.genes, k, p.total);
  data->job = genorm::buildFastJob(geneTable(c, x), c.scale, k, p.total);
  data->reference = fastref::buildModel(x, c.genes, c.samples, c.scale);
  // The definitions' elimination costs O(n^2 S) per combination.
  p.longestRange = 300;
  p.literal = fastLiteral(
      &data->job.combinations, c.genes, k,
      [data](const std::vector<std::uint32_t>& members) {
        const fastref::Combination d = fastref::scoreCombination(data->reference, members);
        return Definition{d.ranking, d.stability, d.margin};
      },
      0.0);
  p.job = &data->job.combinations;
  p.attach = [] {};
  p.keep = data;
  return p;
}

Paths fastNormFinderPaths(const Case& c, int k, const std::vector<float>& x) {
  struct Data {
    NormFinderJob job;
    normfinder::fastref::Model reference;
    std::vector<double> sorted;
  };
  auto data = std::make_shared<Data>();
  Paths p;
  calculateCombinationNumber(c.genes, k, p.total);
  std::vector<int> raw;
  for (const char* g = c.groups; *g != '\0'; ++g) raw.push_back(*g - '0');
  data->job = normfinder::buildFastJob(geneTable(c, x), c.scale, raw, k, p.total);
  std::vector<int> groups, sizes;
  normfinder::renumberGroups(raw, groups, sizes);
  data->reference = normfinder::fastref::fit(x, c.scale, c.genes, c.samples, groups, sizes);
  data->sorted = reference::selectionSort(data->reference.stability);
  p.literal = fastLiteral(
      &data->job.combinations, c.genes, k,
      [data](const std::vector<std::uint32_t>& members) {
        return rankAmongSingles(data->sorted,
                                normfinder::fastref::combination(data->reference, members), 0.0);
      },
      0.0);
  p.job = &data->job.combinations;
  p.attach = [] {};
  p.keep = data;
  return p;
}

Paths fastBestKeeperPaths(const Case& c, int k, const std::vector<float>& x) {
  struct Data {
    BestKeeperJob job;
    bestkeeper::fastref::Model reference;
    std::vector<double> sorted;
  };
  auto data = std::make_shared<Data>();
  Paths p;
  calculateCombinationNumber(c.genes, k, p.total);
  data->job = bestkeeper::buildFastJob(geneTable(c, x), c.scale, k, p.total);
  data->reference = bestkeeper::fastref::build(x, c.genes, c.samples, c.scale);
  std::vector<double> single;
  for (int g = 0; g < c.genes; ++g)
    single.push_back(bestkeeper::fastref::single(data->reference, g));
  data->sorted = reference::selectionSort(single);
  p.literal = fastLiteral(
      &data->job.combinations, c.genes, k,
      [data](const std::vector<std::uint32_t>& members) {
        return rankAmongSingles(
            data->sorted, bestkeeper::fastref::combination(data->reference, members), kRoundingOfR);
      },
      kRoundingOfR);
  p.job = &data->job.combinations;
  p.attach = [] {};
  p.keep = data;
  return p;
}

// Delta-Ct's literal part: score.hpp's one combination, its member sums
// formed anew (the range scorer keeps the shared members' sums along the
// list), and the Ranking rule.
Paths deltaCtPaths(const Case& c, int k, const std::vector<float>& x) {
  struct Data {
    DeltaCtJob job;
    std::vector<float> sorted;
  };
  auto data = std::make_shared<Data>();
  Paths p;
  calculateCombinationNumber(c.genes, k, p.total);
  data->job = deltact::buildJob(geneTable(c, x), c.scale == Scale::Ct ? Scale::Ct : Scale::Linear,
                                k, p.total);
  std::vector<float> single;
  for (const double v : data->job.meanSd) single.push_back(static_cast<float>(v));
  data->sorted = reference::selectionSort(single);
  const int n = c.genes;
  p.literal = [data, n, k](std::uint64_t first, std::size_t count, float* rankings,
                           float* stabilities) {
    const deltact::Model& m = data->job.scoring->model;
    std::vector<double> acc(static_cast<std::size_t>(m.stride));
    std::vector<std::uint32_t> members(static_cast<std::size_t>(k));
    unrankCombination(n, k, first, members.data());
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) nextCombination(n, k, members.data());
      const float value = static_cast<float>(deltact::combinationScore(
          m.covariance.data(), m.variance.data(), n, m.stride, members.data(), k, acc.data()));
      stabilities[i] = value;
      rankings[i] = static_cast<float>(
          static_cast<double>(reference::linearCount(data->sorted.data(), n, value)) / n);
    }
  };
  p.job = &data->job.combinations;
  p.attach = [] {};
  p.keep = data;
  return p;
}

Paths paths(const Case& c, int k, const std::vector<float>& x) {
  switch (c.measure) {
    case Measure::GeNorm:
      return geNormPaths(c, k, x);
    case Measure::NormFinder:
      return normFinderPaths(c, k, x);
    case Measure::BestKeeper:
      return bestKeeperPaths(c, k, x);
    case Measure::FastGeNorm:
      return fastGeNormPaths(c, k, x);
    case Measure::FastNormFinder:
      return fastNormFinderPaths(c, k, x);
    case Measure::FastBestKeeper:
      return fastBestKeeperPaths(c, k, x);
    case Measure::DeltaCt:
      break;
  }
  return deltaCtPaths(c, k, x);
}

struct Range {
  std::uint64_t first;
  std::size_t count;
};

// The whole list (or a window of it), then short ranges at a random rank
// and at the end of the list.
std::vector<Range> ranges(std::uint64_t total, std::uint64_t longest, std::mt19937& rng) {
  std::vector<Range> out;
  if (total <= longest) {
    out.push_back({0, static_cast<std::size_t>(total)});
  } else {
    const std::uint64_t count = std::uniform_int_distribution<std::uint64_t>(1, longest)(rng);
    out.push_back({std::uniform_int_distribution<std::uint64_t>(0, total - count)(rng), count});
  }
  for (const std::size_t count : {1, 7, 8, 9, 17, 100}) {
    if (count > total) continue;
    out.push_back({std::uniform_int_distribution<std::uint64_t>(0, total - count)(rng), count});
    out.push_back({total - count, count});
  }
  return out;
}

// The bit patterns of results. With anyNaN every NaN counts as the one quiet
// NaN: where two NaN operands with different signs meet in an addition (a
// NaN row next to the infinities of a zero row), x86 returns the first
// operand, and which one that is the compiler may choose for a commutative
// operation, so the sign of such a NaN is not the code's to fix. Valid input
// (the row filter drops non-finite values, and linear values are at least
// 1) only ever makes the one NaN of an invalid operation, so result files
// agree to the byte regardless.
std::vector<std::uint32_t> bitsOf(const std::vector<float>& values, bool anyNaN) {
  std::vector<std::uint32_t> out;
  for (const float v : values) {
    out.push_back(anyNaN && std::isnan(v) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(v));
  }
  return out;
}

struct Results {
  std::vector<float> rankings, stabilities;
  explicit Results(std::size_t count) : rankings(count, -1.0f), stabilities(count, -1.0f) {}
};

// Restores the process's level when a test is done with it.
struct LevelGuard {
  SimdLevel saved = simdLevel();
  ~LevelGuard() { setSimdLevelForTesting(saved); }
};

// The levels this CPU runs.
std::vector<SimdLevel> levels() {
  std::vector<SimdLevel> out = {SimdLevel::Portable};
  if (cpuHasAvx2Fma()) out.push_back(SimdLevel::Avx2);
  return out;
}

void PrintTo(const Case& c, std::ostream* os) { *os << caseName(c); }

class Equivalence : public ::testing::TestWithParam<Case> {};

TEST_P(Equivalence, RangeScorersMatchTheLiteralRendition) {
  const Case& c = GetParam();
  if (isNormFinder(c.measure)) {
    ASSERT_EQ(std::string(c.groups).size(), static_cast<std::size_t>(c.samples));
  }
  const LevelGuard guard;
  const std::vector<SimdLevel> cpuLevels = levels();
  if (cpuLevels.size() == 1)
    std::cout << "no AVX2 + FMA here: the portable loop alone is checked\n";
  const test::Seed seed(20261230);
  std::mt19937 rng(seed.value());
  const std::vector<float> x = caseTable(c, rng);
  for (const int k : c.ks) {
    SCOPED_TRACE("k " + std::to_string(k));
    const Paths p = paths(c, k, x);
    const std::vector<Range> checked = ranges(p.total, p.longestRange, rng);
    for (const Range& range : checked) {
      SCOPED_TRACE("first " + std::to_string(range.first) + " count " +
                   std::to_string(range.count));
      Results literal(range.count);
      p.literal(range.first, range.count, literal.rankings.data(), literal.stabilities.data());
      for (const SimdLevel level : cpuLevels) {
        SCOPED_TRACE(simdLevelName(level));
        setSimdLevelForTesting(level);
        Results got(range.count);
        p.job->scoreRange(range.first, range.count, got.rankings.data(), got.stabilities.data());
        ASSERT_EQ(bitsOf(got.stabilities, p.anyNaN), bitsOf(literal.stabilities, p.anyNaN));
        ASSERT_EQ(bitsOf(got.rankings, p.anyNaN), bitsOf(literal.rankings, p.anyNaN));
      }
    }

    // The first range again in slices of 1 to 7 combinations on all threads,
    // as the batch loop hands them out.
    const Range whole = checked.front();
    Results literal(whole.count);
    p.literal(whole.first, whole.count, literal.rankings.data(), literal.stabilities.data());
    const std::size_t slice = 1 + rng() % 7;
    for (const SimdLevel level : cpuLevels) {
      SCOPED_TRACE(std::string(simdLevelName(level)) + ", slices of " + std::to_string(slice));
      setSimdLevelForTesting(level);
      Results got(whole.count);
      const std::int64_t slices = static_cast<std::int64_t>((whole.count + slice - 1) / slice);
#pragma omp parallel for schedule(dynamic, 1)
      for (std::int64_t i = 0; i < slices; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * slice;
        p.job->scoreRange(whole.first + at, std::min(slice, whole.count - at),
                          got.rankings.data() + at, got.stabilities.data() + at);
      }
      ASSERT_EQ(bitsOf(got.stabilities, p.anyNaN), bitsOf(literal.stabilities, p.anyNaN));
      ASSERT_EQ(bitsOf(got.rankings, p.anyNaN), bitsOf(literal.rankings, p.anyNaN));
    }
  }
}

#if defined(NORMSCAN_CUDA_BUILD)

// The device's single-precision division and square root are the fast
// approximate forms and it flushes subnormals to zero, so a GPU result may
// differ from the host's in the last of the six printed digits: a difference
// of at most 1e-5 of the value (of 1e-5 itself below 1). A Ranking follows
// its stability, so it may take any value the literal rule gives to a
// stability within that band (NormFinder, BestKeeper), or one elimination
// step more or less (geNorm).
constexpr float kDeviceTolerance = 1e-5f;

bool deviceIsUsable() {
  static const bool usable = [] {
    setDeviceErrorReporter([](std::string_view) {});
    deviceSetup();
    return deviceUsable();
  }();
  return usable;
}

// Every case of the registry on the device.
void expectDeviceMatches(const Case& c) {
  const test::Seed seed(20261230);
  std::mt19937 rng(seed.value());
  const std::vector<float> x = caseTable(c, rng);
  for (const int k : c.ks) {
    SCOPED_TRACE("k " + std::to_string(k));
    const Paths p = paths(c, k, x);
    p.attach();
    const DeviceScoring& device = p.job->device;
    if (!device.scoreSlice) {
      std::cout << "k " << k << ": this job has no device path\n";
      continue;
    }
    const std::vector<Range> checked = ranges(p.total, p.longestRange, rng);
    std::uint64_t capacity = 0;
    for (const Range& range : checked) capacity = std::max<std::uint64_t>(capacity, range.count);
    ASSERT_TRUE(device.allocate(capacity));
    for (const Range& range : checked) {
      SCOPED_TRACE("first " + std::to_string(range.first) + " count " +
                   std::to_string(range.count));
      Results literal(range.count), got(range.count);
      p.literal(range.first, range.count, literal.rankings.data(), literal.stabilities.data());
      DeviceTimes times;
      ASSERT_TRUE(device.scoreSlice(range.first, range.count, got.rankings.data(),
                                    got.stabilities.data(), times));
      for (std::size_t i = 0; i < range.count; ++i) {
        const float want = literal.stabilities[i], have = got.stabilities[i];
        const float band = kDeviceTolerance * std::max(1.0f, std::fabs(want));
        if (std::isnan(want) || std::isinf(want)) {
          EXPECT_EQ(std::isnan(have), std::isnan(want)) << "rank " << range.first + i;
          if (std::isinf(want)) {
            EXPECT_EQ(have, want) << "rank " << range.first + i;
          }
        } else {
          EXPECT_LE(std::fabs(have - want), band) << "rank " << range.first + i;
        }
        const float ranking = got.rankings[i];
        if (c.measure == Measure::GeNorm || std::isnan(want)) {
          const float step =
              c.measure == Measure::GeNorm ? 1.0f / static_cast<float>(c.genes) : 0.0f;
          EXPECT_LE(std::fabs(ranking - literal.rankings[i]), step * 1.0001f)
              << "rank " << range.first + i;
        } else {
          const auto value = [&](float stability) {
            const int count = reference::linearCount(p.sorted.data(), c.genes, stability);
            return static_cast<float>(static_cast<double>(count) / c.genes);
          };
          EXPECT_GE(ranking, value(want - band)) << "rank " << range.first + i;
          EXPECT_LE(ranking, value(want + band)) << "rank " << range.first + i;
        }
      }
    }
    device.release();
  }
}

TEST(EquivalenceOnDevice, EveryCaseMatchesTheLiteralRendition) {
  if (!deviceIsUsable()) GTEST_SKIP() << "no usable CUDA device: the device path is not checked";
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(std::to_string(i) + "_" + caseName(kCases[i]));
    expectDeviceMatches(kCases[i]);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

#endif  // NORMSCAN_CUDA_BUILD

INSTANTIATE_TEST_SUITE_P(Registry, Equivalence, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::to_string(param.index) + "_" + caseName(param.param);
                         });

}  // namespace
}  // namespace normscan
