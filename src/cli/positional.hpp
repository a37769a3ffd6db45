// The service interface's command line: nine or ten positional arguments,
// read into one options struct, checked in a fixed order with one message
// per failure. Parsing and checking have no side effects, so the run
// sequence, tests and fuzzing call them alike.
#pragma once

#include <normscan/types.hpp>
#include <string_view>
#include <vector>

namespace normscan {

// The first argument reads as a number: its leading characters are blanks,
// an optional sign and a digit.
bool startsWithNumber(const char* argument);

// The argument-count rule: fewer than nine arguments, or NormFinder
// (argument 1 reads as 2) without its group string, print the usage text.
bool wantsUsage(int argc, const char* const* argv);

// The usage text, one entry a line.
const std::vector<std::string_view>& usageLines();

// A numeric argument read from its leading characters: white space
// skipped, an optional sign, then digits up to the first other character
// ("3x" reads as 3). valid is false when there is no digit or the value
// leaves the 32-bit range.
struct IntArgument {
  int value = 0;
  bool valid = false;
};
IntArgument parseIntArgument(const char* text);

// The arguments, by position; the strings are argv's own.
struct PositionalOptions {
  IntArgument algorithm;  // 1 geNorm, 2 NormFinder, 3 BestKeeper
  IntArgument k;          // combination length
  const char* input = "";
  const char* output = "";
  const char* errorLog = "";
  const char* metaLog = "";
  IntArgument genes;             // gene rows of the table
  IntArgument samples;           // value columns
  IntArgument method;            // 1 log scale, 2 linear values
  const char* groups = nullptr;  // argument 10, when there is one
};

// Reads argv (argc >= 10: the caller has applied wantsUsage).
PositionalOptions parsePositional(int argc, const char* const* argv);

// The first failure in the order of the run sequence, or none. When the
// checks reach past the group string (NormFinder with a readable sample
// count), groups holds one number per sample: the character's byte value
// minus that of '0' (the letter a gives 49, the byte 0xC3 gives 147);
// groupsRead says so.
struct PositionalCheck {
  const char* failure = nullptr;  // the message, without "ERROR: "
  bool groupsRead = false;
  std::vector<int> groups;
};
PositionalCheck checkPositional(const PositionalOptions& options);

// The method the run uses: argument 9 when readable, else 1.
int positionalMethod(const PositionalOptions& options);

// The scale of the run's values from its method: 1 Ct values, 2 linear
// quantities (checkPositional admits no other).
Scale positionalScale(const PositionalOptions& options);

}  // namespace normscan
