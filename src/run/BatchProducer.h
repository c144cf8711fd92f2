#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "io/fastx/FastxChunker.h"
#include "io/fastx/FastxSplit.h"
#include "run/InputProgress.h"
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
  PackedReadProducer(const std::vector<std::string>& files, SourceOpener open,
                     InputProgress* bar = nullptr)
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

// A record at least this long is read once, by the record reader, rather than
// cut into a chunk: the rest of its file is read that way (long reads,
// contigs and chromosomes come in files of their own kind).
constexpr uint64_t kLongRecordBytes = uint64_t{16} << 20;
// Bases of a long read hashed as one piece.
constexpr uint64_t kPieceBases = uint64_t{4} << 20;

// One FASTA/FASTQ file on its way into batches: cut into raw chunks of whole
// records, which the hashing threads parse, so reading is not limited by one
// thread's parsing speed. From a long record on, the file is read by the
// record reader: ordinary reads are copied into batches, and long ones handed
// over in pieces (windows of kPieceBases starting positions each) that point
// into the reader's buffer.
class FastxFileCursor {
 public:
  // Opens the file (after one "Error: " line when it cannot be); `decoders`
  // threads decompress it ahead of the cutting. With `segment_bytes`, the
  // file is first handed out in segments of about that many bytes that the
  // hashing threads prove (FastxSplit): a plain or BGZF file large enough in
  // segments that they read (and decompress) themselves, any other input in
  // segments cut at likely record starts; the cutting goes on where they
  // stop. `quality_offset`: see OpenFastxInput.
  FastxFileCursor(const std::string& name, int decoders, uint64_t segment_bytes = 0,
                  int64_t quality_offset = 33);

  // Fills `batch` (at most `max_reads` reads); false once the file is done.
  // `wait_for_hashing` waits until every batch handed out has been hashed.
  bool fill(ReadBatch& batch, uint64_t max_reads, const std::function<void()>& wait_for_hashing);

  // False when the file could not be opened or lost records.
  bool ok() const;

  // Bytes of the file taken so far (compressed bytes for compressed files).
  uint64_t consumed() const;

  // Reads counted since the last call that the batches handed out did not
  // count (those of segments, counted as the hashing threads check them).
  uint64_t readsCountedApart();
  // The same for their bases.
  uint64_t basesCountedApart();

 private:
  bool fillFromRecords(ReadBatch& batch, uint64_t max_reads,
                       const std::function<void()>& wait_for_hashing);
  void cutFrom(std::unique_ptr<ByteSource> bytes, uint64_t records_before);
  void cutFromWhereSegmentsEnd();
  bool cutStreamSegment(ReadBatch& batch);
  void cutFromWhereStreamSegmentsEnd();

  std::string label_;
  int decoders_;
  uint64_t segment_bytes_;
  std::shared_ptr<FastxSplit> split_;   // while segments are handed out
  uint64_t handed_out_ = 0;             // segments handed out
  std::unique_ptr<ByteSource> stream_;  // a stream's bytes, carriage returns dropped
  std::string carry_;                   // its bytes read after the last segment
  uint64_t stream_offset_ = 0;          // of carry_'s first byte
  uint64_t split_reads_counted_ = 0;    // of the split's reads
  uint64_t split_bases_counted_ = 0;
  uint64_t resumed_at_ = 0;  // where the cutting began in the file
  std::unique_ptr<FastxChunker> chunker_;
  const ByteSource* bytes_ = nullptr;    // the file's bytes, held by one of these two
  std::unique_ptr<ReadSource> records_;  // the rest of a file with a long record
  ReadView long_read_;                   // the long read being handed out in pieces
  uint64_t next_piece_ = 0;              // its first window not handed out
  bool pieces_out_ = false;              // a long read's pieces may still be hashed
};

// Fills batches from FASTA/FASTQ files, up to `concurrent` of them at once in
// turn (so that as many decompress at once), the others one after the other.
// Every file's messages are printed in the order of the files, each once its
// file is done (and only then when files are read at once): the lines are
// those of files read one after the other. With a progress bar, tells it
// where reading stands after every batch.
class FastxChunkProducer : public BatchProducer {
 public:
  // `segment_bytes` and `quality_offset`: see FastxFileCursor.
  FastxChunkProducer(const std::vector<std::string>& files, int decoders, size_t concurrent = 1,
                     InputProgress* bar = nullptr, uint64_t segment_bytes = 0,
                     int64_t quality_offset = 33)
      : files_(files),
        decoders_(decoders),
        concurrent_(std::max<size_t>(1, concurrent)),
        bar_(bar),
        segment_bytes_(segment_bytes),
        quality_offset_(quality_offset) {}

  bool fill(ReadBatch& batch, uint64_t max_reads) override;
  bool ok() const override { return ok_; }

 private:
  struct Slot {
    size_t index = 0;  // in files_
    std::unique_ptr<FastxFileCursor> cursor;
    std::unique_ptr<std::stringbuf> messages;  // held back while files are read at once
    bool done = false;
  };
  void openNext();
  void printFinished();

  const std::vector<std::string>& files_;
  int decoders_;
  size_t concurrent_;
  InputProgress* bar_;
  uint64_t segment_bytes_;
  int64_t quality_offset_;
  size_t index_ = 0;
  std::deque<Slot> slots_;  // open files, and done files whose messages wait, in order
  size_t turn_ = 0;
  bool ok_ = true;
};
