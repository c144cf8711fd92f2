#include "io/gzip/IsalStretchTail.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>

#include "io/gzip/GzipMembers.h"

namespace {

// Input given at a time while looking for the stretch's end without the
// next stretch's start: a dynamic header takes more than this, so ISA-L
// seldom passes one unseen, and each call costs a few hundred nanoseconds.
constexpr uint64_t kPieceBytes = 32;

// Makes `in` hold the bytes up to `end` as far as the file has them;
// returns how far it does.
uint64_t Hold(DeflateInput& in, uint64_t end) {
  while (in.endBit() / 8 < end && in.extend()) {
  }
  return std::min(end, in.endBit() / 8);
}

bool StartsDynamicBlock(DeflateInput& in, uint64_t bit) {
  Hold(in, (bit + 3 + 7) / 8);
  return bit + 3 <= in.endBit() && ((in.peek(bit) >> 1) & 3) == 2;
}

// The input to give ISA-L up to, from `fed` on.
uint64_t FeedTarget(uint64_t fed, uint64_t stop_bit, const StretchNews* news) {
  const uint64_t stop_byte = stop_bit / 8;
  if (fed < stop_byte) return stop_byte;
  const uint64_t next = news ? news->nextStart() : kNoBit;
  if (next != kNoBit && next / 8 + 1 > fed) return next / 8 + 1;
  return fed + kPieceBytes;
}

bool BeforeHeader(const inflate_state& s) {
  return s.block_state == ISAL_BLOCK_NEW_HDR || s.block_state == ISAL_BLOCK_HDR;
}

}  // namespace

IsalStretchTail::IsalStretchTail() : state_(std::make_unique<inflate_state>()) {}
IsalStretchTail::~IsalStretchTail() = default;

void IsalStretchTail::begin(DeflateInput& in, const TailStart& start, uint8_t* out, size_t room) {
  inflate_state& s = *state_;
  // Zeroed, not only initialised: what damaged data makes of room in the
  // state that nothing wrote must not depend on an earlier stretch.
  std::memset(&s, 0, sizeof(s));
  isal_inflate_init(&s);
  if (start.dict_size > 0)
    isal_inflate_set_dict(&s, const_cast<uint8_t*>(start.dict),
                          static_cast<uint32_t>(start.dict_size));
  const uint64_t byte = start.bit / 8;
  const uint32_t skip = static_cast<uint32_t>(start.bit % 8);
  if (skip != 0) {
    Hold(in, byte + 1);
    s.read_in = *in.at(byte) >> skip;
    s.read_in_length = static_cast<int32_t>(8 - skip);
  }
  s.next_out = out;
  s.avail_out = static_cast<uint32_t>(room);
}

StretchEnd IsalStretchTail::decode(DeflateInput& in, const TailStart& first, uint64_t stop_bit,
                                   const StretchNews* news, uint8_t* out, size_t capacity,
                                   size_t text_before, DecodedStretch& result) {
  inflate_state& s = *state_;
  TailStart start = first;
  size_t made = 0;
  auto finish = [&](StretchEnd how) {
    result.size = text_before + made;
    result.end = how;
    return how;
  };
  for (;;) {  // one member at a time
    if (!start.stretch_start && start.bit >= stop_bit && StartsDynamicBlock(in, start.bit)) {
      result.end_bit = start.bit;
      return finish(StretchEnd::kBoundary);
    }
    begin(in, start, out + made, capacity - made);
    uint64_t fed = (start.bit + 7) / 8;
    for (;;) {
      const uint64_t target = Hold(in, FeedTarget(fed, stop_bit, news));
      if (target <= fed && in.atFileEnd()) return finish(StretchEnd::kFault);
      s.next_in = const_cast<uint8_t*>(in.at(fed));
      s.avail_in = static_cast<uint32_t>(target - fed);
      const int code = isal_inflate(&s);
      fed = target - s.avail_in;
      made = static_cast<size_t>(s.next_out - out);
      if (code < 0) return finish(StretchEnd::kFault);
      if (s.block_state == ISAL_BLOCK_FINISH) break;
      if (s.avail_out == 0) return finish(StretchEnd::kFull);
      if (!BeforeHeader(s)) continue;
      const uint64_t header = fed * 8 - static_cast<uint64_t>(s.read_in_length) -
                              8 * static_cast<uint64_t>(s.tmp_in_size);
      if ((header != start.bit || !start.stretch_start) && header >= stop_bit &&
          StartsDynamicBlock(in, header)) {
        result.end_bit = header;
        return finish(StretchEnd::kBoundary);
      }
    }
    const uint64_t end_bit = fed * 8 - static_cast<uint64_t>(s.read_in_length);
    uint64_t next_bit = 0;
    const AfterMember after = PassMemberEnd(in, end_bit, text_before + made, result, next_bit);
    if (after != AfterMember::kNextMember) return finish(StretchEndAfter(after));
    start = TailStart{next_bit, nullptr, 0, false};
  }
}
