#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/FastxChunker.h"
#include "run/MultiFileReader.h"
#include "run/ReadBatch.h"

// Fills batches for the hashing threads, one file after the other.
class BatchProducer {
 public:
  virtual ~BatchProducer() = default;
  // Fills `batch` with at most `max_reads` reads; false once the input is
  // exhausted (the batch is then empty).
  virtual bool fill(ReadBatch& batch, uint64_t max_reads) = 0;
  // False once a file could not be opened or lost records.
  virtual bool ok() const = 0;
};

// Hands over alignment records (BAM, SAM, CRAM) as they are packed; the
// hashing threads decode them.
class PackedReadProducer : public BatchProducer {
 public:
  PackedReadProducer(const std::vector<std::string>& files, SourceOpener open)
      : reader_(files, std::move(open)) {}

  bool fill(ReadBatch& batch, uint64_t max_reads) override {
    PackedRead read;
    while (batch.reads < max_reads && batch.text.size() < kBatchTextBytes) {
      if (!reader_.next(read)) break;
      batch.addPacked(read);
    }
    return batch.reads > 0;
  }

  bool ok() const override { return reader_.ok(); }

 private:
  MultiFileReader reader_;
};

// Cuts FASTA/FASTQ files into raw chunks of whole records; the hashing threads
// parse them, so reading is not limited by one thread's parsing speed.
class FastxChunkProducer : public BatchProducer {
 public:
  // `decoders` threads decompress each file ahead of the cutting.
  FastxChunkProducer(const std::vector<std::string>& files, int decoders)
      : files_(files), decoders_(decoders) {}

  bool fill(ReadBatch& batch, uint64_t max_reads) override;
  bool ok() const override { return ok_; }

 private:
  const std::vector<std::string>& files_;
  int decoders_;
  size_t index_ = 0;
  std::unique_ptr<FastxChunker> chunker_;
  bool ok_ = true;
};
