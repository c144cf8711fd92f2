#include "io/gzip/BgzfBlocks.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>

namespace {

constexpr uint32_t kHeaderBytes = 18;
constexpr uint32_t kTrailerBytes = 8;
// A BGZF block never holds more than this.
constexpr uint32_t kMaxDataBytes = uint32_t{1} << 16;

uint32_t Load16(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8);
}

uint32_t Load32(const uint8_t* p) {
  return Load16(p) | (Load16(p + 2) << 16);
}

}  // namespace

uint32_t HtslibBgzfBlockSize(const uint8_t* p, size_t available) {
  if (available < kHeaderBytes) return 0;
  if (p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || (p[3] & 4) == 0) return 0;
  if (Load16(p + 10) != 6 || p[12] != 'B' || p[13] != 'C' || Load16(p + 14) != 2) return 0;
  const uint32_t size = Load16(p + 16) + 1;
  return size >= kHeaderBytes + kTrailerBytes ? size : 0;
}

struct BgzfInflater::State {
  inflate_state inflate;
};

// The decompressor's state (tens of KiB) is made on first use: every hashing
// thread keeps an inflater for BAM blocks, whatever the input.
BgzfInflater::BgzfInflater() = default;
BgzfInflater::~BgzfInflater() = default;

size_t BgzfInflater::inflate(const uint8_t* in, const BgzfBlock* blocks, size_t count,
                             std::vector<uint8_t>& out, std::vector<uint32_t>& starts) {
  starts.assign(1, 0);
  // A damaged trailer may claim up to 4 GiB; such a block fails below, so
  // room for more than a block can hold is never needed.
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) bytes += std::min(blocks[i].data_size, kMaxDataBytes);
  if (out.size() < bytes) out.resize(bytes);
  if (!state_) state_ = std::make_unique<State>();
  inflate_state& s = state_->inflate;
  uint32_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    const BgzfBlock& b = blocks[i];
    const uint8_t* trailer = in + b.size - kTrailerBytes;
    if (b.data_size > kMaxDataBytes || Load32(trailer + 4) != b.data_size) return i;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_DEFLATE;
    s.next_in = const_cast<uint8_t*>(in + kHeaderBytes);
    s.avail_in = b.size - kHeaderBytes - kTrailerBytes;
    s.next_out = out.data() + at;
    s.avail_out = b.data_size;
    if (isal_inflate_stateless(&s) != ISAL_DECOMP_OK || s.avail_out != 0) return i;
    if (crc32_gzip_refl(0, out.data() + at, b.data_size) != Load32(trailer)) return i;
    at += b.data_size;
    starts.push_back(at);
    in += b.size;
  }
  return count;
}
