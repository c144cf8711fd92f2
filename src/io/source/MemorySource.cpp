/*
 * Serves bytes from memory: one class hands out a borrowed buffer in bounded pieces, the other
 * replays a string and then passes reads on to a wrapped source. Both remember their position
 * between calls. A read may return fewer bytes than asked for, so a short count does not mean the
 * end.
 */
#include <algorithm>
#include <cstring>

#include "io/source/ByteSource.h"

namespace {

class MemorySource : public ByteSource {
 public:
  // A piece of 0 becomes 1, or no read would ever move on.
  MemorySource(const char* data, size_t size, size_t piece)
      : data_(data), size_(size), piece_(std::max<size_t>(1, piece)) {}

  int read(void* buf, int size) override {
    // With size_ 10, at_ 8 and piece_ 4, a read of 100 returns 2, and the next one 0.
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

namespace {

// `prefix`, then the rest of a source.
class PrefixedSource : public ByteSource {
 public:
  PrefixedSource(std::string prefix, std::unique_ptr<ByteSource> rest)
      : prefix_(std::move(prefix)), rest_(std::move(rest)) {}

  int read(void* buf, int size) override {
    if (at_ < prefix_.size()) {
      // Stops at the end of the prefix: with 3 bytes left, a read of 10 returns 3.
      const size_t n = std::min(prefix_.size() - at_, static_cast<size_t>(std::max(size, 0)));
      std::memcpy(buf, prefix_.data() + at_, n);
      at_ += n;
      if (at_ == prefix_.size()) {
        std::string().swap(prefix_);  // its memory back as soon as it is read
        at_ = 0;
      }
      return static_cast<int>(n);
    }
    return rest_->read(buf, size);
  }

  std::string error() const override { return rest_->error(); }

  // Bytes of the prefix are left out of the count.
  uint64_t consumed() const override { return rest_->consumed(); }

 private:
  std::string prefix_;
  size_t at_ = 0;
  std::unique_ptr<ByteSource> rest_;
};

}  // namespace

std::unique_ptr<ByteSource> PrefixBytes(std::string prefix, std::unique_ptr<ByteSource> rest) {
  return std::make_unique<PrefixedSource>(std::move(prefix), std::move(rest));
}
