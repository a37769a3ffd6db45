// Combination rows as the result file holds them: the member names joined
// by " + ", a tab, the Ranking, a tab, the Stability, a line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace normscan {

// Gene names laid out for fast row formatting.
struct NameTable {
  std::string text;
  std::vector<std::uint32_t> offset;  // genes + 1 entries
  std::size_t longest = 0;
  // longestSum[j]: the lengths of the j longest names added up (j = 0 .. genes).
  std::vector<std::size_t> longestSum;
};

NameTable makeNameTable(const std::vector<std::string>& names);

// The most bytes one row of k names can take: the k longest names, their
// separators, two numbers, the tabs and the line feed.
std::size_t rowBound(const NameTable& names, int k);

// Text of one thread's rows, filled through a raw pointer; pages that are
// never written cost nothing.
struct TextBuffer {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;

  void reserve(std::size_t bytes) {
    if (bytes <= capacity) return;
    data.reset(new char[bytes]);
    capacity = bytes;
  }
};

// Formats rows first .. first + count - 1 of the list of k-combinations of
// `genes` genes into out (replacing what it held); out grows to
// rowBound(names, k) x count bytes, so a caller bounds its memory by the
// count.
void formatRows(const NameTable& names, int genes, int k, std::uint64_t first, std::uint64_t count,
                const float* rankings, const float* stabilities, TextBuffer& out);

}  // namespace normscan
