// Reading and filtering a large expression table: wall time per run and peak
// resident memory. Usage: table_read [genes] [samples] [runs]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "table/filter.hpp"
#include "table/reader.hpp"

int main(int argc, char** argv) {
  const int genes = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const unsigned seed = 20261222;

  // qPCR-like values; every 50th row repeats the row before it, every 70th
  // has a missing value and every 90th an unreadable one.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> ct(15.0f, 35.0f);
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("normscan-table-bench-" + std::to_string(getpid()) + ".tsv"))
                               .string();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 1;
  std::fprintf(out, "# benchmark table\n# groups\nGene\tRow");
  for (int s = 1; s <= samples; ++s) std::fprintf(out, "\tS%d", s);
  std::fputc('\n', out);
  std::string values;
  char number[32];
  for (int g = 0; g < genes; ++g) {
    if (g % 50 != 49) {
      values.clear();
      for (int s = 0; s < samples; ++s) {
        const float value = ct(random);
        if (g % 70 == 69 && s == samples / 2) {
          values += '\t';
        } else if (g % 90 == 89 && s == samples - 1) {
          values += "\tNA";
        } else {
          std::snprintf(number, sizeof number, "\t%.4f", static_cast<double>(value));
          values += number;
        }
      }
    }
    std::fprintf(out, "gene%d\t%d%s\n", g, g + 1, values.c_str());
  }
  const long bytes = std::ftell(out);
  std::fclose(out);
  std::fprintf(stderr, "table %d x %d, %.1f MB, seed %u\n", genes, samples,
               static_cast<double>(bytes) / (1024.0 * 1024.0), seed);

  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    normscan::RawTable table;
    const normscan::ReadStatus status =
        normscan::readInputFile(path.c_str(), genes, samples, table);
    const auto read = std::chrono::steady_clock::now();
    const normscan::GeneTable kept =
        normscan::filterInputData(table, genes, samples, normscan::Scale::Ct);
    const auto done = std::chrono::steady_clock::now();
    const auto ms = [](auto a, auto b) {
      return std::chrono::duration<double, std::milli>(b - a).count();
    };
    std::fprintf(
        stderr, "run %d: status %d, kept %d, read %.1f ms, filter %.1f ms, total %.1f ms\n", run,
        static_cast<int>(status), kept.genes, ms(start, read), ms(read, done), ms(start, done));
  }
  std::filesystem::remove(path);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "peak RSS %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
