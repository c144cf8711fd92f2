#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/gzip/DeflateCodes.h"
#include "io/gzip/DeflateInput.h"

// A stretch of a deflate stream (gzip members one after the other) decoded
// from a block start without the 32 KiB before it: every byte it copies from
// that unknown window is kept as a marker naming its place there, so the
// stretch is decoded as 16-bit symbols (a byte: below 256; a marker: 256 +
// its place, 0 the oldest byte of the window) and its bytes are known once
// the window is (MarkerWindow.h).
//
// A stretch ends at the first block boundary at or past its stop bit where
// a block with its own codes (a dynamic block) begins: the same place where
// a search for block starts from there finds the first one, so that a
// stretch that ends where the next one was found to begin proves that start.

// Places in the window before a stretch.
constexpr size_t kDeflateWindow = size_t{1} << 15;

// Where a member begins or ends within a stretch's symbols.
struct MemberMark {
  size_t at;        // symbols of the stretch before it
  uint64_t offset;  // file offset: of the member's header, or past its trailer
  bool start;
  uint32_t crc = 0;  // an end's trailer
  uint32_t size = 0;
};

enum class StretchEnd {
  kBoundary,   // at end_bit, a dynamic block's start past the stop bit
  kStreamEnd,  // the last member's trailer ends the file
  kTrouble,    // at end_offset, after a member, something that is not a gzip header
  kFault,      // the deflate data breaks a rule (or the file ends inside it)
  kFull,       // the symbols would not fit
  kRejected,   // a tried start that is no block start
  kNoStart,    // no block start found
};

struct DecodedStretch {
  uint64_t start_bit = 0;
  size_t size = 0;  // symbols
  std::vector<MemberMark> marks;
  StretchEnd end = StretchEnd::kNoStart;
  uint64_t end_bit = 0;  // a boundary's
  uint64_t end_offset = 0;
  uint64_t compressed_bits() const { return end_bit > start_bit ? end_bit - start_bit : 0; }
};

// Symbols a stretch's buffer holds past its capacity, so that copies may
// run over their end.
constexpr size_t kStretchSlack = 320;

class StretchDecoder {
 public:
  // The stretch from `start_bit`, a block start, up to the first dynamic
  // block at or past `stop_bit`, into out[kDeflateWindow, kDeflateWindow +
  // capacity), after the window's markers (out[i] = 256 + i, left to the
  // caller; the buffer holds kStretchSlack more). With `member_start` the stretch
  // begins a member: nothing comes before it. Decoding goes on over member
  // ends into the next members.
  StretchEnd decode(DeflateInput& in, uint64_t start_bit, bool member_start, uint64_t stop_bit,
                    uint16_t* out, size_t capacity, DecodedStretch& result);

  // Searches [from_bit, to_bit) for the first place where a dynamic block
  // starts and decodes on (as decode()) from there; a place whose first
  // block or the next block's header breaks a rule is passed over.
  StretchEnd findAndDecode(DeflateInput& in, uint64_t from_bit, uint64_t to_bit, uint64_t stop_bit,
                           uint16_t* out, size_t capacity, DecodedStretch& result);

 private:
  StretchEnd run(DeflateInput& in, uint64_t start_bit, bool member_start, uint64_t stop_bit,
                 uint16_t* out, size_t capacity, bool trial, DecodedStretch& result);
  bool readDynamicHeader(DeflateInput& in, uint64_t& bit);
  enum class BlockEnd { kEnd, kFault, kFull };
  BlockEnd decodeCodes(DeflateInput& in, uint64_t& bit, uint16_t* out, size_t& pos, size_t limit,
                       size_t history_base);

  deflate_code::LiteralTable literals_;
  deflate_code::DistanceTable distances_;
  deflate_code::CodeLengthTable code_lengths_;
  const deflate_code::LiteralTable* literal_table_ = nullptr;
  const deflate_code::DistanceTable* distance_table_ = nullptr;
};

// The file offset where the deflate data of the gzip member whose header
// starts at `offset` begins; 0 when no header this reader takes starts
// there (one with a header checksum is left to the sequential reader).
uint64_t GzipDataOffset(DeflateInput& in, uint64_t offset);

// True when the bits at `bit` may begin a dynamic block: its type, its
// counts and a complete code-length code (all that zlib asks of them).
bool MayStartDynamicBlock(const DeflateInput& in, uint64_t bit);
