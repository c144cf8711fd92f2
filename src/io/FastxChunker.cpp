#include "io/FastxChunker.h"

#include <cstring>
#include <iostream>

namespace {

// Index of the first '\n' at or after i, or n.
uint64_t lineEnd(const char* p, uint64_t i, uint64_t n) {
  const void* q = std::memchr(p + i, '\n', n - i);
  return q ? static_cast<uint64_t>(static_cast<const char*>(q) - p) : n;
}

// Length after appending one line to a string of length `length` whose
// trailing carriage returns number `crs`; the reader drops one trailing '\r'
// from the whole string after each line when it is longer than one character.
void appendLine(const char* line, uint64_t line_length, uint64_t& length, uint64_t& crs) {
  if (line_length > 0) {
    uint64_t run = 0;
    while (run < line_length && line[line_length - 1 - run] == '\r') ++run;
    crs = run == line_length ? crs + run : run;
  }
  length += line_length;
  if (length > 1 && crs > 0) {
    --length;
    --crs;
  }
}

}  // namespace

FastxChunker::FastxChunker(std::unique_ptr<ByteSource> bytes, std::string name, size_t block)
    : bytes_(std::move(bytes)), name_(std::move(name)), block_(block) {}

bool FastxChunker::readMore() {
  if (eof_) return false;
  const size_t old = data_.size();
  data_.resize(old + block_);
  size_t got = 0;
  while (got < block_) {
    const int n = bytes_->read(&data_[old + got], static_cast<int>(block_ - got));
    if (n <= 0) {
      eof_ = true;
      break;
    }
    got += static_cast<size_t>(n);
  }
  data_.resize(old + got);
  return got > 0 || eof_;
}

// Follows the record reader over one record that starts at `from` in the state
// it has after a FASTQ record (looking for the next '>' or '@'). On Record,
// `cut` is where a fresh reader would start the next record: after the last
// quality line, or at the '>'/'@' that ended a sequence. Returns NeedMore when
// the record may continue past the bytes read so far.
FastxChunker::Scan FastxChunker::scanRecord(uint64_t from, uint64_t& cut, uint64_t& length) const {
  const char* p = data_.data();
  const uint64_t n = data_.size();
  uint64_t i = from;
  while (i < n && p[i] != '>' && p[i] != '@') ++i;
  if (i == n) return eof_ ? Scan::End : Scan::NeedMore;
  ++i;
  // Header: a name ended by white space, then a comment to the end of line.
  if (i == n) return eof_ ? Scan::End : Scan::NeedMore;
  uint64_t e = lineEnd(p, i, n);
  if (e == n && !eof_) return Scan::NeedMore;
  i = e < n ? e + 1 : n;

  // Sequence lines, until a line starts with '>', '+' or '@' or the input ends.
  uint64_t seq = 0, seq_crs = 0;
  int stop = -1;
  while (i < n) {
    const char c = p[i];
    if (c == '>' || c == '+' || c == '@') {
      stop = c;
      break;
    }
    ++i;
    if (c == '\n') continue;
    e = lineEnd(p, i, n);
    if (e == n && !eof_) return Scan::NeedMore;
    if (i == n) {
      // The line's first character was the last byte of the input: the
      // reader appends it without the trailing '\r' rule.
      ++seq;
      break;
    }
    appendLine(p + i - 1, e - i + 1, seq, seq_crs);
    i = e < n ? e + 1 : n;
  }
  if (stop < 0 && !eof_) return Scan::NeedMore;
  if (stop != '+') {
    cut = i;  // at the '>' or '@' that starts the next record, or the end
    length = seq;
    return Scan::Record;
  }

  // Quality: the rest of the '+' line is skipped, then lines are appended
  // until there are at least as many quality characters as bases.
  e = lineEnd(p, i, n);
  if (e == n) return eof_ ? Scan::Malformed : Scan::NeedMore;
  i = e + 1;
  uint64_t qual = 0, qual_crs = 0;
  do {
    if (i == n) {
      if (!eof_) return Scan::NeedMore;
      break;  // no line left: the reader stops here
    }
    e = lineEnd(p, i, n);
    if (e == n && !eof_) return Scan::NeedMore;
    appendLine(p + i, e - i, qual, qual_crs);
    i = e < n ? e + 1 : n;
  } while (qual < seq);
  if (qual != seq) return Scan::Malformed;
  cut = i;
  length = seq;
  return Scan::Record;
}

bool FastxChunker::next(std::string& chunk, uint64_t target_bytes, uint64_t max_reads,
                        uint64_t& reads) {
  chunk.clear();
  reads = 0;
  if (done_) return false;
  uint64_t pos = 0;
  while (pos < target_bytes && reads < max_reads) {
    uint64_t cut = 0, length = 0;
    const Scan scan = scanRecord(pos, cut, length);
    if (scan == Scan::NeedMore) {
      if (readMore()) continue;
      break;
    }
    ++records_;
    if (scan == Scan::Record) {
      pos = cut;
      reads += length > 0;
      continue;
    }
    if (!bytes_->error().empty()) {
      fail("input ends early: " + bytes_->error());
    } else if (scan == Scan::Malformed) {
      fail("malformed FASTQ record " + std::to_string(records_) +
           " (quality line missing or of another length than the sequence)");
    }
    done_ = true;
    break;
  }
  chunk.assign(data_, 0, pos);
  data_.erase(0, pos);
  if (done_) data_.clear();
  return !chunk.empty() || !done_;
}

void FastxChunker::fail(const std::string& why) {
  std::cerr << "Error: " << name_ << ": " << why << std::endl;
  failed_ = true;
}
