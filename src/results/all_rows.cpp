#include "results/all_rows.hpp"

#include <algorithm>
#include <utility>

#include "base/threads.hpp"

namespace normscan {

namespace {

// Rows formatted by one thread in one piece of a round, at most.
constexpr std::uint64_t kFormatGrain = 16384;
// The text of one piece, at most (unless one row alone is longer): long
// names make for fewer rows a piece, not for larger buffers.
constexpr std::size_t kPieceBytes = std::size_t{4} << 20;
// A round of fewer rows (pieces of long rows) is formatted and written on
// the calling thread: waking the threads would cost more than the work.
constexpr std::uint64_t kParallelRows = 4096;

}  // namespace

AllRowsWriter::AllRowsWriter(const std::vector<std::string>& names, int k, ResultFile& out,
                             int threads)
    : names_(makeNameTable(names)),
      genes_(static_cast<int>(names.size())),
      k_(k),
      out_(out),
      threads_(std::max(1, threads)),
      grain_(std::clamp<std::uint64_t>(kPieceBytes / rowBound(names_, k), 1, kFormatGrain)) {
  for (auto& set : texts_) set.resize(static_cast<std::size_t>(threads_));
}

AllRowsWriter::~AllRowsWriter() { waitForWriter(); }

void AllRowsWriter::waitForWriter() {
  if (writer_.joinable()) writer_.join();
}

bool AllRowsWriter::take(std::uint64_t first, std::size_t count, const float* rankings,
                         const float* stabilities) {
  const std::uint64_t round = grain_ * static_cast<std::uint64_t>(threads_);
  for (std::uint64_t start = 0; start < count; start += round) {
    const std::uint64_t roundCount = std::min<std::uint64_t>(round, count - start);
    const int parts = static_cast<int>((roundCount + grain_ - 1) / grain_);
    const bool parallel = parts > 1 && roundCount >= kParallelRows;
    std::vector<TextBuffer>& text = texts_[nextText_];
    RegionFailure failure;  // a text buffer that cannot grow: thrown after the region
#pragma omp parallel for schedule(static, 1) if (parallel)
    for (int part = 0; part < parts; ++part) {
      failure.run([&] {
        const std::uint64_t offset = start + static_cast<std::uint64_t>(part) * grain_;
        const std::uint64_t length = std::min<std::uint64_t>(grain_, count - offset);
        formatRows(names_, genes_, k_, first + offset, length, rankings + offset,
                   stabilities + offset, text[static_cast<std::size_t>(part)]);
      });
    }
    failure.rethrow();
    // The rows of this round go out while the next round is formatted (or
    // the next slice scored); their text stays untouched until then.
    auto writeRound = [this, &text, parts] {
      for (int part = 0; part < parts; ++part) {
        const TextBuffer& block = text[static_cast<std::size_t>(part)];
        out_.writeBlock(block.data.get(), block.size);
      }
    };
    waitForWriter();
    // A result file that stopped taking rows fails the run; scoring the
    // remaining combinations would only waste time.
    if (!out_.ok()) return false;
    if (parallel) {
      writer_ = std::thread(std::move(writeRound));
    } else {
      writeRound();  // a small round is not worth a thread
    }
    nextText_ ^= 1;
  }
  return true;
}

bool AllRowsWriter::settle() {
  waitForWriter();
  return out_.ok();
}

RowSink AllRowsWriter::sink() {
  RowSink sink;
  sink.take = [this](std::uint64_t first, std::size_t count, const float* rankings,
                     const float* stabilities) {
    return take(first, count, rankings, stabilities);
  };
  sink.settle = [this] { return settle(); };
  return sink;
}

}  // namespace normscan
