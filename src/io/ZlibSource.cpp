#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "io/ByteSource.h"
#include "io/InputDescriptor.h"

namespace {

// Compressed bytes read from the file at a time.
constexpr size_t kInputBytes = size_t{1} << 17;

// Decompressed bytes made at a time and handed out only once complete.
constexpr int kSliceBytes = 1 << 16;

// A plain file, or gzip members one after the other, decompressed with
// inflate. zlib's own gzread would do the same but ignores whatever follows
// the last member, so a file with damage or junk after its gzip stream would
// pass for a complete one; here every byte must belong to a member.
class ZlibSource : public ByteSource {
 public:
  ZlibSource(int fd, std::string path)
      : fd_(fd),
        path_(std::move(path)),
        in_(new unsigned char[kInputBytes]),
        slice_(new unsigned char[kSliceBytes]) {}

  ~ZlibSource() override {
    if (inflating_) inflateEnd(&stream_);
    ::close(fd_);
  }

  ZlibSource(const ZlibSource&) = delete;
  ZlibSource& operator=(const ZlibSource&) = delete;

  int read(void* buf, int size) override {
    if (size <= 0 || ended_) return 0;
    if (mode_ == Mode::Unknown) chooseMode();
    const int n = mode_ == Mode::Gzip ? giveInflated(buf, size) : copyInto(buf, size);
    if (n == 0) ended_ = true;
    return n;
  }

  std::string error() const override { return ended_ ? error_ : std::string(); }

  uint64_t consumed() const override { return consumed_; }

 private:
  enum class Mode { Unknown, Plain, Gzip };

  // Gzip when the file starts with the gzip magic number, as zlib decides.
  void chooseMode() {
    haveInput(2);
    const bool gzip =
        stream_.avail_in >= 2 && stream_.next_in[0] == 0x1f && stream_.next_in[1] == 0x8b;
    mode_ = gzip ? Mode::Gzip : Mode::Plain;
    if (!gzip) return;
    // 15 + 16: a gzip wrapper with a window of up to 32 KiB, as gzread uses.
    const int status = inflateInit2(&stream_, 15 + 16);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status != Z_OK) fail("input ends early: " + path_ + ": " + zError(status));
    inflating_ = status == Z_OK;
  }

  int copyInto(void* buf, int size) {
    if (!error_.empty()) return 0;
    const size_t want = static_cast<size_t>(size);
    size_t given = 0;
    if (stream_.avail_in > 0) {
      given = std::min<size_t>(want, stream_.avail_in);
      std::memcpy(buf, stream_.next_in, given);
      stream_.next_in += given;
      stream_.avail_in -= static_cast<uInt>(given);
    }
    if (given < want && !at_end_) {
      const ssize_t n = readFile(static_cast<unsigned char*>(buf) + given, want - given);
      if (n > 0) given += static_cast<size_t>(n);
    }
    return static_cast<int>(given);
  }

  int giveInflated(void* buf, int size) {
    // The slice in hand goes out whole, even when what follows it is an error.
    if (slice_at_ == slice_end_ && (!error_.empty() || !inflateSlice())) return 0;
    const int n = std::min(size, slice_end_ - slice_at_);
    std::memcpy(buf, slice_.get() + slice_at_, static_cast<size_t>(n));
    slice_at_ += n;
    return n;
  }

  // Damaged deflate data can decode to garbage for a while before inflate
  // finds the damage; the slice in which it is found is dropped, so that less
  // garbage reaches the reader and the damage, not the garbage, is what it
  // reports. What comes before a cut (a truncated file) is sound and kept.
  // Slices do not depend on the callers' read sizes, so every reader of a
  // file gets the same bytes.
  bool inflateSlice() {
    slice_at_ = 0;
    slice_end_ = inflateInto(slice_.get(), kSliceBytes);
    if (damaged_) slice_end_ = 0;
    return slice_end_ > 0;
  }

  int inflateInto(void* buf, int size) {
    stream_.next_out = static_cast<Bytef*>(buf);
    stream_.avail_out = static_cast<uInt>(size);
    while (stream_.avail_out > 0 && error_.empty()) {
      if (between_members_ && !startNextMember()) break;
      if (stream_.avail_in == 0 && !haveInput(1)) {
        if (error_.empty()) fail("input ends early: " + path_ + ": unexpected end of file");
        break;
      }
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        between_members_ = true;
      } else if (status == Z_MEM_ERROR) {
        throw std::bad_alloc();
      } else if (status == Z_DATA_ERROR) {
        damaged_ = true;
        fail("input ends early: " + path_ + ": " +
             (stream_.msg ? stream_.msg : "compressed data error"));
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        damaged_ = true;
        fail("input ends early: " + path_ + ": internal error: inflate stream corrupt");
      }
    }
    return size - static_cast<int>(stream_.avail_out);
  }

  // After a member: the clean end of the file, or the next member. Anything
  // else is an error. False when no member follows.
  bool startNextMember() {
    if (!haveInput(2)) {
      if (stream_.avail_in > 0 && error_.empty()) failTrailingData();
      return false;
    }
    if (stream_.next_in[0] != 0x1f || stream_.next_in[1] != 0x8b) {
      failTrailingData();
      return false;
    }
    inflateReset(&stream_);
    between_members_ = false;
    return true;
  }

  void failTrailingData() {
    fail("the gzip stream is followed by data that is not another gzip member");
  }

  // Reads until at least `n` unused input bytes are buffered; false when the
  // file (or a read error) ends first.
  bool haveInput(size_t n) {
    if (stream_.avail_in >= n) return true;
    if (stream_.avail_in > 0 && stream_.next_in != in_.get())
      std::memmove(in_.get(), stream_.next_in, stream_.avail_in);
    stream_.next_in = in_.get();
    while (stream_.avail_in < n && !at_end_) {
      const ssize_t got = readFile(in_.get() + stream_.avail_in, kInputBytes - stream_.avail_in);
      if (got > 0) stream_.avail_in += static_cast<uInt>(got);
    }
    return stream_.avail_in >= n;
  }

  // read(2), retried when interrupted; 0 at the end of the file or on an
  // error, which then is recorded.
  ssize_t readFile(unsigned char* to, size_t size) {
    for (;;) {
      const ssize_t n = ::read(fd_, to, size);
      if (n > 0) {
        consumed_ += static_cast<uint64_t>(n);
        return n;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(std::string("input ends early: ") + std::strerror(errno));
      at_end_ = true;
      return 0;
    }
  }

  void fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }

  int fd_;
  std::string path_;
  std::unique_ptr<unsigned char[]> in_;
  std::unique_ptr<unsigned char[]> slice_;
  int slice_at_ = 0;
  int slice_end_ = 0;
  z_stream stream_{};
  Mode mode_ = Mode::Unknown;
  bool inflating_ = false;
  bool between_members_ = false;
  bool damaged_ = false;  // the deflate data is damaged
  bool at_end_ = false;   // the file has no more bytes
  bool ended_ = false;    // read() has returned 0
  std::string error_;
  uint64_t consumed_ = 0;  // bytes read from the file, for the progress bar
};

}  // namespace

std::unique_ptr<ByteSource> OpenZlibSource(const std::string& path) {
  const int fd = UnlessFolder(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd < 0) return nullptr;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return ReadZlibSource(fd, path);
}

std::unique_ptr<ByteSource> ReadZlibSource(int fd, const std::string& name) {
  try {
    return std::make_unique<ZlibSource>(fd, name);
  } catch (...) {
    ::close(fd);
    throw;
  }
}
