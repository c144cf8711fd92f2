/*
 * Buffers a file's bytes in one block of fixed size, where the unread ones are the available_
 * bytes from at_ on. fill() moves them to the front and reads until enough are there; a read error
 * is kept and then ends the input as the end of the file does.
 */
#include "io/InputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/InputDescriptor.h"

namespace {

constexpr size_t kBufferBytes = size_t{1} << 17;

}  // namespace

std::unique_ptr<InputFile> InputFile::Open(const std::string& path) {
  const int fd = UnlessFolder(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd < 0) return nullptr;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Until the constructor has finished no destructor will close fd, so a failed allocation must
  // close it here.
  try {
    return std::make_unique<InputFile>(fd, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

InputFile::InputFile(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), buf_(kBufferBytes) {}

InputFile::~InputFile() {
  ::close(fd_);
}

bool InputFile::fill(size_t n) {
  // A larger request is cut to the buffer's size, so true can mean fewer than the requested bytes.
  n = std::min(n, buf_.size());
  if (available_ >= n) return true;
  if (at_ > 0) {
    std::memmove(buf_.data(), buf_.data() + at_, available_);
    at_ = 0;
  }
  while (available_ < n && !ended_) {
    const ssize_t got = ::read(fd_, buf_.data() + available_, buf_.size() - available_);
    if (got > 0) {
      available_ += static_cast<size_t>(got);
      bytes_read_.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      if (got < 0 && read_error_.empty())
        read_error_ = std::string("input ends early: ") + std::strerror(errno);
      ended_ = true;
    }
  }
  return available_ >= n;
}
