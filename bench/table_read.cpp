// Reading and filtering a large expression table: wall time per run and peak
// resident memory, for the service interface's reader (readInputFile and the
// row filter) and for the people's reader (the Table from the file's bytes,
// read into memory first, as the commands read them). Usage: table_read
// [genes] [samples] [runs]
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <normscan/table.hpp>
#include <random>
#include <string>
#include <vector>

#include "table/filter.hpp"
#include "table/reader.hpp"

int main(int argc, char** argv) {
  const int genes = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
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

  // The two readers in turn, run by run, so that a change of the machine's
  // load moves both: wall and processor time of each, and at the end the
  // medians and the median of the ratios of the pairs.
  const auto cpuMs = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
  };
  const auto wallMs = [] {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  std::vector<double> serviceWall, peopleWall, serviceCpu, peopleCpu, ratios;
  for (int run = 0; run < runs; ++run) {
    double wall = wallMs(), cpu = cpuMs();
    normscan::RawTable raw;
    const normscan::ReadStatus status = normscan::readInputFile(path.c_str(), genes, samples, raw);
    const normscan::GeneTable kept =
        normscan::filterInputData(raw, genes, samples, normscan::Scale::Ct);
    serviceWall.push_back(wallMs() - wall);
    serviceCpu.push_back(cpuMs() - cpu);

    wall = wallMs(), cpu = cpuMs();
    std::string contents(static_cast<std::size_t>(bytes) + 1, '\0');
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return 1;
    contents.resize(std::fread(contents.data(), 1, contents.size(), in));
    std::fclose(in);
    normscan::TableLayout layout;
    layout.idColumn = true;
    normscan::Table table;
    normscan::TableError error;
    const bool ok = normscan::readTable(contents, layout, normscan::Scale::Ct, table, error);
    peopleWall.push_back(wallMs() - wall);
    peopleCpu.push_back(cpuMs() - cpu);
    ratios.push_back(peopleWall.back() / serviceWall.back());
    std::fprintf(stderr,
                 "run %d: service reader status %d, kept %d, %.1f ms (cpu %.1f ms); people's "
                 "reader %s, kept %d, %.1f ms (cpu %.1f ms)\n",
                 run, static_cast<int>(status), kept.genes, serviceWall.back(), serviceCpu.back(),
                 ok ? "ok" : error.message.c_str(), table.genes(), peopleWall.back(),
                 peopleCpu.back());
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::fprintf(stderr,
               "median: service reader %.1f ms (cpu %.1f), people's reader %.1f ms (cpu %.1f), "
               "people's / service %.2f\n",
               median(serviceWall), median(serviceCpu), median(peopleWall), median(peopleCpu),
               median(ratios));
  std::filesystem::remove(path);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "peak RSS %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
