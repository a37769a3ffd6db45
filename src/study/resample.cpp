// The resampling of a study's samples: the bootstrap (with replacement,
// within each sample group) and the jackknife (one sample left out), each
// resample scored as the run itself, and how each gene and combination
// ranks over them.
//
// The draws come from xoshiro256** (Blackman and Vigna) seeded through
// SplitMix64, and a draw below n by rejection of the top of the range: the
// same seed gives the same resamples on every machine and standard library.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include "study/run.hpp"

namespace normscan {

namespace {

std::uint64_t splitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

ResamplingRng::ResamplingRng(std::uint64_t seed) {
  for (std::uint64_t& word : s_) word = splitMix64(seed);
}

std::uint64_t ResamplingRng::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

std::uint64_t ResamplingRng::below(std::uint64_t n) {
  // The largest multiple of n that fits: draws at or above it are redrawn.
  const std::uint64_t limit =
      std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % n;
  std::uint64_t x = next();
  while (x >= limit) x = next();
  return x % n;
}

std::vector<std::vector<int>> resampleColumns(const SampleGroups& groups, int samples,
                                              const StudyRequest& request) {
  std::vector<std::vector<int>> plans;
  if (request.jackknife) {
    for (int left = 0; left < samples; ++left) {
      std::vector<int> columns;
      for (int s = 0; s < samples; ++s) {
        if (s != left) columns.push_back(s);
      }
      plans.push_back(std::move(columns));
    }
    return plans;
  }
  // Each position keeps its sample's group and draws one of that group's
  // samples: the groups keep their sizes.
  std::vector<std::vector<int>> members;
  std::vector<int> groupOf(static_cast<std::size_t>(samples), 0);
  if (groups.group.empty()) {
    members.emplace_back();
    for (int s = 0; s < samples; ++s) members[0].push_back(s);
  } else {
    members.resize(groups.labels.size());
    for (int s = 0; s < samples; ++s) {
      groupOf[static_cast<std::size_t>(s)] = groups.group[static_cast<std::size_t>(s)];
      members[static_cast<std::size_t>(groupOf[static_cast<std::size_t>(s)])].push_back(s);
    }
  }
  ResamplingRng rng(request.seed);
  for (int b = 0; b < request.bootstrap; ++b) {
    std::vector<int> columns(static_cast<std::size_t>(samples));
    for (int s = 0; s < samples; ++s) {
      const std::vector<int>& from =
          members[static_cast<std::size_t>(groupOf[static_cast<std::size_t>(s)])];
      columns[static_cast<std::size_t>(s)] = from[rng.below(from.size())];
    }
    plans.push_back(std::move(columns));
  }
  return plans;
}

namespace {

// The table the resamples are scored on: the source's genes and as many
// sample columns as a resample has, one buffer for every resample.
Table resampleTable(const Table& table, std::size_t columns) {
  const TableData& from = table.data();
  const GeneTable& source = from.input.table;
  TableData data;
  data.scale = from.scale;
  data.input.separator = from.input.separator;
  data.input.genesRead = source.genes;
  GeneTable& out = data.input.table;
  out.genes = source.genes;
  out.samples = static_cast<int>(columns);
  out.names = source.names;
  out.values.resize(static_cast<std::size_t>(source.genes) * columns);
  if (!source.precise.empty()) out.precise.resize(out.values.size());
  data.input.samples.resize(columns);
  return TableAccess::make(std::move(data));
}

// The chosen sample columns of the source into the resamples' table, a
// column as often as it was drawn. It is not read again: no gene is dropped
// (repeated columns make equal values, not repeated genes) and no reading
// warning is made.
void drawColumns(const Table& table, const std::vector<int>& columns, Table& resampled) {
  const TableData& from = table.data();
  const GeneTable& source = from.input.table;
  TableData& data = TableAccess::edit(resampled);
  GeneTable& out = data.input.table;
  const std::size_t n = columns.size();
  const std::size_t stride = static_cast<std::size_t>(source.samples);
  for (std::size_t g = 0; g < static_cast<std::size_t>(source.genes); ++g) {
    for (std::size_t s = 0; s < n; ++s) {
      const std::size_t at = g * stride + static_cast<std::size_t>(columns[s]);
      out.values[g * n + s] = source.values[at];
      if (!source.precise.empty()) out.precise[g * n + s] = source.precise[at];
    }
  }
  for (std::size_t s = 0; s < n; ++s) {
    data.input.samples[s] = from.input.samples[static_cast<std::size_t>(columns[s])];
  }
}

SampleGroups resampledGroups(const SampleGroups& groups, const std::vector<int>& columns) {
  if (groups.group.empty()) return {};
  std::vector<std::string> labels;
  for (const int c : columns) {
    labels.push_back(
        groups.labels[static_cast<std::size_t>(groups.group[static_cast<std::size_t>(c)])]);
  }
  return groupsFromLabels(labels);
}

// The p-th percentile of sorted ranks as the smallest rank with at least
// that share of the resamples at or below it (p in thousandths).
std::size_t percentile(const std::vector<std::size_t>& sorted, std::size_t perMille) {
  const std::size_t n = sorted.size();
  std::size_t at = (perMille * n + 999) / 1000;
  if (at > 0) --at;
  return sorted[std::min(at, n - 1)];
}

// What the ranks of one gene or combination over the resamples come to.
void summarise(ResampledRow& row, std::vector<std::size_t> ranks, std::size_t top) {
  const double n = static_cast<double>(ranks.size());
  std::size_t first = 0, inTop = 0;
  for (const std::size_t r : ranks) {
    if (r == 1) ++first;
    if (r <= top) ++inTop;
  }
  row.firstShare = static_cast<double>(first) / n;
  row.topShare = static_cast<double>(inTop) / n;
  std::sort(ranks.begin(), ranks.end());
  row.medianRank = percentile(ranks, 500);
  row.lowRank = percentile(ranks, 25);
  row.highRank = percentile(ranks, 975);
}

void sortRows(std::vector<ResampledRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const ResampledRow& a, const ResampledRow& b) {
    const std::size_t ra = a.rank == 0 ? std::numeric_limits<std::size_t>::max() : a.rank;
    const std::size_t rb = b.rank == 0 ? std::numeric_limits<std::size_t>::max() : b.rank;
    if (ra != rb) return ra < rb;
    if (a.topShare != b.topShare) return a.topShare > b.topShare;
    if (a.medianRank != b.medianRank) return a.medianRank < b.medianRank;
    return a.genes < b.genes;
  });
}

// What one size's tally holds: per gene every resample's rank (k = 1), per
// combination the ranks of the resamples whose N best it reached.
struct SizeTally {
  int k = 1;
  std::vector<std::vector<std::size_t>> geneRanks;
  std::map<std::vector<std::uint32_t>, std::vector<std::size_t>> seen;
};

}  // namespace

Resampling resampleStudy(const Table& table, const SampleGroups& groups,
                         const StudyRequest& request, const StudyResult& original,
                         const StudyObserver& observer) {
  Resampling out;
  out.jackknife = request.jackknife;
  out.seed = request.jackknife ? 0 : request.seed;
  out.top = request.top;
  out.stratified = !request.jackknife && !groups.group.empty();
  StudyRequest each = request;
  each.bootstrap = 0;
  each.jackknife = false;
  each.analyseSingles = request.kMin == 1;
  // The batches of the run's plan: no resample asks the system again.
  if (each.memoryMb <= 0) each.memoryMb = original.plan.batchMb;
  StudyObserver quiet;
  quiet.cancelled = observer.cancelled;

  // Every gene's rank in the run itself.
  std::vector<RankedRow> singles = original.singles;
  if (request.kMin == 1 && singles.empty()) {
    StudyRequest genesOnly = each;
    genesOnly.kMax = 1;
    const StudyResult r = runStudy(table, groups, genesOnly, quiet);
    if (r.status == StudyStatus::Cancelled) throw StudyCancelled{};
    if (r.status != StudyStatus::Done) throw ResamplingFailure(r.message);
    singles = r.singles;
  }
  const std::size_t genes = static_cast<std::size_t>(table.genes());
  std::vector<SizeTally> tallies;
  for (int k = request.kMin; k <= request.kMax; ++k) {
    SizeTally t;
    t.k = k;
    if (k == 1) t.geneRanks.resize(genes);
    tallies.push_back(std::move(t));
  }

  const std::vector<std::vector<int>> plans = resampleColumns(groups, table.samples(), request);
  out.resamples = static_cast<int>(plans.size());
  if (observer.resampled) observer.resampled(0, out.resamples);
  int sameOptimal = 0;
  Table resampled = resampleTable(table, plans.empty() ? 0 : plans.front().size());
  for (std::size_t b = 0; b < plans.size(); ++b) {
    drawColumns(table, plans[b], resampled);
    // A bootstrap resample keeps each position's group; a jackknife
    // resample leaves one position out.
    const SampleGroups resampledBy = request.jackknife ? resampledGroups(groups, plans[b]) : groups;
    const StudyResult r = runStudy(resampled, resampledBy, each, quiet);
    if (r.status == StudyStatus::Cancelled) throw StudyCancelled{};
    if (r.status != StudyStatus::Done) {
      throw ResamplingFailure((request.jackknife ? "jackknife resample " : "bootstrap resample ") +
                              std::to_string(b + 1) + ": " + r.message);
    }
    if (r.genormOptimal == original.genormOptimal) ++sameOptimal;
    for (std::size_t i = 0; i < tallies.size(); ++i) {
      SizeTally& t = tallies[i];
      if (t.k == 1) {
        for (const RankedRow& row : r.singles) t.geneRanks[row.genes.front()].push_back(row.rank);
      } else {
        for (const RankedRow& row : r.sizes[i].rows) t.seen[row.genes].push_back(row.rank);
      }
    }
    if (observer.resampled) observer.resampled(static_cast<int>(b + 1), out.resamples);
  }

  const std::size_t beyond = request.top + 1;
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    SizeTally& t = tallies[i];
    ResampledSize size;
    size.k = t.k;
    if (t.k == 1) {
      std::vector<std::size_t> rankOf(genes, 0);
      for (const RankedRow& row : singles) rankOf[row.genes.front()] = row.rank;
      for (std::size_t g = 0; g < genes; ++g) {
        ResampledRow row;
        row.genes = {static_cast<std::uint32_t>(g)};
        row.rank = rankOf[g];
        summarise(row, t.geneRanks[g], request.top);
        size.rows.push_back(std::move(row));
      }
    } else {
      std::map<std::vector<std::uint32_t>, std::size_t> rankOf;
      for (const RankedRow& row : original.sizes[i].rows) {
        rankOf[row.genes] = row.rank;
        t.seen.try_emplace(row.genes);
      }
      for (auto& [combination, ranks] : t.seen) {
        ResampledRow row;
        row.genes = combination;
        const auto found = rankOf.find(combination);
        row.rank = found == rankOf.end() ? 0 : found->second;
        ranks.resize(plans.size(), beyond);
        summarise(row, std::move(ranks), request.top);
        size.rows.push_back(std::move(row));
      }
    }
    sortRows(size.rows);
    out.sizes.push_back(std::move(size));
  }
  out.genormOptimalShare =
      original.genorm ? static_cast<double>(sameOptimal) / static_cast<double>(plans.size())
                      : std::numeric_limits<double>::quiet_NaN();
  return out;
}

}  // namespace normscan
