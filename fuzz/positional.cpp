// The positional arguments through the argument-count rule, the parser and
// the check: numbers read like strtol from their leading characters, every
// failure one of the messages of the service interface, and a run that
// passes the check has arguments it can use.
//
// Input: the arguments after the program name, separated by NUL bytes.
#include "cli/positional.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"

namespace {

// strtoll's reading, kept to the 32-bit range.
normscan::IntArgument readLikeStrtol(const char* text) {
  normscan::IntArgument expected;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return expected;
  expected.value = static_cast<int>(value);
  expected.valid = true;
  return expected;
}

void expectLikeStrtol(const char* text, normscan::IntArgument got) {
  const normscan::IntArgument expected = readLikeStrtol(text);
  FUZZ_CHECK(got.valid == expected.valid);
  FUZZ_CHECK(!got.valid || got.value == expected.value);
}

const char* const kMessages[] = {
    "Incorrect algorithm number!", "Incorrect groups length!", "Incorrect combination length!",
    "Incorrect method number!",    "Incorrect mir number!",    "Incorrect sample number!",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words = {"normscan"};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start <= text.size() && words.size() < 16;) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  const bool usage = normscan::wantsUsage(argc, argv.data());
  FUZZ_CHECK(usage == (argc < 10 || (readLikeStrtol(argv[1]).valid &&
                                     readLikeStrtol(argv[1]).value == 2 && argc == 10)));
  if (usage) return 0;

  const normscan::PositionalOptions o = normscan::parsePositional(argc, argv.data());
  expectLikeStrtol(argv[1], o.algorithm);
  expectLikeStrtol(argv[2], o.k);
  expectLikeStrtol(argv[7], o.genes);
  expectLikeStrtol(argv[8], o.samples);
  expectLikeStrtol(argv[9], o.method);
  FUZZ_CHECK(o.input == argv[3] && o.output == argv[4] && o.errorLog == argv[5] &&
             o.metaLog == argv[6]);
  FUZZ_CHECK(o.groups == (argc > 10 ? argv[10] : nullptr));

  const normscan::PositionalCheck check = normscan::checkPositional(o);
  if (check.groupsRead) {
    // One group a sample, numbered by the byte value of its character.
    FUZZ_CHECK(o.algorithm.value == 2 && o.samples.valid);
    FUZZ_CHECK(check.groups.size() == std::strlen(o.groups));
    for (std::size_t i = 0; i < check.groups.size(); ++i) {
      FUZZ_CHECK(check.groups[i] == static_cast<unsigned char>(o.groups[i]) - '0');
    }
  }
  if (check.failure != nullptr) {
    bool known = false;
    for (const char* message : kMessages) known = known || std::strcmp(message, check.failure) == 0;
    FUZZ_CHECK(known);
    return 0;
  }
  FUZZ_CHECK(o.algorithm.valid && o.algorithm.value >= 1 && o.algorithm.value <= 3);
  FUZZ_CHECK(o.k.valid && o.k.value >= 1 && o.genes.valid && o.k.value <= o.genes.value);
  FUZZ_CHECK(o.method.valid && (o.method.value == 1 || o.method.value == 2));
  FUZZ_CHECK(o.samples.valid && o.samples.value >= 0);
  FUZZ_CHECK(
      o.algorithm.value != 2 ||
      (check.groupsRead && check.groups.size() == static_cast<std::size_t>(o.samples.value)));
  FUZZ_CHECK(normscan::positionalMethod(o) == o.method.value);
  FUZZ_CHECK(normscan::positionalScale(o) ==
             (o.method.value == 1 ? normscan::Scale::Ct : normscan::Scale::Linear));
  return 0;
}
