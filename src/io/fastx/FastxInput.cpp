#include "io/fastx/FastxInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

#include "io/fastx/FastxScan.h"
#include "io/fastx/FastxSource.h"
#include "io/gzip/FileBytes.h"
#include "io/source/InputDescriptor.h"
#include "io/source/InputFile.h"
#include "io/source/InputName.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Bytes that no FASTA/FASTQ text holds: controls other than tab, carriage
// return and line feed (NUL included), and DEL.
bool IsBinary(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f;
}

bool StartsWith(const char* start, size_t size, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return size >= n && std::memcmp(start, prefix, n) == 0;
}

bool IsSamHeaderLine(const char* start, size_t size) {
  for (const char* tag : {"@HD\t", "@SQ\t", "@RG\t", "@PG\t", "@CO\t"})
    if (StartsWith(start, size, tag)) return true;
  return false;
}

bool IsDecimal(const char* from, const char* to, bool may_be_negative) {
  if (may_be_negative && from < to && *from == '-') ++from;
  if (from == to) return false;
  for (; from < to; ++from)
    if (*from < '0' || *from > '9') return false;
  return true;
}

// A SAM alignment line without header: QNAME FLAG RNAME POS MAPQ CIGAR RNEXT
// PNEXT TLEN SEQ QUAL, tab-separated, with FLAG, POS, MAPQ, PNEXT and TLEN
// numbers. The fields up to TLEN, with the tab after it, must lie within the
// bytes given; SEQ may be longer.
bool IsSamAlignmentLine(const char* start, size_t size) {
  const char* end = static_cast<const char*>(std::memchr(start, '\n', size));
  if (!end) end = start + size;
  const char* field = start;
  for (int i = 0; i < 9; ++i) {
    const char* tab = static_cast<const char*>(std::memchr(field, '\t', end - field));
    if (!tab) return false;
    const bool number = i == 1 || i == 3 || i == 4 || i == 7 || i == 8;
    if (number && !IsDecimal(field, tab, i == 8)) return false;
    field = tab + 1;
  }
  return true;
}

// Hands out the first bytes of a source, kept aside to be looked at, then the
// rest. Blank lines (and a UTF-8 byte order mark) before the first record are
// dropped on the way: the record grammar skips them anyway.
class HeadKeepingSource : public ByteSource {
 public:
  explicit HeadKeepingSource(std::unique_ptr<ByteSource> bytes) : bytes_(std::move(bytes)) {
    readHead();
  }

  const std::string& head() const { return head_; }

  int read(void* buf, int size) override {
    if (given_ < head_.size()) {
      const size_t n = std::min(head_.size() - given_, static_cast<size_t>(size));
      std::memcpy(buf, head_.data() + given_, n);
      given_ += n;
      return static_cast<int>(n);
    }
    return bytes_->read(buf, size);
  }

  std::string error() const override { return bytes_->error(); }

  uint64_t consumed() const override { return bytes_->consumed(); }

 private:
  void readHead() {
    head_.resize(kInputHeadBytes);
    size_t have = 0;
    bool first = true;
    for (;;) {
      bool ended = false;
      while (have < head_.size()) {
        const int n = bytes_->read(&head_[have], static_cast<int>(head_.size() - have));
        if (n <= 0) {
          ended = true;
          break;
        }
        have += static_cast<size_t>(n);
      }
      size_t skip = first && StartsWith(head_.data(), have, "\xEF\xBB\xBF") ? 3 : 0;
      first = false;
      while (skip < have && IsBlank(head_[skip])) ++skip;
      head_.erase(0, skip);
      have -= skip;
      head_.resize(kInputHeadBytes);
      if (ended || have == head_.size()) break;
    }
    head_.resize(have);
  }

  std::unique_ptr<ByteSource> bytes_;
  std::string head_;
  size_t given_ = 0;
};

const char* Looks(InputKind kind) {
  switch (kind) {
    case InputKind::Bam:
      return "BAM";
    case InputKind::Cram:
      return "CRAM";
    default:
      return "SAM";
  }
}

}  // namespace

InputKind KindOfInputStart(const char* start, size_t size) {
  if (size == 0) return InputKind::FastaOrFastq;
  if (StartsWith(start, size, "BAM\1")) return InputKind::Bam;
  if (StartsWith(start, size, "CRAM")) return InputKind::Cram;
  if (IsSamHeaderLine(start, size)) return InputKind::Sam;
  const bool record = start[0] == '>' || start[0] == '@';
  if (!record && IsSamAlignmentLine(start, size)) return InputKind::Sam;
  for (size_t i = 0; i < size; ++i)
    if (IsBinary(static_cast<unsigned char>(start[i]))) return InputKind::Other;
  return record ? InputKind::FastaOrFastq : InputKind::Other;
}

namespace {

// A copy of the standard input descriptor, so that closing the source leaves
// descriptor 0 taken and no later file can be mistaken for standard input.
// A folder opens as a file does, and is refused as a file is.
std::unique_ptr<ByteSource> OpenStandardInput(int decoders) {
  const int fd = UnlessFolder(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
  if (fd < 0) return nullptr;
  std::unique_ptr<InputFile> file;
  try {
    file = std::make_unique<InputFile>(fd, InputLabel("-"));
  } catch (...) {
    ::close(fd);
    throw;
  }
  return ReadFileBytes(std::move(file), decoders);
}

void ForgetSameFile(int* same_file) {
  if (same_file && *same_file >= 0) ::close(*same_file);
  if (same_file) *same_file = -1;
}

// A named file, its descriptor duplicated into `same_file` when given.
std::unique_ptr<ByteSource> OpenNamedFile(const std::string& path, int decoders, int* same_file) {
  std::unique_ptr<InputFile> file = InputFile::Open(path);
  if (!file) return nullptr;
  if (same_file) {
    const int saved = errno;
    *same_file = ::fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
    errno = saved;
  }
  try {
    return ReadFileBytes(std::move(file), decoders);
  } catch (...) {
    ForgetSameFile(same_file);
    throw;
  }
}

}  // namespace

bool QualitiesBelowOffset(const std::string& head, int64_t offset) {
  std::string text = head;
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  uint64_t pos = 0;
  for (;;) {
    ScannedRecord record;
    // Not at the end: a record cut off by the end of the head is left out.
    if (ScanFastxRecord(text.data(), text.size(), pos, false, kRecordBasesLimit, record) !=
        RecordScan::Record)
      return false;
    pos = record.cut;
    if (!record.quality || !record.in_place) continue;
    const char* qual = text.data() + record.qual_at;
    for (uint64_t i = 0; i < record.length; ++i)
      if (static_cast<int64_t>(static_cast<unsigned char>(qual[i])) < offset) return true;
  }
}

std::unique_ptr<ByteSource> OpenFastxInput(const std::string& path, int decoders, int* same_file,
                                           int64_t quality_offset) {
  const std::string label = InputLabel(path);
  if (same_file) *same_file = -1;
  std::unique_ptr<ByteSource> bytes = IsStandardInput(path)
                                          ? OpenStandardInput(decoders)
                                          : OpenNamedFile(path, decoders, same_file);
  if (!bytes) {
    if (errno == ENOMEM) throw std::bad_alloc();
    std::cerr << "Error: cannot open " << label << ": " << std::strerror(errno) << std::endl;
    return nullptr;
  }
  std::unique_ptr<HeadKeepingSource> kept;
  try {
    kept = std::make_unique<HeadKeepingSource>(std::move(bytes));
  } catch (...) {
    ForgetSameFile(same_file);
    throw;
  }
  const InputKind kind = KindOfInputStart(kept->head().data(), kept->head().size());
  if (kind == InputKind::FastaOrFastq && quality_offset > 33 &&
      QualitiesBelowOffset(kept->head(), quality_offset)) {
    ForgetSameFile(same_file);
    std::cerr << "Error: " << label << " has quality characters below '"
              << static_cast<char>(quality_offset)
              << "': the qualities look like Phred+33: leave out --q64" << std::endl;
    return nullptr;
  }
  if (kind == InputKind::FastaOrFastq) return kept;
  ForgetSameFile(same_file);
  if (kind == InputKind::Other)
    std::cerr << "Error: " << label << " is not FASTA or FASTQ" << std::endl;
  else
    std::cerr << "Error: " << label << " looks like " << Looks(kind) << ": use --bam" << std::endl;
  return nullptr;
}
