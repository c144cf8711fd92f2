#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/fastx/FastxScan.h"
#include "io/fastx/FastxSource.h"
#include "io/source/ByteBuffer.h"
#include "io/source/ByteSource.h"

// Cuts a FASTA/FASTQ byte stream into chunks of whole records so that the
// chunks can be parsed on several threads. The cut points are found by
// following, line by line, exactly what the record reader (FastxSource) does
// on the continuous stream, so a reader started at a cut point reads the same
// records as the continuous reader. Carriage returns are dropped from the
// stream first, as the reader drops them. Damage is reported as FastxSource
// reports it: one "Error: " line naming the file; the chunks before it are
// complete. Running out of memory throws std::bad_alloc.
class FastxChunker {
 public:
  // `block` is how many bytes are read from the source at a time; a record
  // longer than what is buffered doubles the amount read. `bases_limit` is
  // the reader's (MakeFastxSource).
  // A record that takes `long_record` bytes or more stops the cutting (see
  // atLongRecord). `records_before` records of the file come before the
  // stream (messages number records from the file's first).
  FastxChunker(std::unique_ptr<ByteSource> bytes, std::string name, size_t block = size_t{1} << 20,
               uint64_t bases_limit = kRecordBasesLimit, uint64_t long_record = UINT64_MAX,
               uint64_t records_before = 0);

  // Moves whole records into `chunk` (replacing its contents) until it holds
  // about `target_bytes` bytes or `max_reads` records with a sequence.
  // `reads` receives that record count. Returns false once the input has
  // ended and nothing was added.
  bool next(std::string& chunk, uint64_t target_bytes, uint64_t max_reads, uint64_t& reads);
  // The bases of the records of the last chunk.
  uint64_t chunkBases() const { return chunk_bases_; }

  // True once records were lost (malformed record, damaged stream).
  bool failed() const { return failed_; }

  // True once the next record is a long one: next() then adds nothing, and
  // the rest of the file is read through recordsFromHere(), so that a long
  // record is read once into one buffer rather than scanned and copied whole
  // again as chunk text.
  bool atLongRecord() const { return long_; }

  // The record reader over the rest of the file, from the long record on,
  // numbering records as the whole file's reader would. Once only.
  std::unique_ptr<ReadSource> recordsFromHere();

 private:
  using Scan = RecordScan;
  void readMore(uint64_t pending);
  void report(Scan scan, const ScannedRecord& record);
  uint64_t offsetOf(uint64_t index) const { return read_total_ - data_.size() + index; }
  void fail(const std::string& why);

  std::unique_ptr<ByteSource> bytes_;
  std::string name_;
  size_t block_;
  uint64_t bases_limit_;
  uint64_t long_record_;
  bool long_ = false;
  ByteBuffer data_;          // bytes read and not yet handed out
  uint64_t read_total_ = 0;  // bytes read from the source
  bool eof_ = false;
  bool done_ = false;
  bool failed_ = false;
  uint64_t records_;  // records scanned so far, empty ones included
  uint64_t chunk_bases_ = 0;
};
