// Wall time and peak memory of whole runs of the normscan binary on a
// generated 300 genes x 50 samples table: k = 2 and 3 for each algorithm,
// with the measured free memory (one batch) and with a small memory figure
// that forces many batches. Peak memory must not grow with the number of
// combinations beyond the batch arrays.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "files.hpp"
#include "runner.hpp"

namespace {

std::string makeTable(int genes, int samples) {
  std::mt19937 rng(300);
  std::uniform_real_distribution<float> level(18.0f, 32.0f);
  std::normal_distribution<float> noise(0.0f, 0.7f);
  std::string text = "generated\ntable\nName\tid";
  for (int s = 0; s < samples; ++s) text += "\ts" + std::to_string(s);
  text += "\n";
  for (int g = 0; g < genes; ++g) {
    const float base = level(rng);
    text += "hsa-miR-" + std::to_string(g) + "\t" + std::to_string(g);
    for (int s = 0; s < samples; ++s) text += "\t" + std::to_string(base + noise(rng));
    text += "\n";
  }
  return text;
}

struct Measure {
  double seconds = 0;
  double peakMb = 0;
  int status = -1;
};

// One run of the binary in dir (its standard output collected and dropped).
Measure run(const normscan::test::TempDir& dir, const std::vector<std::string>& args,
            const char* freeMb) {
  normscan::test::Env env;
  if (freeMb != nullptr) env.emplace_back("NORMSCAN_FREE_MB", freeMb);
  const auto start = std::chrono::steady_clock::now();
  const normscan::test::RunOutput output =
      normscan::test::runProgram(NORMSCAN_BINARY, dir, args, env);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakMb = static_cast<double>(output.peakKb) / 1024.0;
  m.status = output.status;
  return m;
}

}  // namespace

int main() {
  const normscan::test::TempDir dir;
  const std::string input = dir.write("table.tsv", makeTable(300, 50));

  std::printf("%-11s %2s %-9s %12s %10s %10s\n", "algorithm", "k", "plan", "combinations", "wall s",
              "peak MB");
  const char* names[] = {"geNorm", "NormFinder", "BestKeeper"};
  for (int algorithm = 1; algorithm <= 3; ++algorithm) {
    for (int k = 2; k <= 3; ++k) {
      for (const char* freeMb : {static_cast<const char*>(nullptr), "64"}) {
        std::vector<std::string> args = {std::to_string(algorithm),
                                         std::to_string(k),
                                         input,
                                         dir.file("out.tsv"),
                                         dir.file("err.log"),
                                         dir.file("meta.log"),
                                         "300",
                                         "50",
                                         "1"};
        if (algorithm == 2) args.push_back(std::string(25, '0') + std::string(25, '1'));
        const Measure m = run(dir, args, freeMb);
        std::printf("%-11s %2d %-9s %12s %10.3f %10.1f%s\n", names[algorithm - 1], k,
                    freeMb == nullptr ? "measured" : "64 MB", k == 2 ? "44850" : "4455100",
                    m.seconds, m.peakMb, m.status == 0 ? "" : "  (failed)");
      }
    }
  }
  return 0;
}
