// What an observer sees of a run and what it can do to it: every scoring
// pass bracketed by its start and its end with the count of the
// combinations scored complete, and a cancel that ends a long run promptly
// and leaves nothing behind for the next one.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <normscan/render.hpp>
#include <normscan/study.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "drawn_table.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

using Clock = std::chrono::steady_clock;

using test::drawnTable;

// The passes as the observer saw them.
struct Event {
  bool start;
  Measure measure;
  int k;
  std::uint64_t combinations;
  std::uint64_t scored;  // at the event
};

StudyObserver recording(std::vector<Event>& events) {
  StudyObserver observer;
  observer.passStarted = [&events](const ScoringPass& pass) {
    events.push_back({true, pass.measure, pass.k, pass.combinations, pass.scored->load()});
  };
  observer.passFinished = [&events](const ScoringPass& pass) {
    events.push_back({false, pass.measure, pass.k, pass.combinations, pass.scored->load()});
  };
  return observer;
}

std::string jsonOf(const Table& table, const StudyRequest& request, const StudyResult& result) {
  const SampleGroups groups = oneGroup(static_cast<std::size_t>(table.samples()));
  return resultsText({table, groups, request, result, "table.tsv", ""}, TextFormat::Json);
}

TEST(StudyObserver, SeesEveryPassStartAndFinishWithEveryCombinationScored) {
  const test::Seed seed(8231);
  std::mt19937 rng(seed.value());
  const Table table = drawnTable(rng, 11, 9);
  StudyRequest all;
  all.allMeasures = true;
  all.kMin = 1;
  all.kMax = 3;
  all.threads = 4;
  StudyRequest best;  // the N best, cut short under the selection's bound
  best.measure = Measure::GeNorm;
  best.kMin = 2;
  best.kMax = 4;
  best.top = 3;
  best.threads = 3;
  for (const StudyRequest& request : {all, best}) {
    std::vector<Event> events;
    const StudyResult result = runStudy(table, {}, request, recording(events));
    ASSERT_EQ(result.status, StudyStatus::Done) << result.message;
    // Sizes above 1 are scored, each by every measure asked for, in order.
    std::vector<std::pair<Measure, int>> expected;
    for (int k = std::max(2, request.kMin); k <= request.kMax; ++k) {
      if (request.allMeasures) {
        for (const Measure m : kEveryMeasure) expected.emplace_back(m, k);
      } else {
        expected.emplace_back(request.measure, k);
      }
    }
    ASSERT_EQ(events.size(), 2 * expected.size());
    for (std::size_t p = 0; p < expected.size(); ++p) {
      const Event& start = events[2 * p];
      const Event& finish = events[2 * p + 1];
      SCOPED_TRACE("pass " + std::to_string(p));
      EXPECT_TRUE(start.start);
      EXPECT_FALSE(finish.start);
      EXPECT_EQ(start.measure, expected[p].first);
      EXPECT_EQ(finish.measure, expected[p].first);
      EXPECT_EQ(start.k, expected[p].second);
      EXPECT_EQ(finish.k, expected[p].second);
      const std::uint64_t count =
          result.sizes[static_cast<std::size_t>(start.k - request.kMin)].combinations;
      EXPECT_EQ(start.combinations, count);
      EXPECT_EQ(start.scored, 0u);
      EXPECT_EQ(finish.scored, count);
    }
  }
}

// A k = 4 geNorm run over 160 genes scores 26 million combinations (some
// seconds on four threads); cancelled 200 ms into its pass it must be over
// within a second of the observer's first yes.
TEST(StudyObserver, CancelEndsARunWithinASecondAndTheNextRunIsWhole) {
  const test::Seed seed(6007);
  std::mt19937 rng(seed.value());
  const Table small = drawnTable(rng, 12, 10);
  const Table large = drawnTable(rng, 160, 20);
  StudyRequest pairs;
  pairs.measure = Measure::GeNorm;
  pairs.kMin = 1;
  pairs.kMax = 2;
  pairs.threads = 4;
  const StudyResult fresh = runStudy(small, {}, pairs);
  ASSERT_EQ(fresh.status, StudyStatus::Done) << fresh.message;

  StudyRequest quads;
  quads.measure = Measure::GeNorm;
  quads.kMin = 4;
  quads.kMax = 4;
  quads.threads = 4;
  std::vector<Event> events;
  StudyObserver observer = recording(events);
  // Yes once the pass has run for 200 ms.
  const std::atomic<std::uint64_t>* scored = nullptr;
  std::optional<Clock::time_point> begin, firstYes;
  observer.passStarted = [&, started = observer.passStarted](const ScoringPass& p) {
    scored = p.scored;
    begin = Clock::now();
    started(p);
  };
  std::uint64_t scoredAtYes = 0;
  observer.cancelled = [&] {
    if (!begin || Clock::now() - *begin < std::chrono::milliseconds(200)) return false;
    if (!firstYes) {
      firstYes = Clock::now();
      if (scored != nullptr) scoredAtYes = scored->load();
    }
    return true;
  };
  const int threadsBefore = omp_get_max_threads();
  const StudyResult cancelled = runStudy(large, {}, quads, observer);
  const Clock::time_point end = Clock::now();

  EXPECT_EQ(cancelled.status, StudyStatus::Cancelled);
  EXPECT_TRUE(cancelled.sizes.empty());
  EXPECT_FALSE(cancelled.genorm);
  EXPECT_TRUE(cancelled.singles.empty());
  ASSERT_TRUE(firstYes.has_value());
  const double latencyMs = std::chrono::duration<double, std::milli>(end - *firstYes).count();
  EXPECT_LT(latencyMs, 1000.0);
  // The one pass ends too, cut short: far from every combination scored.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].start);
  EXPECT_FALSE(events[1].start);
  EXPECT_EQ(events[1].combinations, 26294360u);  // C(160, 4)
  EXPECT_LT(events[1].scored, events[1].combinations / 2);
  EXPECT_EQ(omp_get_max_threads(), threadsBefore);
  const double seconds = std::chrono::duration<double>(*firstYes - *begin).count();
  std::printf(
      "cancelled %.0f ms after the first yes; %llu of %llu scored by then (the whole run "
      "about %.1f s)\n",
      latencyMs, static_cast<unsigned long long>(scoredAtYes),
      static_cast<unsigned long long>(events[1].combinations),
      scoredAtYes > 0
          ? seconds * static_cast<double>(events[1].combinations) / static_cast<double>(scoredAtYes)
          : 0.0);

  const StudyResult next = runStudy(small, {}, pairs);
  ASSERT_EQ(next.status, StudyStatus::Done) << next.message;
  EXPECT_EQ(jsonOf(small, pairs, next), jsonOf(small, pairs, fresh));
}

}  // namespace
}  // namespace normscan
