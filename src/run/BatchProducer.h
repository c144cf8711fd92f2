#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/FastxChunker.h"
#include "run/MultiFileReader.h"
#include "run/ReadBatch.h"
#include "run/ReadingProgress.h"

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
  PackedReadProducer(const std::vector<std::string>& files, SourceOpener open,
                     ReadingProgress* bar = nullptr)
      : reader_(files, std::move(open), bar) {}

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
// parse them, so reading is not limited by one thread's parsing speed. With a
// progress bar, tells it where reading stands after every chunk.
class FastxChunkProducer : public BatchProducer {
 public:
  explicit FastxChunkProducer(const std::vector<std::string>& files, ReadingProgress* bar = nullptr)
      : files_(files), bar_(bar) {}

  bool fill(ReadBatch& batch, uint64_t max_reads) override;
  bool ok() const override { return ok_; }

 private:
  // Opens the next file, if any is left (false when none is): chunker_ is
  // null when it could not be opened.
  bool openNext();

  const std::vector<std::string>& files_;
  ReadingProgress* bar_;
  size_t index_ = 0;
  std::unique_ptr<FastxChunker> chunker_;
  const ByteSource* bytes_ = nullptr;  // the chunker's source, for its byte count
  bool ok_ = true;
};
