/*
 * Turns a fixed-order argument list into options, checks them and supplies the usage text. A
 * caller asks wantsUsage first, because parsePositional reads argv[1] to argv[9] without looking
 * at argc. Numbers that cannot be read do not stop parsing: each keeps a valid flag, and
 * checkPositional later turns the first problem it finds into one message.
 */
#include "cli/positional.hpp"

#include <cctype>
#include <climits>
#include <cstddef>
#include <string_view>

namespace normscan {

const std::vector<std::string_view>& usageLines() {
  static const std::vector<std::string_view> lines = {
      "How to run: ",
      "  ./main [algo] [combLen] [fileName] [outFileName] [errFileName] [metaFileName] [mirs] "
      "[samples] [method] [groups*]",
      "    algo: 1 - GeNorm, 2 - NormFinder, 3 - BestKeeper",
      "    combLen: combination length",
      "    fileName: input file name (formatted correctly)",
      "    outFileName: output file name (does not have to exist)",
      "    errFileName: error file name (does not have to exist)",
      "    metaFileName: meta file name (does not have to exist)",
      "    mirs: number of mirs",
      "    samples: number of samples",
      "    method: 1 - qPCR (log), 2 - seq-uarray (expr)",
      "    groups (only for NormFinder): group division in form: 001112222",
  };
  return lines;
}

// Reads leading digits after optional space and one sign, and ignores what follows: "12abc" gives
// 12. With no digit or a value outside int, valid is not set.
IntArgument parseIntArgument(const char* text) {
  IntArgument result;
  const char* p = text;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return result;
  long long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + (*p - '0');
    // Checked at each digit, so value cannot overflow long long. The limit is one above INT_MAX to
    // let "-2147483648" through; the same digits without the minus fail the range test below.
    if (value > static_cast<long long>(INT_MAX) + 1) return result;
  }
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return result;
  result.value = static_cast<int>(value);
  result.valid = true;
  return result;
}

// Looks at the first digit only, so a number too large for parseIntArgument still counts.
bool startsWithNumber(const char* argument) {
  const char* p = argument;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+' || *p == '-') ++p;
  return std::isdigit(static_cast<unsigned char>(*p)) != 0;
}

bool wantsUsage(int argc, const char* const* argv) {
  // Nine arguments make argc 10; algorithm 2 needs a tenth, the groups.
  return argc < 10 || (parseIntArgument(argv[1]).value == 2 && argc == 10);
}

PositionalOptions parsePositional(int argc, const char* const* argv) {
  PositionalOptions options;
  options.algorithm = parseIntArgument(argv[1]);
  options.k = parseIntArgument(argv[2]);
  options.input = argv[3];
  options.output = argv[4];
  options.errorLog = argv[5];
  options.metaLog = argv[6];
  options.genes = parseIntArgument(argv[7]);
  options.samples = parseIntArgument(argv[8]);
  options.method = parseIntArgument(argv[9]);
  if (argc > 10) options.groups = argv[10];
  return options;
}

// An unreadable method counts as 1 here, though checkPositional still reports it.
int positionalMethod(const PositionalOptions& options) {
  return options.method.valid ? options.method.value : 1;
}

Scale positionalScale(const PositionalOptions& options) {
  return positionalMethod(options) == 1 ? Scale::Ct : Scale::Linear;
}

PositionalCheck checkPositional(const PositionalOptions& o) {
  PositionalCheck check;
  const int algorithm = o.algorithm.value;
  if (!o.algorithm.valid || algorithm < 1 || algorithm > 3) {
    check.failure = "Incorrect algorithm number!";
    return check;
  }
  // With an unreadable sample count there is nothing to measure the group
  // string against; the sample check below reports it.
  if (algorithm == 2 && o.samples.valid) {
    const std::string_view text(o.groups != nullptr ? o.groups : "");
    // The sign is tested first, since a negative count cast to size_t would become huge.
    if (o.samples.value < 0 || text.size() != static_cast<std::size_t>(o.samples.value)) {
      check.failure = "Incorrect groups length!";
      return check;
    }
    check.groupsRead = true;
    check.groups.resize(text.size());
    // The character as an unsigned byte, so that groups are numbered in the
    // ascending order of their bytes whatever the signedness of char.
    for (std::size_t i = 0; i < text.size(); ++i) {
      // '0' gives 0 and 'A' gives 17; characters below '0' give negative numbers.
      check.groups[i] = static_cast<unsigned char>(text[i]) - '0';
    }
  }
  // An unreadable gene count sets no upper bound here and gets its own message further down.
  // Groups already read stay in the result even when one of these checks fails.
  if (!o.k.valid || o.k.value < 1 || (o.genes.valid && o.k.value > o.genes.value)) {
    check.failure = "Incorrect combination length!";
  } else if (!o.method.valid || (o.method.value != 1 && o.method.value != 2)) {
    check.failure = "Incorrect method number!";
  } else if (!o.genes.valid) {
    check.failure = "Incorrect mir number!";
  } else if (!o.samples.valid || o.samples.value < 0) {
    check.failure = "Incorrect sample number!";
  }
  return check;
}

}  // namespace normscan
