#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/bam/BamRecordChain.h"
#include "io/bam/BamSource.h"
#include "io/gzip/BgzfBlockFeed.h"
#include "run/BatchProducer.h"
#include "run/InputProgress.h"
#include "run/ReadBatch.h"

// Fills batches from BAM, SAM and CRAM files, one file after the other. A BAM
// file whose blocks can be read apart from htslib goes out as its compressed
// blocks, which the hashing threads decompress and find the records of in
// turn: no thread decompresses beside them, and no record is copied on the
// way. Where the blocks stop being ordinary (damage, an odd record, the end),
// htslib reads the rest, as every other file, and its records go out packed.
//
// Batches of blocks need hashing threads: with none (no pair to hash), use
// PackedReadProducer.
class BamBlockProducer : public BatchProducer {
 public:
  using Opener = std::function<std::unique_ptr<BamSource>(const std::string& path)>;

  BamBlockProducer(const std::vector<std::string>& files, Opener open, InputProgress* bar = nullptr)
      : files_(files), open_(std::move(open)), bar_(bar) {}

  bool fill(ReadBatch& batch, uint64_t max_reads) override;
  bool ok() const override { return ok_; }

 private:
  bool openNext();
  bool fillBlocks(ReadBatch& batch);
  void endBlocks();
  bool fillRecords(ReadBatch& batch, uint64_t max_reads);
  void endFile();
  void tellBar();

  const std::vector<std::string>& files_;
  Opener open_;
  InputProgress* bar_;
  size_t index_ = 0;  // of the next file to open
  std::unique_ptr<BamSource> source_;
  // While the file's blocks are read apart:
  std::unique_ptr<BgzfBlockFeed> feed_;
  std::shared_ptr<BamRecordChain> chain_;
  uint64_t jobs_ = 0;
  uint64_t reads_told_ = 0;  // reads found in the blocks, told to the bar
  uint64_t bases_told_ = 0;
  bool ok_ = true;
};
