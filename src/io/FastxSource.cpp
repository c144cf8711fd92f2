#include "io/FastxSource.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

// The record reader looks up every character of a record name with isspace, a
// library call per byte; this inline test gives the same answer in the C
// locale the program runs in, at a fraction of the cost.
inline int isAsciiSpace(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

#define isspace(c) isAsciiSpace(c)
#include <htslib/kseq.h>

namespace {

// kseq treats 0 as the end of input; the byte source never returns less.
int readBytes(ByteSource* source, void* buf, int size) {
  return source->read(buf, size);
}

KSEQ_INIT(ByteSource*, readBytes)
#undef isspace

class FastxSource : public ReadSource {
 public:
  FastxSource(std::unique_ptr<ByteSource> bytes, std::string name)
      : bytes_(std::move(bytes)), name_(std::move(name)), seq_(kseq_init(bytes_.get())) {}
  ~FastxSource() override { kseq_destroy(seq_); }
  FastxSource(const FastxSource&) = delete;
  FastxSource& operator=(const FastxSource&) = delete;

  // kseq_read: >= 0 sequence length, -1 end of input, -2 malformed FASTQ
  // quality, -3 a sequence too long to hold.
  bool next(ReadView& read) override {
    if (done_) return false;
    int length;
    do {
      length = kseq_read(seq_);
      ++records_;
    } while (length == 0);
    if (length > 0) {
      read.seq = seq_->seq.s;
      read.len = static_cast<uint64_t>(length);
      read.qual = seq_->qual.l ? seq_->qual.s : nullptr;
      return true;
    }
    done_ = true;
    if (!bytes_->error().empty()) {
      fail("input ends early: " + bytes_->error());
    } else if (length == -2) {
      fail("malformed FASTQ record " + std::to_string(records_) +
           " (quality line missing or of another length than the sequence)");
    } else if (length == -3) {
      fail("record " + std::to_string(records_) + " is too long");
    }
    return false;
  }

 private:
  void fail(const std::string& why) {
    std::cerr << "Error: " << name_ << ": " << why << std::endl;
    markFailed();
  }

  std::unique_ptr<ByteSource> bytes_;
  std::string name_;
  kseq_t* seq_;
  uint64_t records_ = 0;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<ReadSource> MakeFastxSource(std::unique_ptr<ByteSource> bytes,
                                            const std::string& name) {
  return std::make_unique<FastxSource>(std::move(bytes), name);
}

std::unique_ptr<ReadSource> OpenFastxSource(const std::string& path) {
  std::unique_ptr<ByteSource> bytes = OpenZlibSource(path);
  if (!bytes) {
    std::cerr << "Error: cannot open " << path << ": " << std::strerror(errno) << std::endl;
    return nullptr;
  }
  return MakeFastxSource(std::move(bytes), path);
}
