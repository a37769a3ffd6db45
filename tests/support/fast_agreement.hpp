// What the --fast agreement tests of the three measures share: the public
// data tables (their directory in NORMSCAN_DATA_DIR, by default the
// project's sibling shared/data; skipped when absent), and the comparison
// of --fast with the exact path and with the double-precision definitions:
//   - every combination scored by both paths;
//   - the definitions on a sample (both paths' best 200 and 2000 more at
//     random, or all when there are few), which measures each path's own
//     error;
//   - the best 100 of each path in the measure's order (NormFinder and
//     BestKeeper by Stability; geNorm by Ranking, then Stability; ties by
//     rank): every pair that the two paths put in opposite orders is listed,
//     and must be two combinations whose exact values lie within the exact
//     path's error of each other, twice the largest error it showed on the
//     sample (for geNorm Rankings, a step that the definitions decide by
//     less than that).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "combinations/combinations.hpp"
#include "engine/scoring_job.hpp"
#include "scales.hpp"
#include "table/filter.hpp"
#include "table/genetable.hpp"
#include "table/reader.hpp"

namespace normscan::test {

// One line of datasets.tsv.
struct DataTable {
  std::string name, file;
  Scale scale = Scale::Ct;
  int genes = 0, samples = 0;
  std::string groups;
};

inline std::string dataDirectory() {
  const char* set = std::getenv("NORMSCAN_DATA_DIR");
  return set != nullptr ? set : NORMSCAN_SOURCE_DIR "/../shared/data";
}

// The tables listed in datasets.tsv; empty when the directory is absent.
inline std::vector<DataTable> dataTables() {
  std::vector<DataTable> tables;
  std::ifstream in(dataDirectory() + "/datasets.tsv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> cell;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) cell.push_back(field);
    if (cell.size() < 8) continue;
    tables.push_back({cell[0], cell[1], std::stoi(cell[2]) == 1 ? Scale::Ct : Scale::Linear,
                      std::stoi(cell[3]), std::stoi(cell[4]), cell[7]});
  }
  return tables;
}

// The table as the service interface reads and filters it.
inline GeneTable loadTable(const DataTable& t) {
  RawTable raw;
  if (readInputFile((dataDirectory() + "/" + t.file).c_str(), t.genes, t.samples, raw) !=
      ReadStatus::Ok) {
    return {};
  }
  return filterInputData(raw, t.genes, t.samples, t.scale);
}

// One combination's values by the definitions in double precision, and the
// smallest relative gap of a decision its Ranking rests on: for geNorm a
// step of the elimination, elsewhere the nearest single gene's value.
struct Definition {
  double ranking = 0.0;
  double stability = 0.0;
  double margin = INFINITY;
};

// What one comparison found.
struct Agreement {
  std::uint64_t combinations = 0;
  double exactError = 0.0;   // largest relative |exact - definition| (equal Rankings)
  double fastError = 0.0;    // largest relative |fast (double) - definition|
  double fastVsExact = 0.0;  // largest relative |fast - exact| over all rows (equal Rankings)
  std::uint64_t rankingDifferences = 0;  // rows whose Rankings differ between the paths
  int inversions = 0;                    // pairs of the best 100 in opposite orders
  bool ok = true;
};

struct Row {
  float ranking, stability;
};

inline double relativeTo(double a, double b) {
  if (a == b) return 0.0;
  return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

// Scores every combination of a job on all threads.
inline std::vector<Row> allRows(const ScoringJob& job) {
  const std::uint64_t total = job.combinations;
  std::vector<float> r(total), s(total);
  constexpr std::uint64_t kChunk = 4096;
  const std::int64_t chunks = static_cast<std::int64_t>((total + kChunk - 1) / kChunk);
#pragma omp parallel for schedule(dynamic, 1)
  for (std::int64_t c = 0; c < chunks; ++c) {
    const std::uint64_t first = static_cast<std::uint64_t>(c) * kChunk;
    const std::size_t count = static_cast<std::size_t>(std::min(kChunk, total - first));
    job.scoreRange(first, count, r.data() + first, s.data() + first);
  }
  std::vector<Row> rows(total);
  for (std::uint64_t i = 0; i < total; ++i) rows[i] = {r[i], s[i]};
  return rows;
}

// The inputs of one comparison. definition(rank) and fastDouble(rank) (the
// fast path's stability before rounding) are called on the sampled ranks;
// byRanking orders by Ranking first (geNorm); names(rank) describes a row.
struct Comparison {
  std::string what;
  const ScoringJob* exact = nullptr;
  const ScoringJob* fast = nullptr;
  std::function<Definition(std::uint64_t)> definition;
  std::function<double(std::uint64_t)> fastDouble;
  std::function<std::string(std::uint64_t)> names;
  bool byRanking = false;
};

inline Agreement compare(const Comparison& c, unsigned seed) {
  Agreement a;
  a.combinations = c.exact->combinations;
  const std::vector<Row> exact = allRows(*c.exact);
  const std::vector<Row> fast = allRows(*c.fast);
  const std::uint64_t total = a.combinations;
  for (std::uint64_t i = 0; i < total; ++i) {
    if (exact[i].ranking != fast[i].ranking) {
      ++a.rankingDifferences;
    } else {
      a.fastVsExact = std::max(a.fastVsExact, relativeTo(exact[i].stability, fast[i].stability));
    }
  }

  // The best 100 of each path; ties by rank.
  const auto before = [&](const std::vector<Row>& rows, std::uint64_t x, std::uint64_t y) {
    if (c.byRanking && rows[x].ranking != rows[y].ranking) return rows[x].ranking < rows[y].ranking;
    if (rows[x].stability != rows[y].stability) return rows[x].stability < rows[y].stability;
    return x < y;
  };
  const auto best = [&](const std::vector<Row>& rows, std::size_t n) {
    std::vector<std::uint64_t> order(total);
    for (std::uint64_t i = 0; i < total; ++i) order[i] = i;
    n = std::min<std::size_t>(n, total);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                      [&](std::uint64_t x, std::uint64_t y) { return before(rows, x, y); });
    order.resize(n);
    return order;
  };

  // The sample the definitions are computed on.
  std::set<std::uint64_t> sample;
  for (std::uint64_t i : best(exact, 200)) sample.insert(i);
  for (std::uint64_t i : best(fast, 200)) sample.insert(i);
  std::mt19937_64 rng(seed);
  if (total <= 2500) {
    for (std::uint64_t i = 0; i < total; ++i) sample.insert(i);
  } else {
    for (int i = 0; i < 2000; ++i) sample.insert(rng() % total);
  }
  std::vector<std::uint64_t> ranks(sample.begin(), sample.end());
  std::vector<Definition> defined(ranks.size());
  std::vector<double> fastValue(ranks.size());
#pragma omp parallel for schedule(dynamic, 16)
  for (std::int64_t j = 0; j < static_cast<std::int64_t>(ranks.size()); ++j) {
    defined[j] = c.definition(ranks[j]);
    fastValue[j] = c.fastDouble(ranks[j]);
  }
  const auto find = [&](std::uint64_t rank) -> const Definition& {
    return defined[static_cast<std::size_t>(std::lower_bound(ranks.begin(), ranks.end(), rank) -
                                            ranks.begin())];
  };
  for (std::size_t j = 0; j < ranks.size(); ++j) {
    const Row& e = exact[ranks[j]];
    const Row& f = fast[ranks[j]];
    if (static_cast<float>(defined[j].ranking) == e.ranking) {
      a.exactError = std::max(a.exactError, relativeTo(e.stability, defined[j].stability));
    }
    if (static_cast<float>(defined[j].ranking) == f.ranking) {
      a.fastError = std::max(a.fastError, relativeTo(fastValue[j], defined[j].stability));
    } else {
      std::printf("  %s: Ranking of %s is %g by --fast, %g by definition (step margin %.3g)\n",
                  c.what.c_str(), c.names(ranks[j]).c_str(), f.ranking, defined[j].ranking,
                  defined[j].margin);
      a.ok = a.ok && defined[j].margin <= 1e-9;
    }
  }

  // Pairs of the best 100 in opposite orders. Two exact values, each within
  // the exact path's error of its true value, can lie twice that error
  // apart when the true values are equal.
  const double tolerance = 2.0 * a.exactError;
  std::set<std::uint64_t> union100;
  for (std::uint64_t i : best(exact, 100)) union100.insert(i);
  for (std::uint64_t i : best(fast, 100)) union100.insert(i);
  const std::vector<std::uint64_t> top(union100.begin(), union100.end());
  for (std::size_t x = 0; x < top.size(); ++x) {
    for (std::size_t y = 0; y < top.size(); ++y) {
      const std::uint64_t p = top[x], q = top[y];
      if (!(before(exact, p, q) && before(fast, q, p))) continue;
      ++a.inversions;
      bool within = false;
      if (!c.byRanking || exact[p].ranking == exact[q].ranking) {
        within = relativeTo(exact[p].stability, exact[q].stability) <= tolerance;
      } else {
        // A Ranking the paths disagree on, decided within the error.
        for (std::uint64_t r : {p, q}) {
          within = within || (exact[r].ranking != fast[r].ranking && find(r).margin <= tolerance);
        }
      }
      std::printf(
          "  %s: %s (exact %g %.7g, fast %g %.7g) and %s (exact %g %.7g, fast %g %.7g) in opposite "
          "orders: %s\n",
          c.what.c_str(), c.names(p).c_str(), exact[p].ranking, exact[p].stability, fast[p].ranking,
          fast[p].stability, c.names(q).c_str(), exact[q].ranking, exact[q].stability,
          fast[q].ranking, fast[q].stability,
          within ? "within the exact path's error" : "NOT within the exact path's error");
      a.ok = a.ok && within;
    }
  }
  return a;
}

// The largest figures per scale over all tables of a measure, printed at
// the end of its test.
struct Summary {
  Agreement worst[2];
  void add(Scale scale, const Agreement& a) {
    Agreement& w = worst[test::scaleIndex(scale)];
    w.exactError = std::max(w.exactError, a.exactError);
    w.fastError = std::max(w.fastError, a.fastError);
    w.fastVsExact = std::max(w.fastVsExact, a.fastVsExact);
    w.rankingDifferences += a.rankingDifferences;
    w.inversions += a.inversions;
    w.combinations += a.combinations;
  }
  void print(const char* measure) const {
    for (const Scale scale : test::kBothScales) {
      const Agreement& w = worst[test::scaleIndex(scale)];
      std::printf(
          "%s %s, all tables: exact-def %.3g, fast-def %.3g, fast-exact %.3g, Rankings "
          "differing in %llu of %llu rows, %d inversions in the best 100\n",
          measure, test::scaleName(scale), w.exactError, w.fastError, w.fastVsExact,
          static_cast<unsigned long long>(w.rankingDifferences),
          static_cast<unsigned long long>(w.combinations), w.inversions);
    }
  }
};

// The relative gap between a value and the nearest of sorted values (the
// margin of a count-based Ranking).
inline double nearestGap(const std::vector<double>& sorted, double value) {
  double gap = INFINITY;
  for (double s : sorted) gap = std::min(gap, relativeTo(s, value));
  return gap;
}

inline void printAgreementHeader() {
  std::printf("%-44s %10s %10s %10s %10s %8s %6s\n", "table, scale, k", "combos", "exact-def",
              "fast-def", "fast-exact", "Rank!=", "inv");
}

inline void printAgreement(const std::string& what, const Agreement& a) {
  std::printf("%-44s %10llu %10.3g %10.3g %10.3g %8llu %6d\n", what.c_str(),
              static_cast<unsigned long long>(a.combinations), a.exactError, a.fastError,
              a.fastVsExact, static_cast<unsigned long long>(a.rankingDifferences), a.inversions);
  std::fflush(stdout);
}

inline void printAgreementFooter() {
  std::printf(
      "exact-def, fast-def: largest relative difference of the Stability from the definitions in\n"
      "double (a sample: both paths' best 200 and 2000 at random, or all); fast-def uses the\n"
      "double values before rounding. fast-exact: largest over all rows whose Rankings agree.\n"
      "Rank!=: rows whose Rankings differ (k 1: rows naming different genes); inv: pairs of the\n"
      "best 100 in opposite orders.\n");
}

// The single-gene rows of both paths against the definitions, row by row
// (the genes in the order each reports them): the largest relative
// differences where the rows name the same gene, and the rows that do not.
struct SingleValue {
  std::uint32_t gene;
  double value;
};

inline Agreement compareSingles(const std::vector<SingleRow>& exact,
                                const std::vector<SingleValue>& fast,
                                const std::vector<SingleValue>& defined) {
  Agreement a;
  a.combinations = exact.size();
  for (std::size_t i = 0; i < exact.size(); ++i) {
    if (exact[i].gene != fast[i].gene || fast[i].gene != defined[i].gene) {
      ++a.rankingDifferences;
      continue;
    }
    a.exactError = std::max(a.exactError, relativeTo(exact[i].value, defined[i].value));
    a.fastError = std::max(a.fastError, relativeTo(fast[i].value, defined[i].value));
    a.fastVsExact =
        std::max(a.fastVsExact, relativeTo(exact[i].value, static_cast<float>(fast[i].value)));
  }
  return a;
}

// The names of a combination's genes joined by " + ".
inline std::string combinationNames(const GeneTable& table, int k, std::uint64_t rank) {
  std::vector<std::uint32_t> m(static_cast<std::size_t>(k));
  unrankCombination(table.genes, k, rank, m.data());
  std::string out;
  for (int q = 0; q < k; ++q) {
    if (q > 0) out += " + ";
    out += table.names[m[q]].empty() ? "#" + std::to_string(m[q]) : table.names[m[q]];
  }
  return out;
}

}  // namespace normscan::test
