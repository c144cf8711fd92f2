#include "io/IsalSource.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "io/InputDescriptor.h"

namespace {

constexpr size_t kInputBytes = size_t{1} << 20;
constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};

// The words zlib uses for the same faults, so that messages do not depend on
// the decompressor.
const char* describe(int code) {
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

// A file read as it is, or decompressed when it starts with the gzip magic.
// Members follow one another until the file ends; every byte decompressed
// before a fault is handed out before the fault is reported.
class IsalSource : public ByteSource {
 public:
  IsalSource(int fd, std::string name) : fd_(fd), name_(std::move(name)), in_(kInputBytes) {}
  ~IsalSource() override { ::close(fd_); }
  IsalSource(const IsalSource&) = delete;
  IsalSource& operator=(const IsalSource&) = delete;

  int read(void* buf, int size) override {
    if (!error_.empty() || size <= 0) return 0;
    if (!started_ && !start()) return 0;
    if (!gzip_) return passThrough(buf, size);
    state_->next_out = static_cast<uint8_t*>(buf);
    state_->avail_out = static_cast<uint32_t>(size);
    while (state_->avail_out == static_cast<uint32_t>(size) && !finished_ && error_.empty()) step();
    return size - static_cast<int>(state_->avail_out);
  }

  std::string error() const override { return error_; }

  uint64_t consumed() const override { return consumed_; }

 private:
  // Reads the first bytes and decides between plain and gzip.
  bool start() {
    started_ = true;
    if (!fill(2)) return false;
    gzip_ = available_ >= 2 && std::memcmp(in_.data() + at_, kGzipMagic, 2) == 0;
    if (gzip_) {
      state_ = std::make_unique<inflate_state>();
      beginMember();
    }
    return true;
  }

  void beginMember() {
    uint8_t* out = state_->next_out;
    const uint32_t room = state_->avail_out;
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_GZIP;
    state_->next_in = in_.data() + at_;
    state_->avail_in = static_cast<uint32_t>(available_);
    state_->next_out = out;
    state_->avail_out = room;
  }

  // Makes at least `want` unread bytes available unless the file ends first.
  // False after a read error.
  bool fill(size_t want) {
    if (at_ > 0) {
      std::memmove(in_.data(), in_.data() + at_, available_);
      at_ = 0;
    }
    while (available_ < want && !eof_) {
      const ssize_t n = ::read(fd_, in_.data() + available_, in_.size() - available_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = name_ + ": " + std::strerror(errno);
        return false;
      }
      if (n == 0) eof_ = true;
      available_ += static_cast<size_t>(n);
      consumed_ += static_cast<uint64_t>(n);
    }
    return true;
  }

  int passThrough(void* buf, int size) {
    if (available_ == 0 && !eof_ && !fill(1)) return 0;
    const size_t n = std::min(available_, static_cast<size_t>(size));
    std::memcpy(buf, in_.data() + at_, n);
    at_ += n;
    available_ -= n;
    return static_cast<int>(n);
  }

  // One call of the decompressor, with the input refilled and members chained.
  // The input may end only where a member does.
  void step() {
    if (state_->block_state == ISAL_BLOCK_FINISH) {
      nextMember();
      return;
    }
    if (state_->avail_in == 0 && !eof_) {
      at_ = 0;
      available_ = 0;
      if (!fill(1)) return;
      state_->next_in = in_.data();
      state_->avail_in = static_cast<uint32_t>(available_);
    }
    const uint32_t room = state_->avail_out;
    const int code = isal_inflate(state_.get());
    if (code < 0) {
      error_ = name_ + ": " + describe(code);
    } else if (state_->avail_in == 0 && eof_ && state_->avail_out == room &&
               state_->block_state != ISAL_BLOCK_FINISH) {
      error_ = name_ + ": unexpected end of file";
    }
  }

  // After a member: the end of the file, another member, or bytes that do
  // not belong to a gzip stream.
  void nextMember() {
    at_ = static_cast<size_t>(state_->next_in - in_.data());
    available_ = state_->avail_in;
    if (!fill(2)) return;
    if (available_ == 0) {
      finished_ = true;
      return;
    }
    if (available_ < 2 || std::memcmp(in_.data() + at_, kGzipMagic, 2) != 0) {
      error_ = name_ + ": trailing bytes after the end of the gzip data";
      return;
    }
    beginMember();
  }

  int fd_;
  std::string name_;
  std::vector<uint8_t> in_;
  size_t at_ = 0;         // first unread byte of in_
  size_t available_ = 0;  // unread bytes from at_ on
  bool eof_ = false;
  bool started_ = false;
  bool gzip_ = false;
  bool finished_ = false;
  uint64_t consumed_ = 0;  // bytes read from the file
  std::unique_ptr<inflate_state> state_;
  std::string error_;
};

}  // namespace

std::unique_ptr<ByteSource> OpenIsalSource(const std::string& path) {
  const int fd = UnlessFolder(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd < 0) return nullptr;
  return std::make_unique<IsalSource>(fd, path);
}
