#include "results/top_rows.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "base/threads.hpp"

namespace normscan {

namespace {

// Slices below this size are selected on the calling thread.
constexpr std::size_t kParallelRows = 1 << 14;

// Rows are passed over this many at a time while none of them can enter.
constexpr std::size_t kPassBlock = 16;

// True when a row's scores come strictly after those of the worst row kept
// (worstRanking, worstStability): it cannot enter, whatever its place in the
// list. False for a row or a worst row without a score, which take the full
// comparison.
template <RowOrder Order>
inline bool losesOnScores(float ranking, float stability, float worstRanking,
                          float worstStability) {
  if constexpr (Order == RowOrder::ByRankingThenStability) {
    return (ranking > worstRanking) | ((ranking == worstRanking) & (stability > worstStability));
  } else {
    return stability > worstStability;
  }
}

// losesOnScores for every row of a block, without a branch per row (the
// compiler takes the rows several to a vector). Clang with the sanitizers
// cannot vectorise it and says so as a warning, so the request is GCC's only.
template <RowOrder Order>
inline bool blockLoses(const float* rankings, const float* stabilities, float worstRanking,
                       float worstStability) {
  int loses = 1;
#if !defined(__clang__)
#pragma omp simd reduction(& : loses)
#endif
  for (std::size_t j = 0; j < kPassBlock; ++j) {
    loses &= losesOnScores<Order>(rankings[j], stabilities[j], worstRanking, worstStability);
  }
  return loses != 0;
}

}  // namespace

bool hasNoScore(const ScoredRow& row, RowOrder order) {
  return std::isnan(row.stability) ||
         (order == RowOrder::ByRankingThenStability && std::isnan(row.ranking));
}

bool betterRow(const ScoredRow& a, const ScoredRow& b, RowOrder order) {
  const bool aNone = hasNoScore(a, order);
  const bool bNone = hasNoScore(b, order);
  if (aNone != bNone) return bNone;
  if (!aNone) {
    if (order == RowOrder::ByRankingThenStability && a.ranking != b.ranking) {
      return a.ranking < b.ranking;
    }
    if (a.stability != b.stability) return a.stability < b.stability;
  }
  return a.rank < b.rank;
}

std::uint64_t topRowsBytes(std::uint64_t count, std::uint64_t combinations, int threads) {
  // The threads' heaps hold no row twice, so never more than the list.
  const std::uint64_t rows = std::min(count, combinations);
  const std::uint64_t team = static_cast<std::uint64_t>(std::max(1, threads));
  const std::uint64_t onThreads = rows > combinations / team ? combinations : rows * team;
  return (onThreads + 2 * rows) * sizeof(ScoredRow);
}

TopRows::TopRows(std::size_t count, RowOrder order, int threads)
    : count_(count), order_(order), threadHeaps_(static_cast<std::size_t>(std::max(1, threads))) {}

void TopRows::offer(std::vector<ScoredRow>& heap, const ScoredRow& row) const {
  const auto better = [this](const ScoredRow& a, const ScoredRow& b) {
    return betterRow(a, b, order_);
  };
  if (heap.size() < count_) {
    heap.push_back(row);
    std::push_heap(heap.begin(), heap.end(), better);
  } else if (count_ > 0 && better(row, heap.front())) {
    std::pop_heap(heap.begin(), heap.end(), better);
    heap.back() = row;
    std::push_heap(heap.begin(), heap.end(), better);
  }
}

void TopRows::offerAll(std::vector<ScoredRow>& heap, std::uint64_t first, std::size_t count,
                       const float* rankings, const float* stabilities) const {
  if (order_ == RowOrder::ByRankingThenStability) {
    offerAllIn<RowOrder::ByRankingThenStability>(heap, first, count, rankings, stabilities);
  } else {
    offerAllIn<RowOrder::ByStability>(heap, first, count, rankings, stabilities);
  }
}

template <RowOrder Order>
void TopRows::offerAllIn(std::vector<ScoredRow>& heap, std::uint64_t first, std::size_t count,
                         const float* rankings, const float* stabilities) const {
  if (count_ == 0) return;
  // Rows are taken while no thread merges (settle, merge): the merged
  // selection, once full, bounds what any thread's heap may still give it.
  // A row that loses to its worst row on the scores is never selected.
  const ScoredRow* merged = heap_.size() == count_ ? &heap_.front() : nullptr;
  // The row a row must not lose to on its scores to be offered: the worse
  // kept one, the heap's (once full) or the merged selection's, whichever
  // is better; none while the heap has room and nothing is merged.
  const ScoredRow* bar = nullptr;
  const auto raise = [&] {
    bar = merged;
    if (heap.size() == count_ && (merged == nullptr || betterRow(heap.front(), *merged, order_))) {
      bar = &heap.front();
    }
  };
  raise();
  std::size_t i = 0;
  while (i < count) {
    if (bar == nullptr) {
      offer(heap, ScoredRow{first + i, rankings[i], stabilities[i]});
      ++i;
      raise();
      continue;
    }
    // Most rows lose to it on their scores (ties on Ranking included), a
    // block of them at a time; only a row that ties it on every score
    // (decided by the place in the list), beats it, or has no score takes
    // the full comparison.
    const std::size_t end = std::min(count, i + kPassBlock);
    if (end - i == kPassBlock &&
        blockLoses<Order>(rankings + i, stabilities + i, bar->ranking, bar->stability)) {
      i = end;
      continue;
    }
    for (; i < end; ++i) {
      if (losesOnScores<Order>(rankings[i], stabilities[i], bar->ranking, bar->stability)) continue;
      offer(heap, ScoredRow{first + i, rankings[i], stabilities[i]});
      raise();
    }
  }
}

void TopRows::takePiece(int thread, std::uint64_t first, std::size_t count, const float* rankings,
                        const float* stabilities) {
  offerAll(threadHeaps_[static_cast<std::size_t>(thread)], first, count, rankings, stabilities);
}

RowBound TopRows::bound(int thread) const {
  if (count_ == 0) return {};
  const std::vector<ScoredRow>& own = threadHeaps_[static_cast<std::size_t>(thread)];
  const ScoredRow* worst = own.size() == count_ ? &own.front() : nullptr;
  if (heap_.size() == count_ && (worst == nullptr || betterRow(heap_.front(), *worst, order_))) {
    worst = &heap_.front();
  }
  // A kept row without a score bounds nothing (rows without one are kept
  // only while there are too few with one).
  if (worst == nullptr || hasNoScore(*worst, order_)) return {};
  return {true, order_, worst->ranking, worst->stability};
}

bool TopRows::take(std::uint64_t first, std::size_t count, const float* rankings,
                   const float* stabilities) {
  const int threads = static_cast<int>(threadHeaps_.size());
  const bool parallel = count >= kParallelRows && threads > 1;
  RegionFailure failure;  // a heap that cannot grow: thrown after the region
#pragma omp parallel num_threads(threads) if (parallel)
  failure.run([&] {
    const int thread = omp_get_thread_num();
    std::vector<ScoredRow>& heap = threadHeaps_[static_cast<std::size_t>(thread)];
    const int team = omp_get_num_threads();
    const std::size_t begin =
        count * static_cast<std::size_t>(thread) / static_cast<std::size_t>(team);
    const std::size_t end =
        count * static_cast<std::size_t>(thread + 1) / static_cast<std::size_t>(team);
    offerAll(heap, first + begin, end - begin, rankings + begin, stabilities + begin);
  });
  failure.rethrow();
  return true;
}

bool TopRows::settle() {
  for (std::vector<ScoredRow>& heap : threadHeaps_) {
    for (const ScoredRow& row : heap) offer(heap_, row);
    heap.clear();
  }
  return true;
}

void TopRows::merge(const std::vector<ScoredRow>& rows) {
  for (const ScoredRow& row : rows) offer(heap_, row);
}

std::vector<ScoredRow> TopRows::best() const {
  std::vector<ScoredRow> rows = heap_;
  std::sort(rows.begin(), rows.end(),
            [this](const ScoredRow& a, const ScoredRow& b) { return betterRow(a, b, order_); });
  return rows;
}

RowSink TopRows::sink() {
  RowSink sink;
  sink.take = [this](std::uint64_t first, std::size_t count, const float* rankings,
                     const float* stabilities) {
    return take(first, count, rankings, stabilities);
  };
  sink.takePiece = [this](int thread, std::uint64_t first, std::size_t count, const float* rankings,
                          const float* stabilities) {
    takePiece(thread, first, count, rankings, stabilities);
    return true;
  };
  sink.bound = [this](int thread) { return bound(thread); };
  sink.settle = [this] { return settle(); };
  return sink;
}

}  // namespace normscan
