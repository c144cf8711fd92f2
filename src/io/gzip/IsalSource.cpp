#include "io/gzip/IsalSource.h"

#include <isa-l/igzip_lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "io/gzip/ZlibFault.h"

namespace {

// Decompressed bytes made at a time: the same slices whatever the callers'
// read sizes, so every reader of a damaged file gets the same bytes.
constexpr uint32_t kSliceBytes = uint32_t{1} << 16;
constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};
// A member read once is kept up to this size, so that a fault in it ends it
// where zlib ends it, as a file's does: every BGZF block, and the first
// megabyte of any other member.
constexpr size_t kKeptMemberBytes = size_t{1} << 20;

// ISA-L's codes in zlib's words, for faults that zlib itself does not find.
const char* DescribeIsalFault(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK:
      return "invalid block type";
    case ISAL_INVALID_SYMBOL:
      return "invalid literal/length code";
    case ISAL_INVALID_LOOKBACK:
      return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER:
      return "incorrect header check";
    case ISAL_UNSUPPORTED_METHOD:
      return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM:
      return "incorrect data check";
    default:
      return "invalid compressed data";
  }
}

const char kTrailingData[] = "the gzip stream is followed by data that is not another gzip member";

class IsalSource : public ByteSource {
 public:
  IsalSource(std::unique_ptr<InputFile> file, bool after_member)
      : file_(std::move(file)), started_(after_member), gzip_(after_member) {
    between_members_ = after_member;
    struct stat status;
    read_once_ = ::fstat(file_->fd(), &status) != 0 || !S_ISREG(status.st_mode);
    keeping_ = read_once_ && after_member;
  }

  int read(void* buf, int size) override {
    if (ended_ || size <= 0) return 0;
    if (!started_) start();
    const int n = gzip_ ? giveDecoded(buf, size) : passThrough(buf, size);
    if (n == 0) ended_ = true;
    return n;
  }

  std::string error() const override { return ended_ ? error_ : std::string(); }

  uint64_t consumed() const override { return file_->bytesRead(); }

 private:
  void start() {
    started_ = true;
    file_->fill(2);
    gzip_ = file_->available() >= 2 && std::memcmp(file_->data(), kGzipMagic, 2) == 0;
    between_members_ = gzip_;
  }

  int passThrough(void* buf, int size) {
    const size_t n = file_->readInto(buf, static_cast<size_t>(size));
    if (n == 0) fail(file_->readError());
    return static_cast<int>(n);
  }

  int giveDecoded(void* buf, int size) {
    if (slice_at_ == slice_end_) {
      // A caller with room for a whole slice gets it decoded in place: the
      // same calls of the decompressor, one copy less, and no slice buffer.
      if (static_cast<uint32_t>(size) >= kSliceBytes)
        return static_cast<int>(decodeSlice(static_cast<uint8_t*>(buf)));
      if (!slice_) slice_.reset(new uint8_t[kSliceBytes]);
      slice_at_ = 0;
      slice_end_ = decodeSlice(slice_.get());
      if (slice_end_ == 0) return 0;
    }
    const size_t n = std::min(static_cast<size_t>(size), slice_end_ - slice_at_);
    std::memcpy(buf, slice_.get() + slice_at_, n);
    slice_at_ += n;
    return static_cast<int>(n);
  }

  // Decompresses the next kSliceBytes (fewer at the end or at a fault) into
  // `out`; returns how many.
  uint32_t decodeSlice(uint8_t* out) {
    // Zeroed, not only initialised: on damaged input the decompressor may
    // copy from parts of its state that it never wrote (past history), and
    // those bytes must be the same for every reader.
    if (!state_) state_ = std::make_unique<inflate_state>();
    state_->next_out = out;
    state_->avail_out = kSliceBytes;
    giveZlibBytes();
    while (state_->avail_out > 0 && error_.empty() && !finished_) {
      if (between_members_) {
        nextMember();
      } else {
        step();
      }
    }
    giveZlibBytes();
    return kSliceBytes - state_->avail_out;
  }

  // A damaged or cut-off member ends where zlib's reading of it ends: bytes
  // ISA-L made past that point are taken back (those of the slice being
  // made; earlier ones are handed out already), those it did not make come
  // from zlib. Returns zlib's words for the fault (empty when it has none).
  std::string endWhereZlibEnds() {
    const uint64_t made = member_out_;
    const ZlibVerdict zlib =
        read_once_ ? verdictOnKept(made)
                   : ZlibVerdictOnMember(file_->fd(), member_offset_, made, &zlib_bytes_);
    if (!zlib.known || zlib.fault.empty() || !zlib.kept_all) {
      zlib_bytes_.clear();
      return zlib.fault;
    }
    if (zlib.good_bytes < made) {
      const uint64_t in_slice = std::min<uint64_t>(made, kSliceBytes - state_->avail_out);
      const uint32_t back = static_cast<uint32_t>(std::min(made - zlib.good_bytes, in_slice));
      state_->next_out -= back;
      state_->avail_out += back;
    }
    return zlib.fault;
  }

  void failInMember(int code) {
    const std::string zlib = endWhereZlibEnds();
    fail("input ends early: " + file_->path() + ": " +
         (zlib.empty() ? DescribeIsalFault(code) : zlib));
  }

  // A file read once (a pipe) cannot be read again from the member's start:
  // its bytes taken so far were kept instead, if few enough, and zlib reads
  // them, then the input's unread bytes for as long as it needs, as it reads
  // a file's member. Nothing reads the input after a fault.
  ZlibVerdict verdictOnKept(uint64_t made) {
    if (!keeping_) return ZlibVerdict();
    keeping_ = false;
    const std::string member = std::move(kept_);
    size_t at = 0;
    return ZlibVerdictOnReads(
        [this, &member, &at](unsigned char* to, size_t size) -> ssize_t {
          if (at < member.size()) {
            const size_t n = std::min(size, member.size() - at);
            std::memcpy(to, member.data() + at, n);
            at += n;
            return static_cast<ssize_t>(n);
          }
          const size_t got = file_->readInto(to, size);
          return got > 0 || file_->readError().empty() ? static_cast<ssize_t>(got) : -1;
        },
        made, &zlib_bytes_);
  }

  void keep(const uint8_t* from, size_t n) {
    if (!keeping_) return;
    if (kept_.size() + n > kKeptMemberBytes) {
      keeping_ = false;
      std::string().swap(kept_);
      return;
    }
    kept_.append(reinterpret_cast<const char*>(from), n);
  }

  // Hands out what zlib read of a damaged member beyond ISA-L.
  void giveZlibBytes() {
    const size_t n = std::min<size_t>(state_->avail_out, zlib_bytes_.size() - zlib_at_);
    if (n == 0) return;
    std::memcpy(state_->next_out, zlib_bytes_.data() + zlib_at_, n);
    state_->next_out += n;
    state_->avail_out -= static_cast<uint32_t>(n);
    zlib_at_ += n;
  }

  // isal_inflate reads a member's header into a record of that call alone:
  // when the header comes in two calls (a pipe's read ended inside it), the
  // second starts from whatever its stack held, and may look for a name, a
  // comment or a header check that the member lacks, and then take deflate
  // data for them. The header is read here into a record kept across calls.
  int inflateSome() {
    if (in_header_) {
      const int code = isal_read_gzip_header(state_.get(), &header_);
      if (code == ISAL_END_INPUT) return ISAL_DECOMP_OK;
      if (code != ISAL_DECOMP_OK) return code;
      in_header_ = false;
    }
    return isal_inflate(state_.get());
  }

  // One call of the decompressor on what the file buffer holds.
  void step() {
    if (file_->available() == 0) file_->fill(1);
    state_->next_in = const_cast<uint8_t*>(file_->data());
    state_->avail_in = static_cast<uint32_t>(file_->available());
    const uint32_t in_before = state_->avail_in, room = state_->avail_out;
    const int code = inflateSome();
    keep(file_->data(), in_before - state_->avail_in);
    file_->consume(in_before - state_->avail_in);
    member_out_ += room - state_->avail_out;
    if (code < 0) {
      failInMember(code);
    } else if (state_->block_state == ISAL_BLOCK_FINISH) {
      between_members_ = true;
    } else if (file_->available() == 0 && file_->ended() && state_->avail_out == room) {
      if (!file_->readError().empty()) {
        fail(file_->readError());
      } else {
        endWhereZlibEnds();
        fail("input ends early: " + file_->path() + ": unexpected end of file");
      }
    }
  }

  // After a member: the end of the file, another member, or bytes that do
  // not belong to a gzip stream.
  void nextMember() {
    file_->fill(2);
    if (file_->available() == 0) {
      if (!file_->readError().empty()) {
        fail(file_->readError());
      } else {
        finished_ = true;
      }
      return;
    }
    if (file_->available() < 2 || std::memcmp(file_->data(), kGzipMagic, 2) != 0) {
      fail(kTrailingData);
      return;
    }
    uint8_t* const out = state_->next_out;
    const uint32_t room = state_->avail_out;
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_GZIP;
    isal_gzip_header_init(&header_);
    in_header_ = true;
    state_->next_out = out;
    state_->avail_out = room;
    member_offset_ = file_->offset();
    member_out_ = 0;
    between_members_ = false;
    kept_.clear();
    keeping_ = read_once_;
  }

  void fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }

  std::unique_ptr<InputFile> file_;
  std::unique_ptr<inflate_state> state_;
  isal_gzip_header header_{};  // the member's header as far as it was read
  bool in_header_ = false;
  std::unique_ptr<uint8_t[]> slice_;
  size_t slice_at_ = 0;
  size_t slice_end_ = 0;
  uint64_t member_offset_ = 0;
  uint64_t member_out_ = 0;  // bytes the current member has made
  std::string zlib_bytes_;   // zlib's bytes of a damaged member past ISA-L's
  size_t zlib_at_ = 0;
  bool read_once_ = false;  // a pipe or the like: the file cannot be read again
  bool keeping_ = false;    // kept_ holds the member's bytes from its start
  std::string kept_;        // the compressed bytes of the member taken so far
  bool started_;
  bool gzip_;
  bool between_members_ = false;
  bool finished_ = false;  // the last member has ended with the file
  bool ended_ = false;     // read() has returned 0
  std::string error_;
};

}  // namespace

std::string DescribeGzipFault(const InputFile& file, uint64_t member_offset, int code) {
  const std::string zlib = ZlibFaultOfMember(file.fd(), member_offset);
  return zlib.empty() ? DescribeIsalFault(code) : zlib;
}

std::unique_ptr<ByteSource> MakeIsalSource(std::unique_ptr<InputFile> file, bool after_member) {
  return std::make_unique<IsalSource>(std::move(file), after_member);
}

std::unique_ptr<ByteSource> OpenIsalSource(const std::string& path) {
  std::unique_ptr<InputFile> file = InputFile::Open(path);
  if (!file) return nullptr;
  return MakeIsalSource(std::move(file), false);
}
