#include "io/gzip/BgzfBlockFeed.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Read from the file at a time: many blocks per system call.
constexpr size_t kReadBytes = size_t{1} << 20;
// The 18 bytes of a block header that give its size.
constexpr size_t kHeaderBytes = 18;

}  // namespace

BgzfBlockFeed::BgzfBlockFeed(int fd, uint64_t offset)
    : fd_(fd), offset_(offset), buffer_(kReadBytes) {}

bool BgzfBlockFeed::have(size_t n) {
  if (end_ - at_ >= n) return true;
  std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
  end_ -= at_;
  at_ = 0;
  while (end_ < n && !done_) {
    const ssize_t got = ::pread(fd_, buffer_.data() + end_, buffer_.size() - end_,
                                static_cast<off_t>(offset_ + end_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      done_ = true;  // the end, or an error htslib will meet and report
      break;
    }
    end_ += static_cast<size_t>(got);
  }
  return end_ >= n;
}

bool BgzfBlockFeed::next(std::string& bytes, std::vector<BgzfBlock>& blocks, size_t data_bytes) {
  const size_t first = blocks.size();
  size_t data = 0;
  while (data < data_bytes && have(kHeaderBytes)) {
    const uint8_t* p = buffer_.data() + at_;
    const uint32_t size = HtslibBgzfBlockSize(p, end_ - at_);
    if (size == 0 || !have(size)) break;
    p = buffer_.data() + at_;
    BgzfBlock block;
    block.offset = offset_;
    block.size = size;
    std::memcpy(&block.data_size, p + size - 4, 4);  // little-endian, as BGZF
    blocks.push_back(block);
    bytes.append(reinterpret_cast<const char*>(p), size);
    data += block.data_size;
    at_ += size;
    offset_ += size;
  }
  return blocks.size() > first;
}
