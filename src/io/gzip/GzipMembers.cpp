/*
 * Steps from the end of one gzip member's deflate data to the start of the next one's, over the
 * trailer and then the header, extending the input before each look.
 */
#include "io/gzip/GzipMembers.h"

namespace {

inline uint32_t Load32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

uint64_t GzipDataOffset(DeflateInput& in, uint64_t offset) {
  if (!in.extend(offset + 10)) return 0;
  const uint8_t* p = in.at(offset);
  // Copied out because the extend calls below may move the buffer under p.
  const uint8_t flags = p[3];
  // Reserved flags, or a header checksum: the sequential reader's to judge.
  if (p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || (flags & 0xe2) != 0) return 0;
  uint64_t at = offset + 10;
  if (flags & 4) {
    if (!in.extend(at + 2)) return 0;
    at += 2 + (in.at(at)[0] | (in.at(at)[1] << 8));
  }
  for (uint8_t text_flag : {uint8_t{8}, uint8_t{16}}) {
    if ((flags & text_flag) == 0) continue;
    for (;;) {
      if (!in.extend(at + 1)) return 0;
      if (*in.at(at++) == 0) break;
    }
  }
  // At least one byte of data must follow the header; a found offset is at least 10, so 0 is free
  // to mean failure.
  return in.extend(at + 1) ? at : 0;
}

AfterMember PassMemberEnd(DeflateInput& in, uint64_t bit, size_t at, DecodedStretch& result,
                          uint64_t& next_bit) {
  // The trailer starts on a byte boundary: data ending at bit 17 puts it at byte 3.
  const uint64_t trailer = (bit + 7) >> 3;
  if (!in.extend(trailer + 8)) return AfterMember::kFault;
  const uint8_t* t = in.at(trailer);
  const uint64_t next = trailer + 8;
  result.marks.push_back(MemberMark{at, next, false, Load32(t), Load32(t + 4)});
  if (next == in.fileSize()) return AfterMember::kStreamEnd;
  const uint64_t data = GzipDataOffset(in, next);
  if (data == 0) {
    result.end_offset = next;
    return AfterMember::kTrouble;
  }
  result.marks.push_back(MemberMark{at, next, true});
  next_bit = data * 8;
  return AfterMember::kNextMember;
}
