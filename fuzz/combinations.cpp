// Unranking and stepping through the lexicographic list of k-combinations:
// unrank(r) is k increasing indices below n whose lexicographic rank is r,
// and next(unrank(r)) is unrank(r + 1), or false after the last one.
//
// Input: n (two bytes), k (one byte), then up to eight bytes of the rank.
#include "combinations/combinations.hpp"

#include <cstdint>
#include <vector>

#include "check.hpp"

namespace {

// C(n, k), or 0 when it does not fit in 64 bits.
std::uint64_t choose(int n, int k) {
  std::uint64_t count = 0;
  return k >= 0 && k <= n && normscan::calculateCombinationNumber(n, k, count) ? count : 0;
}

// The rank of c: for every position, the combinations that share the
// positions before it and hold a smaller index there.
std::uint64_t rankOf(int n, int k, const std::uint32_t* c) {
  std::uint64_t rank = 0;
  std::uint32_t low = 0;
  for (int i = 0; i < k; ++i) {
    for (std::uint32_t v = low; v < c[i]; ++v) {
      rank += choose(n - static_cast<int>(v) - 1, k - i - 1);
    }
    low = c[i] + 1;
  }
  return rank;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  normscan::fuzz::Input input(data, size);
  const int n = 1 + static_cast<int>((input.byte() << 8 | input.byte()) % 3000);
  const int k = 1 + static_cast<int>(input.byte() % static_cast<unsigned>(n < 12 ? n : 12));
  std::uint64_t count = 0;
  if (!normscan::calculateCombinationNumber(n, k, count) || count == 0) return 0;
  std::uint64_t rank = 0;
  for (int i = 0; i < 8; ++i) rank = rank << 8 | input.byte();
  rank %= count;
  // Near the end of the list as often as near the start.
  if (input.byte() % 2 == 1) rank = count - 1 - rank % (count < 64 ? count : 64);

  std::vector<std::uint32_t> c(static_cast<std::size_t>(k));
  normscan::unrankCombination(n, k, rank, c.data());
  for (int i = 0; i < k; ++i) {
    FUZZ_CHECK(c[i] < static_cast<std::uint32_t>(n));
    FUZZ_CHECK(i == 0 || c[i - 1] < c[i]);
  }
  // Every term of the sum counts combinations of the list, so none exceeds
  // the count.
  FUZZ_CHECK(rankOf(n, k, c.data()) == rank);

  const bool more = normscan::nextCombination(n, k, c.data());
  FUZZ_CHECK(more == (rank + 1 < count));
  if (more) {
    std::vector<std::uint32_t> after(static_cast<std::size_t>(k));
    normscan::unrankCombination(n, k, rank + 1, after.data());
    FUZZ_CHECK(after == c);
  }
  return 0;
}
