#pragma once

#include <cstdint>
#include <functional>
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
  // How to wait until every batch filled so far has been hashed: batches
  // may point into memory the producer holds.
  void setWaitForHashing(std::function<void()> wait) { wait_for_hashing_ = std::move(wait); }

 protected:
  std::function<void()> wait_for_hashing_;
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

// A record at least this long is read once, by the record reader, rather than
// cut into a chunk: the rest of its file is read that way (long reads,
// contigs and chromosomes come in files of their own kind).
constexpr uint64_t kLongRecordBytes = uint64_t{16} << 20;
// Bases of a long read hashed as one piece.
constexpr uint64_t kPieceBases = uint64_t{4} << 20;

// Cuts FASTA/FASTQ files into raw chunks of whole records; the hashing threads
// parse them, so reading is not limited by one thread's parsing speed. From a
// long record on, a file is read by the record reader: ordinary reads are
// copied into batches, and long ones handed over in pieces (windows of
// kPieceBases starting positions each) that point into the reader's buffer.
class FastxChunkProducer : public BatchProducer {
 public:
  // `decoders` threads decompress each file ahead of the cutting.
  FastxChunkProducer(const std::vector<std::string>& files, int decoders)
      : files_(files), decoders_(decoders) {}

  bool fill(ReadBatch& batch, uint64_t max_reads) override;
  bool ok() const override { return ok_; }

 private:
  bool openNext();
  bool fillFromRecords(ReadBatch& batch, uint64_t max_reads);
  void closeFile();

  const std::vector<std::string>& files_;
  int decoders_;
  size_t index_ = 0;
  std::unique_ptr<FastxChunker> chunker_;
  std::unique_ptr<ReadSource> records_;  // the rest of a file with a long record
  ReadView long_read_;                   // the long read being handed out in pieces
  uint64_t next_piece_ = 0;              // its first window not handed out
  bool pieces_out_ = false;              // a long read's pieces may still be hashed
  bool ok_ = true;
};
