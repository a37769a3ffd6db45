// The sink that writes every combination row, in list order, to the result
// file: rows are formatted in parallel into per-thread buffers, a round of
// threads x 16,384 rows at a time (fewer when long names would make a
// buffer exceed a few megabytes), and each round is written by a thread of
// its own while the next one is formatted (or the next slice scored).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "results/result_file.hpp"
#include "results/rows.hpp"
#include "results/sink.hpp"

namespace normscan {

class AllRowsWriter {
 public:
  // Rows of k-combinations of names.size() genes, to out, formatted on
  // `threads` threads.
  AllRowsWriter(const std::vector<std::string>& names, int k, ResultFile& out, int threads);
  ~AllRowsWriter();
  AllRowsWriter(const AllRowsWriter&) = delete;
  AllRowsWriter& operator=(const AllRowsWriter&) = delete;

  // Formats the slice's rows and starts writing them; false once the file
  // has stopped taking rows.
  bool take(std::uint64_t first, std::size_t count, const float* rankings,
            const float* stabilities);
  // Waits until every row taken is written; false when any write failed.
  bool settle();

  // This writer as the batch loop's sink; the writer must outlive it.
  RowSink sink();

 private:
  void waitForWriter();

  NameTable names_;
  int genes_;
  int k_;
  ResultFile& out_;
  int threads_;
  std::uint64_t grain_;  // rows a thread formats in one piece of a round
  // Two sets of per-thread row buffers: one being written while the other
  // is filled.
  std::vector<TextBuffer> texts_[2];
  int nextText_ = 0;
  std::thread writer_;
};

}  // namespace normscan
