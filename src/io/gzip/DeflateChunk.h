#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/gzip/DecodedStretch.h"
#include "io/gzip/DeflateCodes.h"
#include "io/gzip/DeflateInput.h"
#include "io/gzip/IsalStretchTail.h"

// A stretch of a deflate stream (gzip members one after the other) decoded
// from a block start without the 32 KiB before it: every byte it copies from
// that unknown window is kept as a marker naming its place there, so the
// stretch is decoded as 16-bit symbols (a byte: below 256; a marker: 256 +
// its place, 0 the oldest byte of the window) and its bytes are known once
// the window is (MarkerWindow.h). From a block boundary where the window is
// known (the chain of stretches has reached this one and found it to begin
// where it was found to, or a member begins there), the rest is decoded by
// ISA-L as bytes (IsalStretchTail.h).
//
// A stretch ends at the first block boundary at or past its stop bit where
// a block with its own codes (a dynamic block) begins: the same place where
// a search for block starts from there finds the first one, so that a
// stretch that ends where the next one was found to begin proves that start.

// Symbols a stretch's buffer holds past its capacity, so that copies may
// run over their end.
constexpr size_t kStretchSlack = 320;

class StretchDecoder {
 public:
  // The stretch from `start_bit`, a block start, up to the first dynamic
  // block at or past `stop_bit`, into out[kDeflateWindow, kDeflateWindow +
  // capacity), after the window's markers (out[i] = 256 + i, left to the
  // caller; the buffer holds kStretchSlack more); its bytes part, if any,
  // follows its symbols in the same buffer, as bytes. With `member_start`
  // the stretch begins a member: nothing comes before it. Decoding goes on
  // over member ends into the next members. With `news`, the window is
  // looked for at every block boundary, and a start a trial confirms told.
  // Without `news`, with `strict`, the whole stretch is symbols (decoded
  // under zlib's rules alone).
  StretchEnd decode(DeflateInput& in, uint64_t start_bit, bool member_start, uint64_t stop_bit,
                    uint16_t* out, size_t capacity, DecodedStretch& result,
                    StretchNews* news = nullptr, bool strict = false);

  // Searches [from_bit, to_bit) for the first place where a dynamic block
  // starts and decodes on (as decode()) from there; a place whose first
  // block or the next block's header breaks a rule is passed over.
  StretchEnd findAndDecode(DeflateInput& in, uint64_t from_bit, uint64_t to_bit, uint64_t stop_bit,
                           uint16_t* out, size_t capacity, DecodedStretch& result,
                           StretchNews* news = nullptr);

 private:
  StretchEnd run(DeflateInput& in, uint64_t start_bit, bool member_start, uint64_t stop_bit,
                 uint16_t* out, size_t capacity, bool trial, bool strict, StretchNews* news,
                 DecodedStretch& result);
  bool readDynamicHeader(DeflateInput& in, uint64_t& bit);
  enum class BlockEnd { kEnd, kFault, kFull };
  BlockEnd decodeCodes(DeflateInput& in, uint64_t& bit, uint16_t* out, size_t& pos, size_t limit,
                       size_t history_base);
  // The member's text before out[pos] (up to 32 KiB) into dict_, when it is
  // known: from `window` and the symbols, or the member began at
  // history_base. Returns its size, or -1.
  long knownText(const uint16_t* out, size_t pos, size_t history_base, const DeflateWindow* window);

  deflate_code::LiteralTable literals_;
  deflate_code::DistanceTable distances_;
  deflate_code::CodeLengthTable code_lengths_;
  const deflate_code::LiteralTable* literal_table_ = nullptr;
  const deflate_code::DistanceTable* distance_table_ = nullptr;
  IsalStretchTail tail_;
  uint8_t dict_[kDeflateWindow];
};

// True when the bits at `bit` may begin a dynamic block: its type, its
// counts and a complete code-length code (all that zlib asks of them).
bool MayStartDynamicBlock(const DeflateInput& in, uint64_t bit);
