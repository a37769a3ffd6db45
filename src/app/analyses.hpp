// The analyses of the commands for people: each measure's single-gene
// analyses in double precision, the single genes ranked as the command
// reports them, and the combined ranking of all four measures over every
// combination of a size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ranked.hpp"
#include "app/run.hpp"

namespace normscan {

// The single-gene analyses of the run's measure (of all four for the
// command all).
SingleAnalyses analyseSingles(const Run& run);

// Every single gene, best first, as the command reports them (at most
// `top`): geNorm in the reverse of its elimination; NormFinder by its
// stability (the published estimator's rho with --estimator published);
// BestKeeper by 1 - r (the index without the inconsistent genes with
// --exclude-inconsistent); delta-Ct by the mean deviation; all by the
// combined rank.
std::vector<ReportedRow> rankSingleGenes(const Run& run, const SingleAnalyses& analyses,
                                         std::size_t top);

// The bytes the combined ranking of `combinations` combinations needs: the
// four measures' values of every combination and one sorted copy of each.
std::uint64_t combinedRankingBytes(std::uint64_t combinations);

// The command all for k > 1: every combination scored by the four
// measures, ranked under each over every combination, the N best by their
// combined rank, and the agreement of the rankings.
SizeResult combineCombinations(const Run& run, int k, std::uint64_t combinations);

}  // namespace normscan
