#include "io/source/InputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/source/InputDescriptor.h"

namespace {

constexpr size_t kBufferBytes = size_t{1} << 17;
// Bytes asked of the system per read unless more are needed at once (a BGZF
// block), and the buffer's size until then: a decompressor takes them long
// before more would pay.
constexpr size_t kReadBytes = size_t{1} << 14;

}  // namespace

std::unique_ptr<InputFile> InputFile::Open(const std::string& path) {
  const int fd = UnlessFolder(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd < 0) return nullptr;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  try {
    return std::make_unique<InputFile>(fd, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

InputFile::InputFile(int fd, std::string path, uint64_t offset)
    : fd_(fd), path_(std::move(path)), offset_(offset) {}

InputFile::~InputFile() {
  ::close(fd_);
}

bool InputFile::fill(size_t n) {
  n = std::min(n, kBufferBytes);
  if (available_ >= n) return true;
  const size_t wanted = std::max(n, kReadBytes);
  if (wanted > capacity_) {
    // Made on the first fill (a file read straight into its reader's buffer
    // needs none) and grown once, for blocks larger than a usual read.
    const size_t capacity = capacity_ == 0 ? wanted : kBufferBytes;
    std::unique_ptr<uint8_t[]> larger(new uint8_t[capacity]);
    if (available_ > 0) std::memcpy(larger.get(), data(), available_);
    buf_ = std::move(larger);
    capacity_ = capacity;
    at_ = 0;
  } else if (at_ > 0) {
    std::memmove(buf_.get(), buf_.get() + at_, available_);
    at_ = 0;
  }
  while (available_ < n && !ended_)
    available_ += readSome(buf_.get() + available_, wanted - available_);
  return available_ >= n;
}

size_t InputFile::readInto(void* to, size_t size) {
  if (available_ > 0) {
    const size_t n = std::min(available_, size);
    std::memcpy(to, data(), n);
    consume(n);
    return n;
  }
  if (ended_ || size == 0) return 0;
  const size_t got = readSome(static_cast<uint8_t*>(to), size);
  offset_ += got;
  return got;
}

size_t InputFile::readSome(uint8_t* to, size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_, to, size);
    if (got > 0) {
      bytes_read_.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
      return static_cast<size_t>(got);
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && read_error_.empty())
      read_error_ = std::string("input ends early: ") + std::strerror(errno);
    ended_ = true;
    return 0;
  }
}
