#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/gzip/BgzfBlocks.h"

// The BGZF blocks of a file, read front to back from a given block on, a few
// at a time, compressed: the threads that use them decompress them. Reading
// stops at the end of the file and at anything that is not a whole BGZF block
// as htslib reads one (a damaged header, plain gzip, a cut-off block, a read
// error): from there on the file is left to htslib.
class BgzfBlockFeed {
 public:
  // Reads the descriptor `fd` (not taken over) with pread, from `offset` on.
  BgzfBlockFeed(int fd, uint64_t offset);

  // Appends the next blocks' bytes to `bytes` and their places to `blocks`,
  // until they hold at least `data_bytes` of data; false once there is no
  // block left to take.
  bool next(std::string& bytes, std::vector<BgzfBlock>& blocks, size_t data_bytes);

  // Where the blocks taken so far end: where htslib reads on.
  uint64_t offset() const { return offset_; }

 private:
  // At least `n` bytes at data_ + at_ unless the file ends first.
  bool have(size_t n);

  int fd_;
  uint64_t offset_;  // file offset of buffer_[at_]
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
  size_t end_ = 0;
  bool done_ = false;
};
