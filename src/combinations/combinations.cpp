#include "combinations/combinations.hpp"

#include <cstdint>
#include <limits>
#include <vector>

namespace normscan {

namespace {

// A product of a binomial (< 2^64) and a factor below 2^32 never wraps here.
__extension__ typedef unsigned __int128 Wide;

constexpr Wide kMax64 = std::numeric_limits<std::uint64_t>::max();

// C(m, r) for 0 <= r <= m through C(m, j) = C(m, j - 1) * (m - j + 1) / j,
// run up to the smaller of r and m - r so that every intermediate value is at
// most the result. Each division is exact. Returns false once a value needs
// more than 64 bits.
bool binomial(std::uint64_t m, std::uint64_t r, std::uint64_t& out) {
  if (r > m) {
    out = 0;
    return true;
  }
  if (r > m - r) r = m - r;
  Wide value = 1;
  for (std::uint64_t j = 1; j <= r; ++j) {
    value = value * (m - j + 1) / j;
    if (value > kMax64) return false;
  }
  out = static_cast<std::uint64_t>(value);
  return true;
}

}  // namespace

bool calculateCombinationNumber(int n, int k, std::uint64_t& out) {
  if (n < 0 || k < 0) {
    out = 0;
    return true;
  }
  return binomial(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k), out);
}

std::vector<std::uint64_t> combinationSteps(int n, int k) {
  std::vector<std::uint64_t> steps;
  std::uint64_t difference = 1;
  for (int i = 1; i < k; ++i) {
    difference = static_cast<std::uint64_t>(n) * difference + 1;
    steps.push_back(difference);
  }
  return steps;
}

void unrankCombination(int n, int k, std::uint64_t rank, std::uint32_t* out) {
  if (k <= 0 || n <= 0 || k > n) return;
  // Walk the positions from the first: at position i the combinations whose
  // first i + 1 entries are the ones chosen so far and c number
  // C(n - 1 - c, k - 1 - i). Skip candidates c while the rank covers whole
  // blocks; the block size is carried along instead of recomputed:
  //   next candidate:  C(m - 1, r)     = C(m, r) * (m - r) / m
  //   next position:   C(m - 1, r - 1) = C(m, r) * r / m
  // with m = n - 1 - c and r = k - 1 - i. Every block count is at most
  // C(n, k), and each step is exact, so O(n + k) steps suffice.
  std::uint64_t m = static_cast<std::uint64_t>(n) - 1;
  std::uint64_t r = static_cast<std::uint64_t>(k) - 1;
  std::uint64_t block = 0;
  // C(n - 1, k - 1) <= C(n, k), so this fails only for counts beyond 64 bits.
  if (!binomial(m, r, block)) return;
  std::uint32_t c = 0;
  for (int i = 0; i < k; ++i) {
    while (rank >= block && m > r) {
      rank -= block;
      block = static_cast<std::uint64_t>(static_cast<Wide>(block) * (m - r) / m);
      --m;
      ++c;
    }
    out[i] = c;
    if (i + 1 == k) break;
    // m > 0 here: m >= r >= 1 while positions remain.
    block = static_cast<std::uint64_t>(static_cast<Wide>(block) * r / m);
    --m;
    --r;
    ++c;
  }
}

}  // namespace normscan
