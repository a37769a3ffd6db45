// Reading a long table of wells (one row per well: sample, target, Cq)
// through the library's reader into the genes x samples table, as every
// command reads it: wall time per run. A 384-well plate of 16 targets x 12
// samples in duplicate, with non-detects and controls, by default.
// Usage: wells_read [plates] [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <normscan/table.hpp>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const int plates = argc > 1 ? std::atoi(argv[1]) : 1;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const unsigned seed = 20261225;
  constexpr int kTargets = 16, kSamples = 12, kReplicates = 2;  // 384 wells

  // QuantStudio-like rows; one well in 40 is Undetermined, the last row of
  // each target a no-template control.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> ct(15.0, 35.0);
  std::vector<std::string> files;
  for (int p = 0; p < plates; ++p) {
    std::string text = "Well\tSample Name\tTarget Name\tTask\tCT\n";
    int well = 0;
    char row[128];
    for (int t = 0; t < kTargets; ++t) {
      for (int s = 0; s < kSamples; ++s) {
        const double base = ct(random);
        for (int r = 0; r < kReplicates; ++r) {
          const bool failed = (well % 40) == 39;
          const bool control = s == kSamples - 1 && r == kReplicates - 1;
          if (failed) {
            std::snprintf(row, sizeof row, "%d\tP%dS%d\tT%d\tUNKNOWN\tUndetermined\n", ++well, p, s,
                          t);
          } else {
            std::snprintf(
                row, sizeof row, "%d\t%s\tT%d\t%s\t%.3f\n", ++well,
                control ? "NTC" : ("P" + std::to_string(p) + "S" + std::to_string(s)).c_str(), t,
                control ? "NTC" : "UNKNOWN", base + 0.1 * r);
          }
          text += row;
        }
      }
    }
    files.push_back(std::move(text));
  }
  std::size_t bytes = 0;
  for (const std::string& f : files) bytes += f.size();
  std::fprintf(stderr, "%d plate(s) of %d wells, %.1f kB, seed %u\n", plates,
               kTargets * kSamples * kReplicates, static_cast<double>(bytes) / 1024.0, seed);

  std::vector<normscan::TableSource> sources;
  for (std::size_t p = 0; p < files.size(); ++p) {
    sources.push_back({"plate" + std::to_string(p + 1) + ".txt", files[p]});
  }
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    normscan::Table table;
    normscan::TableError error;
    const bool ok = normscan::readTables(sources, {}, normscan::Scale::Ct, table, error);
    const auto done = std::chrono::steady_clock::now();
    std::fprintf(stderr, "run %d: %s, %d genes kept x %d samples, %.3f ms\n", run,
                 ok ? "read" : error.message.c_str(), table.genes(), table.samples(),
                 std::chrono::duration<double, std::milli>(done - start).count());
  }
  return 0;
}
