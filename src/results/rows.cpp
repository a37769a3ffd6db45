/*
 * Formats combination rows through a raw pointer, with the space settled beforehand instead of
 * checked at each write. The name table packs the names into one string and adds up the longest
 * lengths, rowBound() turns those sums into a worst-case row size, and formatRows() reserves that
 * size for each of its rows. A change to the row layout therefore has to be matched in rowBound().
 * The first combination is found from its place in the list and the others by stepping on, so
 * separate calls can format separate pieces.
 */
#include "results/rows.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>

#include "combinations/combinations.hpp"
#include "numeric/format.hpp"

namespace normscan {

NameTable makeNameTable(const std::vector<std::string>& names) {
  NameTable table;
  table.offset.reserve(names.size() + 1);
  std::vector<std::size_t> lengths;
  lengths.reserve(names.size());
  for (const auto& name : names) {
    table.offset.push_back(static_cast<std::uint32_t>(table.text.size()));
    table.text += name;
    table.longest = std::max(table.longest, name.size());
    lengths.push_back(name.size());
  }
  // One entry past the last name, so that offset[g + 1] - offset[g] gives the length of the last
  // name too.
  table.offset.push_back(static_cast<std::uint32_t>(table.text.size()));
  std::sort(lengths.begin(), lengths.end(), std::greater<>());
  // Lengths 3, 5 and 4 are sorted to 5, 4, 3 and give the sums 0, 5, 9, 12.
  table.longestSum.assign(1, 0);
  for (const std::size_t length : lengths)
    table.longestSum.push_back(table.longestSum.back() + length);
  return table;
}

std::size_t rowBound(const NameTable& names, int k) {
  // A row names k different genes: its names are at most the k longest.
  const std::size_t members =
      std::min(names.longestSum.size() - 1, static_cast<std::size_t>(k > 0 ? k : 0));
  // For k = 2 and longest names of 5 and 4 bytes this is 9 + 6 + 2 * kNumberChars + 3; the row has
  // one separator fewer than counted, which leaves 3 bytes spare.
  return names.longestSum[members] + 3 * members + 2 * kNumberChars + 3;
}

namespace {

// The Ranking column takes few distinct values (a count over the genes
// divided by their number), so its text is remembered by bit pattern.
class NumberCache {
 public:
  NumberCache() { std::fill(std::begin(keys_), std::end(keys_), kEmpty); }
  char* write(float value, char* out) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // The product wraps at 32 bits and its top 9 bits choose one of 512 slots. Values that share a
    // slot push each other out, which costs another formatting but no wrong text, since the whole
    // bit pattern is compared.
    const std::size_t slot = (bits * 2654435761u) >> (32 - kSlotBits);
    if (keys_[slot] != bits) {
      keys_[slot] = bits;
      lengths_[slot] = static_cast<std::uint8_t>(formatNumber(value, texts_[slot]));
    }
    std::memcpy(out, texts_[slot], lengths_[slot]);
    return out + lengths_[slot];
  }

 private:
  static constexpr int kSlotBits = 9;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  // A signalling-NaN pattern that no score produces.
  static constexpr std::uint32_t kEmpty = 0x7fa5a5a5u;
  std::uint32_t keys_[kSlots];
  std::uint8_t lengths_[kSlots] = {};
  char texts_[kSlots][kNumberChars];
};

}  // namespace

void formatRows(const NameTable& names, int genes, int k, std::uint64_t first, std::uint64_t count,
                const float* rankings, const float* stabilities, TextBuffer& out) {
  std::vector<std::uint32_t> combination(static_cast<std::size_t>(k));
  unrankCombination(genes, k, first, combination.data());
  // Growing replaces the array, so this must come before p is taken from it.
  out.reserve(rowBound(names, k) * count);
  NumberCache rankingText;
  char* p = out.data.get();
  for (std::uint64_t i = 0; i < count; ++i) {
    for (int j = 0; j < k; ++j) {
      if (j > 0) {
        std::memcpy(p, " + ", 3);
        p += 3;
      }
      const std::uint32_t g = combination[static_cast<std::size_t>(j)];
      const std::uint32_t length = names.offset[g + 1] - names.offset[g];
      std::memcpy(p, names.text.data() + names.offset[g], length);
      p += length;
    }
    *p++ = '\t';
    p = rankingText.write(rankings[i], p);
    *p++ = '\t';
    p += formatNumber(stabilities[i], p);
    *p++ = '\n';
    // No step after the last row: at the end of the list there is no next combination.
    if (i + 1 < count) nextCombination(genes, k, combination.data());
  }
  out.size = static_cast<std::size_t>(p - out.data.get());
}

}  // namespace normscan
