/*
 * Serves bytes from the caller's memory, moving at_ forward by what each read copies until nothing
 * is left and reads return 0.
 */
#include <algorithm>
#include <cstring>

#include "io/ByteSource.h"

namespace {

class MemorySource : public ByteSource {
 public:
  // A piece of 0 would make the first read look like the end, so it counts as 1.
  MemorySource(const char* data, size_t size, size_t piece)
      : data_(data), size_(size), piece_(std::max<size_t>(1, piece)) {}

  int read(void* buf, int size) override {
    // With 10 bytes and piece 4, large reads give 4, 4, 2, then 0.
    const size_t n = std::min({static_cast<size_t>(size), size_ - at_, piece_});
    std::memcpy(buf, data_ + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }

  std::string error() const override { return ""; }

  uint64_t consumed() const override { return at_; }

 private:
  const char* data_;
  size_t size_;
  size_t piece_;
  size_t at_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> MakeMemorySource(const char* data, size_t size, size_t piece) {
  return std::make_unique<MemorySource>(data, size, piece);
}
