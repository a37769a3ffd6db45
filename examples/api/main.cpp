// A program that uses libnormscan as any lab's own tool would: a small Ct
// table built in memory, geNorm and NormFinder on it for single genes and
// pairs, the five best of each printed. ct.tsv beside it is the same table
// for the command line.
#include <cstdio>
#include <normscan/normscan.hpp>
#include <string>
#include <vector>

int main() {
  // Six candidate reference genes, eight samples (two groups of four); a
  // Ct of NaN is a well that did not amplify, and drops its gene.
  const std::vector<std::string> genes = {"ACTB", "GAPDH", "B2M", "HPRT1", "TBP", "YWHAZ", "UBC"};
  const std::vector<std::string> samples = {"c1", "c2", "c3", "c4", "t1", "t2", "t3", "t4"};
  const double nan = 0.0 / 0.0;
  const std::vector<double> ct = {
      18.2, 18.5, 18.1, 18.9, 19.6, 19.9, 19.4, 20.1,  // ACTB
      17.1, 17.3, 17.0, 17.4, 17.2, 17.6, 17.1, 17.5,  // GAPDH
      20.4, 21.2, 19.8, 20.9, 22.5, 21.7, 22.9, 22.0,  // B2M
      24.3, 24.6, 24.2, 24.5, 24.4, 24.9, 24.3, 24.8,  // HPRT1
      27.9, 28.1, 27.8, 28.2, 28.0, 28.4, 27.9, 28.3,  // TBP
      21.0, 21.1, 20.9, 21.3, 21.1, 21.4, 21.0, 21.4,  // YWHAZ
      22.4, 22.7, nan,  22.6, 22.5, 22.8, 22.3, 22.9,  // UBC
  };
  normscan::Table table;
  normscan::TableError error;
  if (!normscan::tableFromMatrix(genes, samples, ct, {}, normscan::Scale::Ct, table, error)) {
    std::fprintf(stderr, "table: %s\n", error.message.c_str());
    return 1;
  }
  const normscan::SampleGroups groups = normscan::groupsFromLabels(
      {"control", "control", "control", "control", "treated", "treated", "treated", "treated"});
  std::printf("%s: %d genes kept of %d\n", normscan::versionText().c_str(), table.genes(),
              table.genesRead());

  for (const normscan::Measure measure :
       {normscan::Measure::GeNorm, normscan::Measure::NormFinder}) {
    normscan::StudyRequest request;
    request.measure = measure;
    request.kMin = 1;
    request.kMax = 2;
    request.top = 5;
    const normscan::StudyResult result = normscan::runStudy(table, groups, request);
    if (result.status != normscan::StudyStatus::Done) {
      std::fprintf(stderr, "study: %s\n", result.message.c_str());
      return 1;
    }
    std::printf("%s\n", measure == normscan::Measure::GeNorm ? "geNorm" : "NormFinder");
    for (const normscan::SizeResult& size : result.sizes) {
      for (const normscan::RankedRow& row : size.rows) {
        std::string names;
        for (const std::uint32_t g : row.genes) {
          names += (names.empty() ? "" : " + ") + table.geneNames()[g];
        }
        std::printf("  k=%d  %zu  %-16s %.6g\n", size.k, row.rank, names.c_str(), row.stability);
      }
    }
  }
  return 0;
}
