/*
 * Takes a run from its arguments to its last record: it takes the lock, checks the arguments,
 * reads and filters the table, counts and lists the combinations, sets up the device and calls one
 * of three drivers. RunParams carries the settings through these steps. The filter replaces the
 * gene count given by the user, so the combination steps must come after it. Once the lock is
 * held, a rejected run leaves through fail, which reports the message and ends in interrupt.
 */
#include "run/run.hpp"

#include <cctype>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "combinations/combinations.hpp"
#include "gpu/device.hpp"
#include "run/drivers.hpp"
#include "run/errorlog.hpp"
#include "run/output.hpp"
#include "run/params.hpp"
#include "run/signals.hpp"
#include "table/filter.hpp"
#include "table/reader.hpp"

namespace normscan {

namespace {

constexpr const char* kUsage[] = {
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

// A numeric argument read from its leading characters: white space
// skipped, an optional sign, then digits up to the first other character
// ("3x" reads as 3). valid is false when there is no digit or the value
// leaves the 32-bit range.
struct IntArg {
  int value = 0;
  bool valid = false;
};

// Accumulates digits in 64 bits and checks the range at the end. A rejected text leaves value at
// 0, so callers must look at valid to tell it from a real 0.
IntArg parseIntArg(const char* text) {
  IntArg result;
  const char* p = text;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return result;
  long long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + (*p - '0');
    // One more than INT_MAX is let through because -2147483648 is a valid value; without the minus
    // sign, 2147483648 fails the range test below. Stopping here also keeps a long digit string
    // from overflowing value.
    if (value > static_cast<long long>(INT_MAX) + 1) return result;
  }
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return result;
  result.value = static_cast<int>(value);
  result.valid = true;
  return result;
}

// Reports on standard output and in the error file before interrupt cleans up, and passes on its
// -1, so callers can write return fail(...).
int fail(const std::string& message) {
  printLine("ERROR: " + message);
  writeToErrorFile(message);
  return interrupt();
}

void printUsage() {
  for (const char* line : kUsage) printLine(line);
}

const char* algorithmName(int algorithm) {
  switch (algorithm) {
    case 1:
      return "GeNorm";
    case 2:
      return "NormFinder";
    default:
      return "BestKeeper";
  }
}

}  // namespace

int runMain(int argc, char** argv) {
  // argv[1] to argv[9] are needed by each algorithm, and NormFinder also reads argv[10], the
  // groups. This test is what makes the argv accesses below valid.
  if (argc < 10 || (parseIntArg(argv[1]).value == 2 && argc == 10)) {
    printUsage();
    return end(false);
  }

  const Stopwatch total;
  RunParams params;
  params.ERROR_FILE_NAME = argv[5];
  // Set before the lock is tried, since a failed lock already writes to the error file.
  setErrorFileName(params.ERROR_FILE_NAME);

  if (!createLockFile()) {
    printLine("Cannot create lock file!");
    writeToErrorFile("Cannot create lock file!");
    return interrupt();
  }
  installSignalHandler();

  const IntArg algorithm = parseIntArg(argv[1]);
  const IntArg length = parseIntArg(argv[2]);
  const IntArg mirs = parseIntArg(argv[7]);
  const IntArg samples = parseIntArg(argv[8]);
  const IntArg method = parseIntArg(argv[9]);
  params.ALGORITHM = algorithm.value;
  params.COMBINATION_LENGTH = length.value;
  params.FILE_NAME = argv[3];
  params.OUTPUT_FILE_NAME = argv[4];
  params.META_FILE_NAME = argv[6];
  params.MIRS = mirs.value;
  params.SAMPLES = samples.value;
  // An unreadable method leaves the default 1 in place, but the check on method.valid below still
  // rejects the run.
  if (method.valid) params.METHOD = method.value;

  openMetaLog(params.META_FILE_NAME);

  if (!algorithm.valid || params.ALGORITHM < 1 || params.ALGORITHM > 3) {
    return fail("Incorrect algorithm number!");
  }
  // An unreadable sample count skips the groups here and is reported further down as an incorrect
  // sample number.
  if (params.ALGORITHM == 2 && samples.valid) {
    const std::string_view groupText(argv[10]);
    // The groups text has one character per sample, so 001112222 needs SAMPLES to be 9. The cast
    // makes a negative count large, and the second test rejects it in its own right.
    if (groupText.size() != static_cast<std::size_t>(static_cast<unsigned>(params.SAMPLES)) ||
        params.SAMPLES < 0) {
      return fail("Incorrect groups length!");
    }
    params.groups.resize(groupText.size());
    std::string line;
    for (std::size_t i = 0; i < groupText.size(); ++i) {
      // The group number is the character's distance from '0', so '2' gives 2.
      params.groups[i] = groupText[i] - '0';
      line += std::to_string(params.groups[i]);
      line += ' ';
    }
    printLine("groups: ");
    printLine(line);
  }
  // The length is compared with the gene count only if that count could be read; otherwise the run
  // fails below with the message about the mir number.
  if (!length.valid || params.COMBINATION_LENGTH < 1 ||
      (mirs.valid && params.COMBINATION_LENGTH > params.MIRS)) {
    return fail("Incorrect combination length!");
  }
  if (!method.valid || (params.METHOD != 1 && params.METHOD != 2)) {
    return fail("Incorrect method number!");
  }
  if (!mirs.valid) return fail("Incorrect mir number!");
  if (!samples.valid || params.SAMPLES < 0) return fail("Incorrect sample number!");

  printLine(std::string("Algorithm: ") + algorithmName(params.ALGORITHM) + " (" +
            std::to_string(params.ALGORITHM) + ")");
  printLine("Combination Length: " + std::to_string(params.COMBINATION_LENGTH));
  printLine(std::string("File Name: ") + params.FILE_NAME);
  printLine(std::string("Output File Name: ") + params.OUTPUT_FILE_NAME);
  printLine(std::string("Error File Name: ") + params.ERROR_FILE_NAME);
  printLine("Mir Number: " + std::to_string(params.MIRS));
  printLine("Sample Number: " + std::to_string(params.SAMPLES));
  printLine(std::string("Method: ") + (params.METHOD == 1 ? "qPCR (log)" : "seq-uarray (expr)"));

  GeneTable table;
  {
    // The inner block releases the raw table once the filtered one is built, before combinations
    // and device memory are needed.
    RawTable raw;
    switch (readInputFile(params.FILE_NAME, params.MIRS, params.SAMPLES, raw)) {
      case ReadStatus::Ok:
        break;
      case ReadStatus::CannotOpen:
        return fail("Input file does not exist!");
      case ReadStatus::TooManyRows:
        return fail("Input file has more rows than the mir number!");
      case ReadStatus::TooManyColumns:
        return fail("Input file has more columns than the sample number!");
    }
    printLine("+ File read");
    printLine("before filtering MIRS: " + std::to_string(params.MIRS) +
              ", SAMPLES: " + std::to_string(params.SAMPLES));
    table = filterInputData(raw, params.MIRS, params.SAMPLES, params.METHOD);
  }
  // From here on the count is that of the genes kept by the filter, which the combination steps
  // and drivers work with.
  params.MIRS = table.genes;
  printLine(" after filtering MIRS: " + std::to_string(params.MIRS) +
            ", SAMPLES: " + std::to_string(params.SAMPLES));
  if (params.MIRS <= 1) return fail("Too few MiRs!");
  // Checked again because the filter may leave fewer genes than one combination needs: with 10
  // genes given and length 5, the first check passes, but 4 genes left are too few.
  if (params.COMBINATION_LENGTH > params.MIRS) return fail("Incorrect combination length!");

  Stopwatch stage;
  // Has to succeed before the combinations are listed. For 5 genes and length 2 the number is 10.
  if (!calculateCombinationNumber(params.MIRS, params.COMBINATION_LENGTH,
                                  params.COMBINATION_NUMBER)) {
    return fail("Too many combinations!");
  }
  printLine("Combination number: " + std::to_string(params.COMBINATION_NUMBER));
  determineMirCombinations(params.MIRS, params.COMBINATION_LENGTH);
  // The combdet time covers both the counting and the listing.
  writeMetaRecord("combdet", stage.elapsedMs());

  stage.restart();
  const float freeMb = deviceSetup();
  writeMetaRecord("setup", stage.elapsedMs());

  stage.restart();
  DriverResult result = DriverResult::Ok;
  switch (params.ALGORITHM) {
    case 1:
      result = mainGeNorm(params, table, freeMb);
      break;
    case 2:
      result = mainNormFinder(params, table, freeMb);
      break;
    // The range check above leaves only 3 for this branch.
    default:
      result = mainBestKeeper(params, table, freeMb);
      break;
  }
  if (result == DriverResult::OutputFailed) return fail("Cannot write output file!");
  writeMetaRecord("algorithm", stage.elapsedMs());

  deviceReset();
  // The table is emptied before the total is taken, so releasing it counts towards that time.
  table = GeneTable{};
  // Must come before end, which closes the meta log.
  writeMetaRecord("total", total.elapsedMs());
  return end(false);
}

}  // namespace normscan
