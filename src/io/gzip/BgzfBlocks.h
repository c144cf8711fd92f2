#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One BGZF block of a file: where it starts, its size and the size of the
// data it holds (its ISIZE field).
struct BgzfBlock {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t data_size = 0;
};

// The block that starts at `p` (`available` bytes at hand), read as htslib
// reads BGZF: a gzip header with the extra flag, one 6-byte "BC" field and the
// block size; 0 when htslib would not take it for a BGZF block (plain gzip,
// another header layout, too short to hold a block). Needs 18 bytes at hand.
uint32_t HtslibBgzfBlockSize(const uint8_t* p, size_t available);

// Decompresses BGZF blocks as htslib does: the deflate data between the
// 18-byte header and the 8-byte trailer, checked against the trailer's CRC32
// and data size. One per thread; reused from job to job.
class BgzfInflater {
 public:
  BgzfInflater();
  ~BgzfInflater();
  BgzfInflater(const BgzfInflater&) = delete;
  BgzfInflater& operator=(const BgzfInflater&) = delete;

  // Decompresses `count` consecutive blocks, whose bytes lie one after the
  // other at `in`, into `out`, the data of block i starting at starts[i]
  // (starts gets count + 1 entries). Returns the number of blocks
  // decompressed whole before the first one that is damaged or does not
  // hold what its trailer says, which is left out.
  size_t inflate(const uint8_t* in, const BgzfBlock* blocks, size_t count,
                 std::vector<uint8_t>& out, std::vector<uint32_t>& starts);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
