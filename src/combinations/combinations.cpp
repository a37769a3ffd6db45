#include "combinations/combinations.hpp"

#include <cstddef>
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

// Pascal's triangle for unranking without division: entry r * (n + 1) + x
// is C(x, r) for x <= n and r <= k, saturated at 2^64 - 1 (unranking reads
// no entry above C(n, k), so never a saturated one). Kept per thread for
// the last n and k asked: every piece of a run unranks its first rank.
struct Binomials {
  int n = -1;
  int k = -1;
  std::vector<std::uint64_t> entries;
};

// Tables up to this many entries (1 MB); wider lists unrank by division.
constexpr std::size_t kBinomialEntries = std::size_t{1} << 17;

const Binomials& binomials(int n, int k) {
  thread_local Binomials table;
  if (table.n == n && table.k == k) return table;
  const std::size_t width = static_cast<std::size_t>(n) + 1;
  table.entries.assign(width * (static_cast<std::size_t>(k) + 1), 0);
  for (std::size_t x = 0; x < width; ++x) table.entries[x] = 1;
  for (std::size_t r = 1; r <= static_cast<std::size_t>(k); ++r) {
    std::uint64_t* row = table.entries.data() + r * width;
    const std::uint64_t* above = row - width;
    for (std::size_t x = r; x < width; ++x) {
      const std::uint64_t sum = row[x - 1] + above[x - 1];  // C(x, r) = C(x-1, r) + C(x-1, r-1)
      row[x] = sum < row[x - 1] ? ~std::uint64_t{0} : sum;
    }
  }
  table.n = n;
  table.k = k;
  return table;
}

// unrankCombination from the table. At position i, with c the first gene
// still free and R = k - 1 - i, the combinations whose entry i is v number
// C(n - 1 - v, R), so those of v = c .. c + t - 1 number C(n - c, R + 1) -
// C(n - c - t, R + 1): entry i is n - x for the smallest x whose C(x, R + 1)
// is at least C(n - c, R + 1) - rank, found by bisection.
void unrankFromTable(const Binomials& table, int n, int k, std::uint64_t rank, std::uint32_t* out) {
  const std::size_t width = static_cast<std::size_t>(n) + 1;
  std::uint32_t c = 0;
  for (int i = 0; i < k; ++i) {
    const int R = k - 1 - i;
    const std::uint64_t* row = table.entries.data() + static_cast<std::size_t>(R + 1) * width;
    const std::uint64_t all = row[n - static_cast<int>(c)];
    const std::uint64_t target = all - rank;  // >= 1, since rank < all
    // C(x, R + 1) is 1 at x = R + 1 and grows with x up to n - c.
    std::size_t low = static_cast<std::size_t>(R) + 1;
    std::size_t high = static_cast<std::size_t>(n) - c;
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (row[mid] >= target) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    rank -= all - row[low];
    out[i] = static_cast<std::uint32_t>(static_cast<std::size_t>(n) - low);
    c = out[i] + 1;
  }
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
  if ((static_cast<std::size_t>(n) + 1) * (static_cast<std::size_t>(k) + 1) <= kBinomialEntries) {
    unrankFromTable(binomials(n, k), n, k, rank, out);
    return;
  }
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
