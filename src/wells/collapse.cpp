// The wells of every sample and target collapsed into one value each.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "numeric/format.hpp"
#include "table/matrix.hpp"
#include "table/quote.hpp"
#include "wells/wells.hpp"

namespace normscan {

namespace {

// values must not be empty: the division would be 0 / 0, a NaN.
double meanOf(const std::vector<double>& values) {
  double sum = 0.0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Takes a copy, so sorting leaves the caller's values in well order. An even count averages the
// middle two: 20 and 21 give 20.5. values must not be empty.
double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Largest minus smallest; values must not be empty, since both iterators are dereferenced.
double spreadOf(const std::vector<double>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return *high - *low;
}

// The well furthest from the mean of the others.
std::size_t outlierOf(const std::vector<double>& values) {
  // Each value is taken out of the sum to get the mean of the others, so at least two values are
  // needed. For 20, 20.1 and 25 the distances are 2.55, 2.4 and 4.95, and index 2 is returned. On
  // a tie the earlier well wins.
  double sum = 0.0;
  for (const double v : values) sum += v;
  const auto n = static_cast<double>(values.size());
  std::size_t worst = 0;
  double distance = -1.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double d = std::fabs(values[i] - (sum - values[i]) / (n - 1.0));
    if (d > distance) {
      distance = d;
      worst = i;
    }
  }
  return worst;
}

}  // namespace

// Works on grids of genes x samples, value (g, s) at g * samples + s. Two target numberings are in
// play: t indexes the lists in list, g the rows built here, and targets[g] leads from g to t.
// Returns false with error when efficiencies meet linear quantities or when tableFromValues
// refuses the values; summary is already partly filled by then.
bool collapseWells(const WellList& list, const WellRules& rules, bool positiveOnly,
                   DelimitedTable& out, WellSummary& summary, TableError& error) {
  const std::size_t samples = list.samples.size();
  // The targets with a sample well, in order of first appearance.
  std::vector<int> row(list.targets.size(), -1);
  // The inverse of row: with sample wells for target 2 and then target 0 out of three, row is {1,
  // -1, 0} and targets is {2, 0}. A target that has only other wells keeps -1 and gets no row.
  std::vector<int> targets;
  for (const Well& well : list.wells) {
    if (well.role != WellRole::Sample) continue;
    int& r = row[static_cast<std::size_t>(well.target)];
    if (r < 0) {
      r = static_cast<int>(targets.size());
      targets.push_back(well.target);
    }
  }
  const std::size_t genes = targets.size();
  // The pointers lead into list.wells, and each cell keeps the order of that list; the outlier
  // search and the flagged line below rely on this order.
  std::vector<std::vector<const Well*>> cells(genes * samples);
  for (const Well& well : list.wells) {
    if (well.role != WellRole::Sample) continue;
    cells[static_cast<std::size_t>(row[static_cast<std::size_t>(well.target)]) * samples +
          static_cast<std::size_t>(well.sample)]
        .push_back(&well);
  }

  summary = WellSummary{};
  summary.rules = rules;
  for (const WellFile& file : list.files) {
    summary.files.push_back(file.name);
    summary.formats.push_back(file.format);
  }
  summary.wells = list.rows;
  summary.omitted = list.omitted;
  summary.controls = list.controls;
  for (const int t : targets) summary.targets.push_back(list.targets[static_cast<std::size_t>(t)]);
  summary.samples = list.samples;
  summary.nonDetectsPerTarget.assign(genes, 0);
  summary.nonDetectsPerSample.assign(samples, 0);

  // Under FixedCq a non-detect counts as a value like any other; under the other policies it is
  // left out and only counted.
  const bool fixed = rules.nonDetects == NonDetectPolicy::FixedCq;
  std::vector<double> values(genes * samples, 0.0);
  std::vector<unsigned char> missing(genes * samples, 0);
  int fixedWells = 0;
  std::vector<double> detected;
  for (std::size_t g = 0; g < genes; ++g) {
    for (std::size_t s = 0; s < samples; ++s) {
      const std::vector<const Well*>& wells = cells[g * samples + s];
      const std::size_t at = g * samples + s;
      // No well at all is counted apart from non-detects, though both can end as a missing value.
      if (wells.empty()) {
        ++summary.notMeasured;
        missing[at] = 1;
        continue;
      }
      detected.clear();
      int nonDetects = 0;
      for (const Well* well : wells) {
        if (!well->nonDetect) {
          detected.push_back(well->value);
        } else if (fixed) {
          detected.push_back(rules.nonDetectCq);
          ++fixedWells;
        } else {
          ++nonDetects;
        }
      }
      // Tested on the wells themselves, not on detected, so a cell of non-detects is counted even
      // when FixedCq gives it a value.
      bool allNonDetect = true;
      for (const Well* well : wells) allNonDetect = allNonDetect && well->nonDetect;
      if (allNonDetect) {
        ++summary.nonDetectsPerTarget[g];
        ++summary.nonDetectsPerSample[s];
      }
      // Only non-detects, and no fixed value to stand for them: the cell is missing.
      if (detected.empty()) {
        missing[at] = 1;
        continue;
      }
      ReplicateFlag flag;
      flag.spread = detected.size() > 1 ? spreadOf(detected) : 0.0;
      flag.spreadAfter = flag.spread;
      // With at least three values, two or more remain after the drop. The limit itself is still
      // accepted: only a larger spread drops a well, and at most one goes per cell.
      if (rules.dropOutlierWells && detected.size() >= 3 && flag.spread > rules.replicateSpread) {
        std::size_t kept = 0;
        const std::size_t worst = outlierOf(detected);
        // The detected wells in order, to find the outlier's line.
        for (const Well* well : wells) {
          // Skips the same wells as the loop that filled detected, so kept counts positions in
          // detected. With a skipped non-detect first, worst = 1 is the third well of the cell.
          if (well->nonDetect && !fixed) continue;
          if (kept++ == worst) flag.droppedWellLine = well->line;
        }
        detected.erase(detected.begin() + static_cast<std::ptrdiff_t>(worst));
        flag.spreadAfter = spreadOf(detected);
      }
      values[at] =
          rules.replicates == ReplicateSummary::Median ? medianOf(detected) : meanOf(detected);
      // Judged by the spread before the drop, so a cell stays reported even when losing its
      // outlier brought it within the limit.
      if (flag.spread > rules.replicateSpread || nonDetects > 0) {
        flag.sample = list.samples[s];
        flag.target = summary.targets[g];
        flag.file = list.files[static_cast<std::size_t>(wells.front()->file)].name;
        flag.line = wells.front()->line;
        // The values used plus the one dropped; non-detects that were left out are counted in
        // nonDetects instead.
        flag.wells = static_cast<int>(detected.size()) + (flag.droppedWellLine > 0 ? 1 : 0);
        flag.nonDetects = nonDetects;
        summary.flagged.push_back(flag);
      }
    }
  }

  // Efficiencies: the file's over the RDML file's; 2 where neither gives
  // one. With any other than 2, every value is Cq * log2(E), the log2 of
  // the quantity, so that targets of different efficiencies compare.
  std::unordered_map<std::string, double> given(rules.efficiencies.begin(),
                                                rules.efficiencies.end());
  summary.efficiencies.assign(genes, 2.0);
  summary.efficiencySources.assign(genes, "");
  summary.targetTypes.assign(genes, "");
  for (std::size_t g = 0; g < genes; ++g) {
    const auto t = static_cast<std::size_t>(targets[g]);
    // The per-target lists may be shorter than the target list, hence the bounds checks here and
    // below.
    if (t < list.targetType.size()) summary.targetTypes[g] = list.targetType[t];
    const auto it = given.find(summary.targets[g]);
    if (it != given.end()) {
      summary.efficiencies[g] = it->second;
      summary.efficiencySources[g] = rules.efficienciesFile;
    } else if (t < list.targetEfficiency.size() && list.targetEfficiency[t] > 0.0) {
      summary.efficiencies[g] = list.targetEfficiency[t];
      summary.efficiencySources[g] =
          list.files[static_cast<std::size_t>(list.targetEfficiencyFile[t])].name;
    }
    // An efficiency given as exactly 2 needs no correction, since log2(2) = 1.
    summary.corrected = summary.corrected || summary.efficiencies[g] != 2.0;
  }
  if (summary.corrected) {
    if (positiveOnly) {
      error = TableError{};
      error.message =
          "amplification efficiencies correct Cq values; this table is read as linear "
          "quantities (--scale linear)";
      return false;
    }
    for (std::size_t g = 0; g < genes; ++g) {
      // For E = 1.9 the factor is about 0.926, so a Cq of 25 becomes about 23.15. Scaling comes
      // after the replicates are collapsed, so the spreads and their limit are in uncorrected Cq.
      const double factor = std::log2(summary.efficiencies[g]);
      for (std::size_t s = 0; s < samples; ++s) values[g * samples + s] *= factor;
    }
  }
  // Compared with the rows of the table, so a target without a sample well counts as unknown too.
  // The warning waits until the table is built.
  std::vector<std::string> unknown;
  for (const auto& [target, e] : rules.efficiencies) {
    if (std::find(summary.targets.begin(), summary.targets.end(), target) ==
        summary.targets.end()) {
      unknown.push_back(target);
    }
  }

  // Which goes, the genes or the samples with a missing value.
  std::vector<char> keepSample(samples, 1);
  if (rules.nonDetects == NonDetectPolicy::DropSample) {
    std::size_t completeGenes = 0, completeSamples = 0;
    for (std::size_t g = 0; g < genes; ++g) {
      bool complete = true;
      for (std::size_t s = 0; s < samples; ++s)
        complete = complete && missing[g * samples + s] == 0;
      completeGenes += complete ? 1 : 0;
    }
    for (std::size_t s = 0; s < samples; ++s) {
      bool complete = true;
      for (std::size_t g = 0; g < genes; ++g) complete = complete && missing[g * samples + s] == 0;
      keepSample[s] = complete ? 1 : 0;
      completeSamples += complete ? 1 : 0;
    }
    // Compares how many values each choice keeps. With 10 genes and 8 samples, one of which lacks
    // 3 genes, dropping the sample keeps 10 * 7 = 70 values and dropping the genes 7 * 8 = 56, so
    // the sample goes. A tie, 0 against 0 included, keeps the samples.
    if (genes * completeSamples > completeGenes * samples) {
      summary.applied = NonDetectPolicy::DropSample;
      for (std::size_t s = 0; s < samples; ++s) {
        if (keepSample[s] == 0) summary.droppedSamples.push_back(list.samples[s]);
      }
    } else {
      // All samples stay, and the row filter behind tableFromValues leaves out the genes with a
      // missing value.
      keepSample.assign(samples, 1);
    }
  } else {
    summary.applied = rules.nonDetects;
  }

  std::vector<std::string> sampleNames;
  std::vector<std::size_t> kept;
  for (std::size_t s = 0; s < samples; ++s) {
    if (keepSample[s] == 0) continue;
    kept.push_back(s);
    sampleNames.push_back(list.samples[s]);
    if (s < list.sampleGroup.size() && !list.sampleGroup[s].empty()) {
      summary.groupLabels.push_back(list.sampleGroup[s]);
    }
  }
  // Labels match samples by position, so one kept sample without a label makes the whole list
  // unusable.
  if (summary.groupLabels.size() != kept.size()) summary.groupLabels.clear();
  // The grid is packed again without the dropped samples: its rows are now kept.size() wide, not
  // samples.
  std::vector<double> keptValues;
  std::vector<unsigned char> keptMissing;
  keptValues.reserve(genes * kept.size());
  keptMissing.reserve(genes * kept.size());
  for (std::size_t g = 0; g < genes; ++g) {
    for (const std::size_t s : kept) {
      keptValues.push_back(values[g * samples + s]);
      keptMissing.push_back(missing[g * samples + s]);
    }
  }
  if (!tableFromValues(summary.targets, sampleNames, keptValues, keptMissing, positiveOnly, out,
                       error)) {
    return false;
  }
  // A dropped gene's line is its target's first well.
  std::unordered_map<std::string, std::size_t> targetIndex;
  // Dropped rows carry the name they were passed in with, which leads back to g and from there to
  // the target's line.
  for (std::size_t g = 0; g < genes; ++g) targetIndex[summary.targets[g]] = g;
  for (DroppedRow& drop : out.dropped) {
    const auto it = targetIndex.find(drop.name);
    if (it != targetIndex.end()) {
      drop.line = list.targetLine[static_cast<std::size_t>(targets[it->second])];
    }
  }
  out.separator = list.files.empty() ? '\t' : list.files.front().separator;

  if (!unknown.empty()) {
    out.warnings.push_back(rules.efficienciesFile + ": " + std::to_string(unknown.size()) +
                           " target(s) not in the table (the first: " + quote(unknown.front()) +
                           ")");
  }
  if (!rules.efficiencies.empty()) {
    for (std::size_t g = 0; g < genes; ++g) {
      // A source is set when either the efficiencies file or the well files gave a value, so only
      // targets left at the default are named.
      if (!summary.efficiencySources[g].empty()) continue;
      out.warnings.push_back(rules.efficienciesFile + ": no efficiency for target " +
                             quote(summary.targets[g]) + "; E = 2");
    }
  }
  if (fixedWells > 0) {
    out.warnings.push_back(std::to_string(fixedWells) + " non-detect well(s) read as Cq " +
                           shortestText(rules.nonDetectCq) +
                           ": a fixed value makes a target look more constant across samples "
                           "than it is");
  }
  if (summary.notMeasured > 0) {
    for (std::size_t g = 0; g < genes; ++g) {
      for (std::size_t s = 0; s < samples; ++s) {
        // Finds the first empty cell, target by target, to serve as the example in a single
        // warning that gives the total.
        if (!cells[g * samples + s].empty()) continue;
        out.warnings.push_back(std::to_string(summary.notMeasured) +
                               " sample and target pair(s) have no well (the first: target " +
                               quote(summary.targets[g]) + " in sample " + quote(list.samples[s]) +
                               "): a missing value");
        // Ends the outer loop as well.
        g = genes;
        break;
      }
    }
  }
  if (list.files.size() > 1) {
    for (std::size_t g = 0; g < genes; ++g) {
      const auto t = static_cast<std::size_t>(targets[g]);
      for (const WellFile& file : list.files) {
        // file.targets is indexed by t, not g; a list too short to reach t means the target is
        // absent from that file.
        if (t < file.targets.size() && file.targets[t] != 0) continue;
        out.warnings.push_back(file.name + ": target " + quote(summary.targets[g]) +
                               " is not on this plate");
      }
    }
  }
  return true;
}

}  // namespace normscan
