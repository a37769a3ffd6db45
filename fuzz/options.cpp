// The commands for people through their parser and option check: any words
// give a run, a text to print or one usage line, never an exception or a
// crash, and a run that passes has options the run can use.
//
// Input: the arguments after the program name, separated by NUL bytes; a
// first byte below 8 puts one of the commands (or --help) first.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cli/commands.hpp"

namespace {

const char* const kFirst[] = {"genorm", "normfinder", "bestkeeper", "deltact",
                              "all",    "--help",     "--version",  "genorm"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words = {"normscan"};
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && static_cast<unsigned char>(text.front()) < 8) {
    words.push_back(kFirst[static_cast<unsigned char>(text.front())]);
    text.remove_prefix(1);
  }
  for (std::size_t start = 0; start < text.size() && words.size() < 24;) {
    const std::size_t stop = std::min(text.find('\0', start), text.size());
    words.emplace_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  // The commands see only what the service interface does not take.
  if (normscan::isServiceCommandLine(argc, argv.data())) return 0;
  const normscan::CommandLine line = normscan::parseCommandLine(argc, argv.data());
  using Action = normscan::CommandLine::Action;
  switch (line.action) {
    case Action::Print:
      FUZZ_CHECK(!line.text.empty() && line.text.back() == '\n');
      break;
    case Action::UsageError:
      FUZZ_CHECK(!line.text.empty());
      break;
    case Action::Run: {
      const normscan::CommandOptions& o = line.options;
      FUZZ_CHECK(normscan::checkCommandOptions(o).empty());
      FUZZ_CHECK(!o.table.empty());
      FUZZ_CHECK(1 <= o.kMin && o.kMin <= o.kMax);
      FUZZ_CHECK(o.top >= 1 && o.top <= normscan::kMaxTopRows);
      FUZZ_CHECK(o.threads >= 0 && o.memoryMb >= 0.0);
      FUZZ_CHECK(o.vCutoff >= 0.0 && o.sdLimit >= 0.0);
      FUZZ_CHECK(o.layout.skip >= 0);
      FUZZ_CHECK(!(o.all && o.outputs.size() != 1));
      FUZZ_CHECK(!o.publishedOnly || o.estimator == normscan::Estimator::Published);
      FUZZ_CHECK(o.commandLine.rfind("normscan", 0) == 0);
      break;
    }
  }
  return 0;
}
