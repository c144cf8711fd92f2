#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// A stretch of a compressed file, read with pread as a decoder asks for it,
// looked at bit by bit (deflate's order: lowest bit first). Past the bytes
// read it reads as zeros for a while, so that a decoder can look ahead
// without a check on every bit; it must then check that it stayed within
// endBit(). A read error ends the stretch as the end of the file would.
class DeflateInput {
 public:
  // Bytes that a decoder may look at past endBit() before it must ask for more.
  static constexpr size_t kSlackBytes = 64;

  DeflateInput(int fd, uint64_t file_size) : fd_(fd), file_size_(file_size) {}

  // Holds the file from `origin` on, at least up to `end` (or the file's end).
  void reset(uint64_t origin, uint64_t end);
  // Reads on until at least `end` is held; false when the file ends first.
  bool extend(uint64_t end);
  // Reads on by a good step; false when nothing more can be read.
  bool extend();

  // 64 bits from bit `bit` of the file on (at least 57 of them its own);
  // `bit` may lie at most kSlackBytes past endBit().
  uint64_t peek(uint64_t bit) const {
    uint64_t word;
    std::memcpy(&word, bytes_.data() + ((bit >> 3) - origin_), 8);
    return word >> (bit & 7);
  }
  const uint8_t* at(uint64_t byte) const { return bytes_.data() + (byte - origin_); }

  uint64_t originBit() const { return origin_ * 8; }
  uint64_t endBit() const { return end_ * 8; }
  uint64_t fileSize() const { return file_size_; }
  bool atFileEnd() const { return end_ >= file_size_ || failed_; }

 private:
  int fd_;
  uint64_t file_size_;
  uint64_t origin_ = 0;
  uint64_t end_ = 0;  // of the bytes read
  bool failed_ = false;
  std::vector<uint8_t> bytes_;  // read bytes, then kSlackBytes of zeros
};
