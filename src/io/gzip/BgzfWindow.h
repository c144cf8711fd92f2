#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Consecutive BGZF blocks of a file, decompressed one after the other into a
// window as the BGZF reader takes them (BgzfBlockSize; each block one whole
// gzip member, its CRC checked), with where each block's data lies: so that a
// byte of the window can be named by its place in the file, the same
// whichever block the window began at.
class BgzfWindow {
 public:
  enum class Step { Added, End, Stop };

  BgzfWindow();
  ~BgzfWindow();
  BgzfWindow(const BgzfWindow&) = delete;
  BgzfWindow& operator=(const BgzfWindow&) = delete;

  // Starts an empty window over the file `fd` (read with pread, not taken
  // over; `file_size` bytes long) at the block at `offset`, or, unless
  // `exact`, at the first likely block header at or after it: only a guess,
  // made from the bytes there. False when no header lies within a block's
  // reach.
  bool beginAt(int fd, uint64_t file_size, uint64_t offset, bool exact);

  // Decompresses the next block onto out[0, used), growing `out` (whose size
  // stays at least `used`) as needed. End: the file ends where that block
  // would begin. Stop: anything there but a whole BGZF block (a read error,
  // damage, a cut-off block, another kind of gzip member).
  Step addBlock(std::string& out, size_t& used);

  // The file offset of the next block to add.
  uint64_t nextOffset() const { return next_; }

  // The place of window byte `pos` (which must lie in a block added): its
  // block's file offset times 2^16 plus where it lies in the block's data.
  uint64_t placeOf(uint64_t pos) const;
  static uint64_t BlockOf(uint64_t place) { return place >> 16; }
  static uint64_t InBlock(uint64_t place) { return place & 0xffff; }

 private:
  // The file's bytes from `offset` on, at least `n` of them unless the file
  // ends first; null on a read error.
  const uint8_t* bytesAt(uint64_t offset, size_t n, size_t& available);

  int fd_ = -1;
  uint64_t file_size_ = 0;
  uint64_t next_ = 0;
  std::vector<uint64_t> offsets_;  // of the blocks added
  std::vector<uint64_t> starts_;   // where their data begins in the window
  std::vector<uint8_t> in_;        // the file's bytes from in_offset_ on
  uint64_t in_offset_ = 0;
  size_t in_size_ = 0;
  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
};
