#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "io/BgzfBlocks.h"
#include "io/ReadSource.h"
#include "run/ReadBatch.h"

// What a hashing thread keeps for batches of compressed BAM blocks: it
// decompresses a batch's blocks itself, so decompressing takes no threads
// beside the hashing ones, and decodes the reads straight from the
// decompressed data into text of its own.
class BamBlockUnpacker {
 public:
  // `reads` gets the reads of `batch`'s blocks as text, after the batch's turn
  // at finding them (see BamRecordChain); valid until the next call.
  // `give_up` is set when another hashing thread has failed, which may leave
  // the turn never coming.
  void unpack(const ReadBatch& batch, std::vector<ReadView>& reads,
              const std::atomic<bool>& give_up);

 private:
  void decode(std::vector<ReadView>& reads);

  BgzfInflater inflater_;
  std::vector<uint8_t> data_;
  std::vector<uint32_t> starts_;
  std::vector<PackedRead> reads_;
  std::vector<uint8_t> joined_;  // a record that began in an earlier batch
  // The reads as text. Only ever grown (but after a long read), so that it is
  // not cleared before every batch.
  std::vector<char> text_;
};
