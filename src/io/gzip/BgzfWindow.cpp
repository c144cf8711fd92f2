#include "io/gzip/BgzfWindow.h"

#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "io/gzip/BgzfSource.h"

namespace {

// Compressed bytes read at a time: a few blocks.
constexpr size_t kReadBytes = size_t{1} << 17;
// No BGZF block is larger, so a header lies within this of any byte of one.
constexpr size_t kLargestBlock = size_t{1} << 16;

}  // namespace

struct BgzfWindow::Inflater {
  inflate_state state{};  // zeroed, as the gzip reader's
};

BgzfWindow::BgzfWindow() : inflater_(std::make_unique<Inflater>()) {}

BgzfWindow::~BgzfWindow() = default;

const uint8_t* BgzfWindow::bytesAt(uint64_t offset, size_t n, size_t& available) {
  const uint64_t wanted_end = std::min(offset + n, file_size_);
  if (offset >= in_offset_ && wanted_end <= in_offset_ + in_size_) {
    available = static_cast<size_t>(in_offset_ + in_size_ - offset);
    return in_.data() + (offset - in_offset_);
  }
  const size_t ask = std::max(n, kReadBytes);
  if (in_.size() < ask) in_.resize(ask);
  in_offset_ = offset;
  in_size_ = 0;
  while (in_size_ < ask) {
    const ssize_t got =
        ::pread(fd_, in_.data() + in_size_, ask - in_size_, static_cast<off_t>(offset + in_size_));
    if (got > 0) {
      in_size_ += static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0) {
      in_size_ = 0;
      return nullptr;  // the reader that goes on from here reports it
    } else {
      break;
    }
  }
  available = in_size_;
  return in_.data();
}

bool BgzfWindow::beginAt(int fd, uint64_t file_size, uint64_t offset, bool exact) {
  fd_ = fd;
  file_size_ = file_size;
  in_size_ = 0;
  offsets_.clear();
  starts_.clear();
  next_ = offset;
  if (exact) return true;
  size_t available = 0;
  const uint8_t* p = bytesAt(offset, 2 * kLargestBlock + kBgzfHeaderBytes, available);
  if (!p) return false;
  const size_t last = std::min(available, kLargestBlock);
  for (size_t at = 0; at < last; ++at) {
    if (p[at] != 0x1f) continue;
    const size_t size = BgzfBlockSize(p + at, available - at);
    if (size == 0) continue;
    // The block it names must end at the end of the file or at another one.
    const uint64_t after = offset + at + size;
    if (after == file_size_ ||
        (at + size < available && BgzfBlockSize(p + at + size, available - at - size) > 0)) {
      next_ = offset + at;
      return true;
    }
  }
  return false;
}

BgzfWindow::Step BgzfWindow::addBlock(std::string& out, size_t& used) {
  if (next_ == file_size_) return Step::End;
  size_t available = 0;
  const uint8_t* p = bytesAt(next_, kLargestBlock, available);
  const size_t size = p ? BgzfBlockSize(p, available) : 0;
  if (size == 0 || size > available) return Step::Stop;
  if (out.size() < used + kBgzfDataBytes) {
    // Grown by doubling, but only the bytes used are ever touched.
    if (out.capacity() < used + kBgzfDataBytes)
      out.reserve(std::max(2 * out.capacity(), used + kBgzfDataBytes));
    out.resize(used + kBgzfDataBytes);
  }
  size_t made = 0;
  const int result =
      InflateBgzfBlock(inflater_->state, p, size, reinterpret_cast<uint8_t*>(&out[used]), made);
  if (result != kBgzfBlockWhole) return Step::Stop;
  offsets_.push_back(next_);
  starts_.push_back(used);
  used += made;
  next_ += size;
  return Step::Added;
}

uint64_t BgzfWindow::placeOf(uint64_t pos) const {
  // The last block whose data begins at or before `pos`: empty blocks before
  // it begin there too.
  const size_t block =
      static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) -
      1;
  return offsets_[block] << 16 | (pos - starts_[block]);
}
