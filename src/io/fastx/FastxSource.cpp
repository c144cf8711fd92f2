#include "io/fastx/FastxSource.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "io/fastx/FastxInput.h"
#include "io/source/ByteBuffer.h"
#include "io/source/InputName.h"

namespace {

constexpr int kInputBytes = 1 << 16;

// The input of the record reader, buffered, with the few steps the record
// grammar takes. -1 stands for the end of the input.
class LineInput {
 public:
  explicit LineInput(ByteSource& bytes) : bytes_(bytes), buf_(new char[kInputBytes]) {}

  int peek() {
    if (at_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(buf_[at_]);
  }

  void skip() { ++at_; }

  // Bytes consumed so far.
  uint64_t position() const { return before_ + static_cast<uint64_t>(at_); }

  // Consumes the input up to `position` or its end.
  void skipTo(uint64_t position) {
    while (this->position() < position) {
      if (at_ == end_ && !fill()) return;
      at_ += static_cast<int>(std::min<uint64_t>(end_ - at_, position - this->position()));
    }
  }

  // Consumes everything up to and including the next '>' or '@' and returns
  // that character, or -1.
  int skipToHeader() {
    for (;;) {
      if (at_ == end_ && !fill()) return -1;
      const char c = buf_[at_++];
      if (c == '>' || c == '@') return c;
    }
  }

  // Consumes the rest of the line with its '\n'; false when the input ends
  // before a '\n'.
  bool skipLine() {
    for (;;) {
      if (at_ == end_ && !fill()) return false;
      const char* nl = static_cast<const char*>(std::memchr(buf_.get() + at_, '\n', end_ - at_));
      if (nl) {
        at_ = static_cast<int>(nl - buf_.get()) + 1;
        return true;
      }
      at_ = end_;
    }
  }

  enum class Line {
    Appended,  // the line (possibly empty, possibly ended by the input) is in `out`
    None,      // the input had ended: no line at all
    TooLong,   // `out` would have held more than `limit` characters
  };

  // Appends the rest of the line, without its '\n' (consumed), to `out`.
  Line appendLine(ByteBuffer& out, uint64_t limit) {
    bool any = false;
    for (;;) {
      if (at_ == end_ && !fill()) return any ? Line::Appended : Line::None;
      any = true;
      const char* from = buf_.get() + at_;
      const char* nl = static_cast<const char*>(std::memchr(from, '\n', end_ - at_));
      const size_t piece = nl ? static_cast<size_t>(nl - from) : static_cast<size_t>(end_ - at_);
      if (out.size() + piece > limit) return Line::TooLong;
      out.append(from, piece);
      at_ += static_cast<int>(piece);
      if (nl) {
        ++at_;
        return Line::Appended;
      }
    }
  }

 private:
  bool fill() {
    if (ended_) return false;
    before_ += static_cast<uint64_t>(end_);
    at_ = 0;
    end_ = bytes_.read(buf_.get(), kInputBytes);
    if (end_ > 0) return true;
    end_ = 0;
    ended_ = true;
    return false;
  }

  ByteSource& bytes_;
  std::unique_ptr<char[]> buf_;
  int at_ = 0;
  int end_ = 0;
  uint64_t before_ = 0;  // bytes of the buffers before this one
  bool ended_ = false;
};

class FastxSource : public ReadSource {
 public:
  FastxSource(std::unique_ptr<ByteSource> bytes, std::string name, uint64_t bases_limit,
              uint64_t records_before)
      : bytes_(DropCarriageReturns(std::move(bytes))),
        input_(*bytes_),
        name_(std::move(name)),
        bases_limit_(bases_limit),
        records_(records_before) {}

  bool next(ReadView& read) override {
    while (!done_) {
      ++records_;
      const Record record = readRecord();
      if (record == Record::Complete) {
        if (seq_.empty()) continue;
        read.seq = seq_.data();
        read.len = seq_.size();
        read.qual = qual_.empty() ? nullptr : qual_.data();
        return true;
      }
      done_ = true;
      if (record == Record::Malformed) input_.skipTo(record_start_ + kDamageReach);
      if (record == Record::TooLong) {
        fail("record " + std::to_string(records_) + " is too long");
      } else if (!bytes_->error().empty()) {
        fail(bytes_->error());
      } else if (record == Record::Malformed) {
        fail("malformed FASTQ record " + std::to_string(records_) +
             " (quality line missing or of another length than the sequence)");
      }
    }
    return false;
  }

  uint64_t consumed() const override { return bytes_->consumed(); }

 private:
  enum class Record { Complete, End, Malformed, TooLong };

  // One record into seq_ and qual_. The '>' or '@' that ends a sequence is
  // left in the input: it starts the next record.
  Record readRecord() {
    seq_.clear();
    qual_.clear();
    const int header = input_.skipToHeader();
    if (header < 0) return Record::End;
    record_start_ = input_.position() - 1;
    const bool fastq = header == '@';
    if (!input_.skipLine()) return fastq ? Record::Malformed : Record::End;
    int c;
    while ((c = input_.peek()) >= 0 && c != '>' && c != '+' && c != '@') {
      if (c == '\n') {
        input_.skip();  // an empty line
        continue;
      }
      if (input_.appendLine(seq_, bases_limit_ - 1) == LineInput::Line::TooLong)
        return Record::TooLong;
    }
    if (c != '+') {
      if (fastq) return Record::Malformed;
      // Only the next header shows that a FASTA record is whole: one that a
      // damaged or cut stream ends may have lost bases, so it is left out,
      // wherever that decompressor happened to stop.
      return c < 0 && !bytes_->error().empty() ? Record::End : Record::Complete;
    }
    if (!input_.skipLine()) return Record::Malformed;
    // Quality lines, at least one, until they hold as many characters as the
    // sequence; more is malformed, and no more of it is read.
    do {
      const LineInput::Line line = input_.appendLine(qual_, seq_.size());
      if (line == LineInput::Line::TooLong) return Record::Malformed;
      if (line == LineInput::Line::None) break;
    } while (qual_.size() < seq_.size());
    return qual_.size() == seq_.size() ? Record::Complete : Record::Malformed;
  }

  void fail(const std::string& why) {
    std::cerr << "Error: " << name_ << ": " << why << std::endl;
    markFailed();
  }

  std::unique_ptr<ByteSource> bytes_;
  LineInput input_;
  std::string name_;
  uint64_t bases_limit_;
  ByteBuffer seq_;
  ByteBuffer qual_;
  uint64_t records_ = 0;       // records started, empty ones included
  uint64_t record_start_ = 0;  // where the last record's header is in the input
  bool done_ = false;
};

}  // namespace

std::unique_ptr<ReadSource> MakeFastxSource(std::unique_ptr<ByteSource> bytes,
                                            const std::string& name, uint64_t bases_limit,
                                            uint64_t records_before) {
  return std::make_unique<FastxSource>(std::move(bytes), name, bases_limit, records_before);
}

std::unique_ptr<ReadSource> OpenFastxSource(const std::string& path, int decoders,
                                            int64_t quality_offset) {
  std::unique_ptr<ByteSource> bytes = OpenFastxInput(path, decoders, nullptr, quality_offset);
  if (!bytes) return nullptr;
  return MakeFastxSource(std::move(bytes), InputLabel(path));
}
