// What the fuzz targets share: a check that stops the fuzzer with a message
// (libFuzzer keeps the input that failed), and a reader of the leading bytes
// of an input as small parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace normscan::fuzz {

// The input as parameter bytes followed by a free text: byte() takes the
// next byte (0 once the input is used up), rest() what is left.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned byte() { return used_ < size_ ? data_[used_++] : 0u; }
  std::string_view rest() {
    const std::string_view text(reinterpret_cast<const char*>(data_) + used_, size_ - used_);
    used_ = size_;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

}  // namespace normscan::fuzz
