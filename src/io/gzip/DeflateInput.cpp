/*
 * Keeps one stretch of a file in memory and grows it at its end with pread, restoring the zeroed
 * slack after each read.
 */
#include "io/gzip/DeflateInput.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {
constexpr uint64_t kStepBytes = uint64_t{256} << 10;
}

void DeflateInput::reset(uint64_t origin, uint64_t end) {
  origin_ = std::min(origin, file_size_);
  end_ = origin_;
  failed_ = false;
  bytes_.assign(kSlackBytes, 0);
  extend(end);
}

// May move the buffer, so pointers from at() do not outlive a call.
bool DeflateInput::extend(uint64_t wanted) {
  if (wanted <= end_) return true;
  const uint64_t end = std::min(wanted, file_size_);
  if (failed_ || end <= end_) return false;
  bytes_.resize(static_cast<size_t>(end - origin_) + kSlackBytes);
  while (end_ < end) {
    const ssize_t got = ::pread(fd_, bytes_.data() + (end_ - origin_),
                                static_cast<size_t>(end - end_), static_cast<off_t>(end_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failed_ = true;
      break;
    }
    end_ += static_cast<uint64_t>(got);
  }
  // Cutting to the bytes read first makes the second resize write fresh zeros over the whole
  // slack, even after a short read.
  bytes_.resize(static_cast<size_t>(end_ - origin_));
  bytes_.resize(bytes_.size() + kSlackBytes, 0);
  return end_ >= wanted;
}

bool DeflateInput::extend() {
  if (atFileEnd()) return false;
  const uint64_t before = end_;
  extend(end_ + std::max(kStepBytes, (end_ - origin_) / 2));
  return end_ > before;
}
