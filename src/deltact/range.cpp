/*
 * Scores a run of consecutive combinations against a delta-Ct model. makeRangeInputs gathers
 * pointers into the model and the sorted singles, and scoreRange hands the run to the portable or
 * the AVX2 loop by SIMD level. The portable loop unranks its first combination and steps to the
 * others, so separate runs share no mutable state.
 */
#include "deltact/range.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "combinations/combinations.hpp"
#include "deltact/score.hpp"
#include "numeric/ranking.hpp"

namespace normscan::deltact {

RangeInputs makeRangeInputs(const Model& model, const std::vector<float>& sorted, int k) {
  RangeInputs in;
  in.genes = model.genes;
  in.stride = model.stride;
  in.k = k;
  in.covariance = model.covariance.data();
  in.variance = model.variance.data();
  in.sorted = sorted.data();
  in.rankValues = rankingValues(model.genes);
  return in;
}

void scorePortable(const RangeInputs& in, std::uint64_t first, std::size_t count, float* rankings,
                   float* stabilities, double* scores) {
  if (count == 0) return;
  const int k = in.k;
  const std::size_t stride = static_cast<std::size_t>(in.stride);
  std::vector<double> prefix(stride);
  std::vector<double> acc(stride);
  std::vector<std::uint32_t> members(static_cast<std::size_t>(k));
  // The zeros are never compared: stale starts true, so held is filled before its first use.
  std::vector<std::uint32_t> held(static_cast<std::size_t>(k), 0);
  unrankCombination(in.genes, k, first, members.data());
  bool stale = true;
  for (std::size_t t = 0;;) {
    // The sums of the first k - 1 members, in their order, when they changed.
    if (stale) {
      memberSums(in.covariance, in.stride, members.data(), k - 1, prefix.data());
      std::copy(members.begin(), members.end(), held.begin());
    }
    const double* last = in.covariance + static_cast<std::size_t>(members[k - 1]) * stride;
    // Adding the last member's row last keeps the order of memberSums over all k members, and so
    // the same rounding.
    for (std::size_t j = 0; j < stride; ++j) acc[j] = prefix[j] + last[j];
    const double score = meanDeviation(in.variance, in.genes, members.data(), k, acc.data());
    const float value = static_cast<float>(score);
    stabilities[t] = value;
    rankings[t] = in.rankValues[static_cast<std::size_t>(rankingCount(in.sorted, in.genes, value))];
    if (scores != nullptr) scores[t] = score;
    // Leaving before nextCombination avoids stepping past the end of the list.
    if (++t == count) break;
    nextCombination(in.genes, k, members.data());
    // Compares the first k - 1 members: {0,1,2} to {0,1,3} keeps the prefix, {0,1,4} to {0,2,3}
    // rebuilds it. For k = 1 the range is empty and the zero prefix stays.
    stale = !std::equal(members.begin(), members.end() - 1, held.begin());
  }
}

namespace {

void scorePortableRows(const RangeInputs& in, std::uint64_t first, std::size_t count,
                       float* rankings, float* stabilities) {
  scorePortable(in, first, count, rankings, stabilities, nullptr);
}

}  // namespace

void scoreRange(const RangeInputs& in, std::uint64_t first, std::size_t count, float* rankings,
                float* stabilities, SimdLevel level) {
  scoreOnLevel<RangeInputs>(level, scorePortableRows, NORMSCAN_AVX2_SCORER(avx2::scoreDeltaCtRange),
                            in, first, count, rankings, stabilities);
}

}  // namespace normscan::deltact
