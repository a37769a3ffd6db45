// The result file: header, single-gene rows, combination rows. A failed
// open or write is remembered and reported by ok() / close(), so a driver
// can turn it into "Cannot write output file!".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace normscan {

class ResultFile {
 public:
  ResultFile() = default;
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;
  ~ResultFile();

  // Opens path for writing with truncation.
  bool open(const char* path);
  // Writes to an open descriptor (standard output), which close() leaves
  // open.
  bool attach(int fd);

  void writeSingleHeader();       // "Name\tStability\n"
  void writeCombinationHeader();  // "Name\tRanking\tStability\n"
  // One k = 1 row, name "\t" value "\n", written through at once.
  void writeSingleRow(std::string_view name, float value);
  // Raw bytes (combination rows formatted by the batch loop), written in
  // large blocks.
  void writeBlock(const char* data, std::size_t size);
  void flush();

  bool ok() const { return ok_; }
  // The errno of the first failed write since open() or attach(), or 0.
  int error() const { return error_; }
  // Flushes and closes; false when anything failed since open().
  bool close();

 private:
  void writeThrough(const char* data, std::size_t size);

  int fd_ = -1;
  bool owned_ = true;
  bool ok_ = false;
  int error_ = 0;
  std::string buffer_;
};

}  // namespace normscan
