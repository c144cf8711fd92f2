#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "io/bam/BamRecordChain.h"
#include "io/gzip/BgzfBlocks.h"
#include "io/source/ReadSource.h"
#include "run/ReadBatch.h"

// What a hashing thread keeps for batches of compressed BAM blocks: it
// decompresses a batch's blocks itself, so decompressing takes no threads
// beside the hashing ones, and decodes the reads straight from the
// decompressed data into text of its own.
class BamBlockUnpacker {
 public:
  using Hash = std::function<void(const ReadView* reads, size_t count)>;

  // Decompresses `batch`'s blocks and hands them to their file's chain (see
  // BamRecordChain), then hashes with `hash` the reads of every job whose
  // records have been found, this one or others, until none is left.
  // `give_up` is set when another hashing thread has failed.
  void unpack(const ReadBatch& batch, const Hash& hash, const std::atomic<bool>& give_up);

 private:
  void decode(const PackedRead* packed, size_t count);

  BgzfInflater inflater_;
  std::vector<ReadView> reads_;
  // The text of the reads being hashed. Only ever grown (but after a long
  // read), so that it is not cleared every time.
  std::vector<char> text_;
};
