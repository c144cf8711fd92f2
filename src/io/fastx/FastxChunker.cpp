#include "io/fastx/FastxChunker.h"

#include <algorithm>
#include <cstring>
#include <iostream>

FastxChunker::FastxChunker(std::unique_ptr<ByteSource> bytes, std::string name, size_t block,
                           uint64_t bases_limit, uint64_t long_record, uint64_t records_before)
    : bytes_(DropCarriageReturns(std::move(bytes))),
      name_(std::move(name)),
      block_(std::max<size_t>(1, block)),
      bases_limit_(bases_limit),
      long_record_(long_record),
      records_(records_before) {}

std::unique_ptr<ReadSource> FastxChunker::recordsFromHere() {
  std::unique_ptr<ByteSource> rest = std::move(bytes_);
  if (!data_.empty()) {
    rest = PrefixBytes(std::string(data_.data(), data_.size()), std::move(rest));
  }
  data_.release();
  done_ = true;
  return MakeFastxSource(std::move(rest), name_, bases_limit_, records_);
}

// Reads at least a block, and at least as much again as the `pending` bytes of
// a record that did not fit, so that a long record is scanned a bounded number
// of times.
void FastxChunker::readMore(uint64_t pending) {
  const size_t want = std::max<size_t>(block_, pending);
  char* to = data_.room(want);
  size_t got = 0;
  while (got < want) {
    const size_t ask = std::min<size_t>(want - got, size_t{1} << 30);
    const int n = bytes_->read(to + got, static_cast<int>(ask));
    if (n <= 0) {
      eof_ = true;
      break;
    }
    got += static_cast<size_t>(n);
  }
  data_.added(got);
  read_total_ += got;
}

bool FastxChunker::next(std::string& chunk, uint64_t target_bytes, uint64_t max_reads,
                        uint64_t& reads) {
  chunk.clear();
  reads = 0;
  chunk_bases_ = 0;
  if (done_ || long_) return false;
  uint64_t pos = 0;
  while (pos < target_bytes && reads < max_reads) {
    ScannedRecord record;
    Scan scan = ScanFastxRecord(data_.data(), data_.size(), pos, eof_, bases_limit_, record);
    // A FASTA record that a fault ends is left out, as the reader leaves it.
    if (scan == Scan::Record && record.used_end && !record.quality && !bytes_->error().empty())
      scan = Scan::End;
    if (scan == Scan::NeedMore) {
      if (data_.size() - pos >= long_record_) {
        long_ = pos == 0;  // a chunk of the records before it goes first
        break;
      }
      // The whole records go first: reading more would move them all to the
      // front of the buffer, where now only the record cut short moves.
      if (pos > 0) break;
      readMore(data_.size() - pos);
      continue;
    }
    if (scan == Scan::NoHeader) {
      // The reader skips whatever comes before a header; so can the chunks,
      // and a long run of it is not kept in memory.
      data_.truncate(pos);
      readMore(block_);
      continue;
    }
    ++records_;
    if (scan == Scan::Record) {
      pos = record.cut;
      reads += record.length > 0;
      chunk_bases_ += record.length;
      continue;
    }
    report(scan, record);
    done_ = true;
    break;
  }
  if (pos > 0) chunk.assign(data_.data(), pos);
  data_.dropFront(pos);
  if (done_) data_.clear();
  // A long record made the buffer large; ordinary records need no more than
  // a few blocks.
  data_.shrink(4 * block_);
  return !chunk.empty() || !done_;
}

// The line the record reader prints for the same verdict. It looks at the
// stream's error only once it has run into the end of the input: at the
// record, or within kDamageReach of a malformed record's start, read on here
// as the reader reads on.
void FastxChunker::report(Scan scan, const ScannedRecord& record) {
  if (scan == Scan::TooLong) {
    fail("record " + std::to_string(records_) + " is too long");
    return;
  }
  const uint64_t reach = offsetOf(record.start) + kDamageReach;
  if (scan == Scan::Malformed) {
    std::unique_ptr<char[]> scratch(new char[block_]);
    while (!eof_ && read_total_ < reach) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(block_, reach - read_total_));
      const int n = bytes_->read(scratch.get(), static_cast<int>(want));
      if (n <= 0) eof_ = true;
      read_total_ += static_cast<uint64_t>(std::max(n, 0));
    }
  }
  const bool end_seen = eof_ && (record.used_end || read_total_ < reach);
  if (end_seen && !bytes_->error().empty()) {
    fail(bytes_->error());
  } else if (scan == Scan::Malformed) {
    fail("malformed FASTQ record " + std::to_string(records_) +
         " (quality line missing or of another length than the sequence)");
  }
}

void FastxChunker::fail(const std::string& why) {
  std::cerr << "Error: " << name_ << ": " << why << std::endl;
  failed_ = true;
}
