#include "table/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/stopwatch.hpp"

namespace normscan {

namespace {

const char kEmptyCell[1] = {'\0'};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool holdsOnlyBlanks(const char* begin, const char* end) {
  for (const char* p = begin; p != end; ++p) {
    if (!isBlank(*p)) return false;
  }
  return true;
}

// Reads the whole of fd into table.text (with one NUL after the data).
// Returns false on a read error.
bool readAll(int fd, RawTable& table) {
  struct stat info {};
  std::size_t capacity = 1 << 16;
  if (fstat(fd, &info) == 0 && info.st_size > 0) {
    // One byte more than the size, so that end of file is seen at once.
    capacity = static_cast<std::size_t>(info.st_size) + 1;
  }
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity + 1);
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      const std::size_t grown = capacity * 2;
      auto larger = std::make_unique_for_overwrite<char[]>(grown + 1);
      std::memcpy(larger.get(), buffer.get(), size);
      buffer = std::move(larger);
      capacity = grown;
    }
    const ssize_t got = read(fd, buffer.get() + size, capacity - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  buffer[size] = '\0';
  table.text = std::move(buffer);
  table.textSize = size;
  return true;
}

// Splits the text into rows and fields. The first two lines are skipped; the
// third is row 0 and line n (n > 3) row n - 3.
ReadStatus splitCells(RawTable& table) {
  char* const text = table.text.get();
  const std::size_t size = table.textSize;
  const long long keptFields = table.samples + 2;  // name, skipped field, values
  // Every line needs at most its tabs plus two offsets.
  const std::size_t tabs = static_cast<std::size_t>(std::count(text, text + size, '\t'));
  const std::size_t lines = static_cast<std::size_t>(std::count(text, text + size, '\n')) + 1;
  table.fieldBegin.reserve(tabs + 2 * lines);
  table.rowFirst.reserve(lines + 1);
  std::size_t pos = 0;
  for (int skipped = 0; skipped < 2 && pos < size; ++skipped) {
    const void* newline = std::memchr(text + pos, '\n', size - pos);
    pos = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - text) + 1 : size;
  }
  for (long long row = 0; pos < size; ++row) {
    const void* newline = std::memchr(text + pos, '\n', size - pos);
    const std::size_t lineEnd =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - text) : size;
    if (row > table.mirs) {
      if (!holdsOnlyBlanks(text + pos, text + lineEnd)) return ReadStatus::TooManyRows;
      pos = lineEnd + 1;
      continue;
    }
    std::size_t begin = pos;
    for (long long field = 0;; ++field) {
      if (field == keptFields) {
        // Fields past the last sample: only white space is tolerated. The
        // separator before them is already a NUL.
        if (!holdsOnlyBlanks(text + begin, text + lineEnd)) return ReadStatus::TooManyColumns;
        table.fieldBegin.push_back(begin);
        break;
      }
      table.fieldBegin.push_back(begin);
      // Fields are short: a plain scan beats a library call per field.
      std::size_t tab = begin;
      while (tab < lineEnd && text[tab] != '\t') ++tab;
      text[tab] = '\0';  // the tab, the line feed, or the NUL after the data
      if (tab == lineEnd) {
        table.fieldBegin.push_back(lineEnd + 1);
        break;
      }
      begin = tab + 1;
    }
    table.rowFirst.push_back(table.fieldBegin.size());
    pos = lineEnd + 1;
  }
  return ReadStatus::Ok;
}

}  // namespace

long long RawTable::storedCells(long long row) const {
  if (row < 0 || row >= storedRows()) return 0;
  const std::size_t fields = rowFirst[row + 1] - rowFirst[row] - 1;
  return fields >= 2 ? static_cast<long long>(fields) - 1 : 1;
}

std::string_view RawTable::cell(long long row, long long c) const {
  if (row < 0 || row >= storedRows() || c < 0) return {};
  const std::size_t first = rowFirst[row];
  const std::size_t fields = rowFirst[row + 1] - first - 1;
  const std::size_t field = c == 0 ? 0 : static_cast<std::size_t>(c) + 1;
  if (field >= fields) return {};
  const std::size_t begin = fieldBegin[first + field];
  const std::size_t end = fieldBegin[first + field + 1] - 1;
  return {text.get() + begin, end - begin};
}

const char* RawTable::cellText(long long row, long long c) const {
  const std::string_view bytes = cell(row, c);
  return bytes.empty() ? kEmptyCell : bytes.data();
}

namespace {

void startTable(RawTable& table, int mirs, int samples) {
  table = RawTable{};
  table.mirs = mirs < 0 ? 0 : mirs;
  table.samples = samples < 0 ? 0 : samples;
}

}  // namespace

ReadStatus parseRawTable(std::string_view bytes, int mirs, int samples, RawTable& table) {
  startTable(table, mirs, samples);
  table.text = std::make_unique_for_overwrite<char[]>(bytes.size() + 1);
  std::memcpy(table.text.get(), bytes.data(), bytes.size());
  table.text[bytes.size()] = '\0';
  table.textSize = bytes.size();
  return splitCells(table);
}

ReadStatus readInputFile(const char* path, int mirs, int samples, RawTable& table) {
  startTable(table, mirs, samples);
  // Without O_NONBLOCK the open of a FIFO would wait for a writer.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ReadStatus::CannotOpen;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return ReadStatus::NotRegular;
  }
  const Stopwatch timer;
  if (!readAll(fd, table)) {
    close(fd);
    table = RawTable{};
    return ReadStatus::CannotOpen;
  }
  const ReadStatus status = splitCells(table);
  close(fd);
  table.readMs = timer.elapsedMs();
  return status;
}

}  // namespace normscan
