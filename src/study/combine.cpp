#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/threads.hpp"
#include "combinations/combinations.hpp"
#include "combined/ranks.hpp"
#include "study/run.hpp"

namespace normscan {

std::uint64_t combinedRankingBytes(std::uint64_t combinations) {
  // geNorm's two keys (8 bytes) and three single values (4 each), twice.
  return combinations * 2 * (sizeof(combined::KeyPair) + 3 * sizeof(float));
}

namespace {

// A sink that keeps every combination's scores, by rank.
struct Collected {
  std::vector<float> rankings;
  std::vector<float> stabilities;
};

RowSink collectInto(Collected& into, bool rankings) {
  RowSink sink;
  sink.takePiece = [&into, rankings](int, std::uint64_t first, std::size_t count, const float* r,
                                     const float* s) {
    std::copy(s, s + count, into.stabilities.begin() + static_cast<std::ptrdiff_t>(first));
    if (rankings)
      std::copy(r, r + count, into.rankings.begin() + static_cast<std::ptrdiff_t>(first));
    return true;
  };
  sink.take = [&into, rankings](std::uint64_t first, std::size_t count, const float* r,
                                const float* s) {
    std::copy(s, s + count, into.stabilities.begin() + static_cast<std::ptrdiff_t>(first));
    if (rankings)
      std::copy(r, r + count, into.rankings.begin() + static_cast<std::ptrdiff_t>(first));
    return true;
  };
  sink.settle = [] { return true; };
  return sink;
}

// A combination and its combined rank, for the selection of the best.
struct Candidate {
  double combined;
  std::uint64_t rank;
  bool flagged;
};

// Best first: a combination with a measure's score missing last; then the
// lower combined rank; ties in list order.
bool better(const Candidate& a, const Candidate& b) {
  if (a.flagged != b.flagged) return b.flagged;
  if (a.combined != b.combined) return a.combined < b.combined;
  return a.rank < b.rank;
}

}  // namespace

SizeResult combineCombinations(const StudyRun& run, int k, std::uint64_t combinations) {
  SizeResult result;
  result.k = k;
  result.combinations = combinations;
  const std::size_t C = static_cast<std::size_t>(combinations);

  // Every combination's score under each measure, in list order.
  constexpr std::size_t kCombinedMeasures = kMeasureCount;
  std::vector<combined::KeyPair> genorm(C);
  std::vector<float> single[3];
  // A measure left out is not scored: its ranks are NaN, outside the
  // combined rank, and so is its agreement with the others.
  bool left[kCombinedMeasures];
  for (std::size_t m = 0; m < kCombinedMeasures; ++m) {
    left[m] = run.plan.leftOutMeasure(kEveryMeasure[m]);
  }
  constexpr double kNoRank = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t m = 0; m < kCombinedMeasures; ++m) {
    if (left[m]) continue;
    Collected collected;
    collected.stabilities.resize(C);
    if (m == 0) collected.rankings.resize(C);
    const BuiltJob job = buildMeasureJob(run, kEveryMeasure[m], k, combinations);
    RowSink sink = collectInto(collected, m == 0);
    scorePass(run, job, kEveryMeasure[m], k, sink);
    if (m == 0) {
      for (std::size_t i = 0; i < C; ++i)
        genorm[i] = {collected.rankings[i], collected.stabilities[i]};
    } else {
      single[m - 1] = std::move(collected.stabilities);
    }
  }

  // One sorted copy per measure ranks every value by bisection. BestKeeper's
  // 1 - r ranks as r does, reversed.
  const combined::SortedValues<combined::KeyPair> sortedGeNorm =
      combined::sortValues(genorm, combined::Better::Lower);
  std::vector<combined::SortedValues<float>> sorted;
  for (int m = 0; m < 3; ++m)
    sorted.push_back(combined::sortValues(single[m], combined::Better::Lower));

  const int threads = std::max(1, run.plan.threads);
  const std::size_t top = run.request.top;
  std::vector<std::vector<Candidate>> heaps(static_cast<std::size_t>(threads));
  constexpr int kPairs = 6;
  std::vector<std::vector<combined::RankCorrelation>> agreement(
      static_cast<std::size_t>(threads),
      std::vector<combined::RankCorrelation>(kPairs, combined::RankCorrelation(combinations)));
  // Each thread ranks one block of the list, as a static schedule deals it
  // out (the first C % team threads one more), in one piece of work: a heap
  // that cannot grow is thrown after the region.
  RegionFailure failure;
#pragma omp parallel num_threads(threads)
  failure.run([&] {
    const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
    const std::size_t team = static_cast<std::size_t>(omp_get_num_threads());
    const std::size_t share = C / team;
    const std::size_t extra = C % team;
    const std::size_t begin = t * share + std::min(t, extra);
    const std::size_t end = begin + share + (t < extra ? 1 : 0);
    std::vector<Candidate>& heap = heaps[t];
    for (std::size_t item = begin; item < end; ++item) {
      double ranks[kCombinedMeasures];
      ranks[0] = combined::rankOf(sortedGeNorm, genorm[item]);
      bool flagged = combined::isMissing(genorm[item]);
      for (int m = 0; m < 3; ++m) {
        if (left[m + 1]) {
          ranks[m + 1] = kNoRank;
          continue;
        }
        ranks[m + 1] = combined::rankOf(sorted[static_cast<std::size_t>(m)], single[m][item]);
        flagged = flagged || std::isnan(single[m][item]);
      }
      int pair = 0;
      for (int a = 0; a < 4; ++a) {
        for (int b = a + 1; b < 4; ++b)
          agreement[t][static_cast<std::size_t>(pair++)].add(ranks[a], ranks[b]);
      }
      const Candidate candidate{combined::combinedRank(ranks, 4), static_cast<std::uint64_t>(item),
                                flagged};
      if (heap.size() < top) {
        heap.push_back(candidate);
        std::push_heap(heap.begin(), heap.end(), better);
      } else if (better(candidate, heap.front())) {
        std::pop_heap(heap.begin(), heap.end(), better);
        heap.back() = candidate;
        std::push_heap(heap.begin(), heap.end(), better);
      }
    }
  });
  failure.rethrow();
  std::vector<Candidate> best;
  for (const auto& heap : heaps) best.insert(best.end(), heap.begin(), heap.end());
  std::sort(best.begin(), best.end(), better);
  if (best.size() > top) best.resize(top);

  result.agreement.assign(16, 1.0);
  for (std::size_t m = 0; m < kCombinedMeasures; ++m) {
    if (left[m]) result.agreement[m * kCombinedMeasures + m] = kNoRank;
  }
  int pair = 0;
  for (int a = 0; a < 4; ++a) {
    for (int b = a + 1; b < 4; ++b) {
      combined::RankCorrelation total(combinations);
      for (const auto& perThread : agreement)
        total.merge(perThread[static_cast<std::size_t>(pair)]);
      result.agreement[static_cast<std::size_t>(a * 4 + b)] = total.rho();
      result.agreement[static_cast<std::size_t>(b * 4 + a)] = total.rho();
      ++pair;
    }
  }
  std::vector<std::uint32_t> members(static_cast<std::size_t>(k));
  for (const Candidate& c : best) {
    RankedRow row;
    row.rank = result.rows.size() + 1;
    unrankCombination(run.genes().genes, k, c.rank, members.data());
    row.genes = members;
    row.combined = c.combined;
    row.stability = c.combined;
    row.noScore = c.flagged;
    const std::size_t item = static_cast<std::size_t>(c.rank);
    row.ranks = {combined::rankOf(sortedGeNorm, genorm[item])};
    for (int m = 0; m < 3; ++m) {
      row.ranks.push_back(
          left[m + 1] ? kNoRank
                      : combined::rankOf(sorted[static_cast<std::size_t>(m)], single[m][item]));
    }
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace normscan
