// A small selection sink for the cluster tests: the n rows of lowest
// Stability (ties: the lower rank first), whatever order the rows come in,
// with the two callbacks that let a cluster run merge the ranks' selections.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cluster/spread.hpp"
#include "results/sink.hpp"

namespace normscan::test {

class BestRows {
 public:
  explicit BestRows(std::size_t n) : n_(n) {}

  RowSink sink() {
    RowSink sink;
    sink.take = [this](std::uint64_t first, std::size_t count, const float* rankings,
                       const float* stabilities) {
      for (std::size_t i = 0; i < count; ++i) offer({first + i, rankings[i], stabilities[i]});
      return true;
    };
    sink.settle = [] { return true; };
    return sink;
  }

  SelectionExchange exchange() {
    SelectionExchange exchange;
    exchange.exportRows = [this] { return heap_; };
    exchange.mergeRows = [this](const std::vector<ScoredRow>& rows) {
      for (const ScoredRow& row : rows) offer(row);
    };
    return exchange;
  }

  // The selection, best first.
  std::vector<ScoredRow> rows() const {
    std::vector<ScoredRow> sorted = heap_;
    std::sort(sorted.begin(), sorted.end(), before);
    return sorted;
  }

 private:
  // NaN sorts after every number.
  static bool before(const ScoredRow& a, const ScoredRow& b) {
    const bool aNan = std::isnan(a.stability), bNan = std::isnan(b.stability);
    if (aNan != bNan) return bNan;
    if (!aNan && a.stability != b.stability) return a.stability < b.stability;
    return a.rank < b.rank;
  }

  // heap_ is a max-heap under `before`: its front is the worst row kept.
  void offer(const ScoredRow& row) {
    if (heap_.size() < n_) {
      heap_.push_back(row);
      std::push_heap(heap_.begin(), heap_.end(), before);
    } else if (n_ > 0 && before(row, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), before);
      heap_.back() = row;
      std::push_heap(heap_.begin(), heap_.end(), before);
    }
  }

  std::size_t n_;
  std::vector<ScoredRow> heap_;
};

}  // namespace normscan::test
