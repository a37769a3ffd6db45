/*
 * Writes results to a descriptor through a string that gathers small blocks. Rows pass by way of
 * flush(), or directly when a block is too large to gather, to writeThrough(), the one place that
 * writes to the descriptor. A failure there clears ok_, which stays false until open() or attach()
 * starts anew, so a caller may check once after many rows.
 */
#include "results/result_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "numeric/format.hpp"

namespace normscan {

namespace {
// Combination rows are gathered up to this size before one write.
constexpr std::size_t kBlockBytes = 1 << 20;
}  // namespace

ResultFile::~ResultFile() { close(); }

bool ResultFile::open(const char* path) {
  close();
  // Opened without waiting (a FIFO without a reader fails at once), then
  // written with blocking writes.
  fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  owned_ = true;
  ok_ = fd_ >= 0;
  // The fcntl calls are skipped when the open failed, so errno still holds the reason of the open.
  error_ = ok_ ? 0 : errno;
  buffer_.clear();
  return ok_;
}

bool ResultFile::attach(int fd) {
  close();
  fd_ = fd;
  owned_ = false;
  ok_ = fd_ >= 0;
  error_ = ok_ ? 0 : errno;
  buffer_.clear();
  return ok_;
}

void ResultFile::writeSingleHeader() { writeBlock("Name\tStability\n", 15); }

void ResultFile::writeCombinationHeader() { writeBlock("Name\tRanking\tStability\n", 23); }

void ResultFile::writeSingleRow(std::string_view name, float value) {
  // A header may still be waiting in the buffer; appending the row behind it keeps their order.
  buffer_.append(name);
  buffer_.push_back('\t');
  char number[kNumberChars];
  buffer_.append(number, formatNumber(value, number));
  buffer_.push_back('\n');
  flush();
}

void ResultFile::writeBlock(const char* data, std::size_t size) {
  // The buffer goes out before the new block is stored or written, which keeps the bytes in call
  // order. With 600,000 bytes held, a block of 500,000 would pass 1,048,576, so the old bytes are
  // flushed and the new ones gathered.
  if (buffer_.size() + size > kBlockBytes) {
    flush();
    if (size > kBlockBytes) {
      writeThrough(data, size);
      return;
    }
  }
  buffer_.append(data, size);
}

void ResultFile::flush() {
  writeThrough(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void ResultFile::writeThrough(const char* data, std::size_t size) {
  if (fd_ < 0) {
    ok_ = false;
    return;
  }
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that accepts nothing sets no errno, so it is recorded as a full disk; later failures
    // leave the first reason in place.
    if (n <= 0) {
      if (ok_) error_ = n < 0 ? errno : ENOSPC;
      ok_ = false;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool ResultFile::close() {
  if (fd_ < 0) return ok_;
  flush();
  if (owned_ && ::close(fd_) != 0) ok_ = false;
  fd_ = -1;
  return ok_;
}

}  // namespace normscan
