#pragma once

#include <cstddef>
#include <cstdint>

#include "io/gzip/DecodedStretch.h"
#include "io/gzip/DeflateInput.h"

// What lies between the deflate data of one gzip member and the next.

// The file offset where the deflate data of the gzip member whose header
// starts at `offset` begins; 0 when no header this reader takes starts
// there (one with a header checksum is left to the sequential reader).
uint64_t GzipDataOffset(DeflateInput& in, uint64_t offset);

enum class AfterMember {
  kStreamEnd,   // the file ends with the trailer
  kNextMember,  // another member follows
  kTrouble,     // something that is not a gzip header follows: at result.end_offset
  kFault,       // the file ends inside the trailer
};

// Past the last block of a member, which ends at `bit` after `at` bytes of
// the stretch's text: marks the member's end (its trailer's CRC and length)
// and, when another member follows, its start, whose deflate data begins
// at `next_bit`.
AfterMember PassMemberEnd(DeflateInput& in, uint64_t bit, size_t at, DecodedStretch& result,
                          uint64_t& next_bit);

// How a stretch ends after a member that no other follows (any `after` but
// kNextMember).
inline StretchEnd StretchEndAfter(AfterMember after) {
  switch (after) {
    case AfterMember::kStreamEnd:
      return StretchEnd::kStreamEnd;
    case AfterMember::kTrouble:
      return StretchEnd::kTrouble;
    default:
      return StretchEnd::kFault;
  }
}
