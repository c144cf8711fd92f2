#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/gzip/DeflateWindow.h"

// What the decoding of a stretch of a deflate stream makes of it
// (DeflateChunk.h), and what it learns from the other stretches while it runs.
//
// A stretch's text is two parts: first its symbols (16 bits each: a byte
// below 256, or 256 + a place in the unknown window before the stretch),
// then, from where the window became known, plain bytes. Positions in the
// stretch count one per byte of text, over both parts.

// Where a member begins or ends within a stretch's text.
struct MemberMark {
  size_t at;        // bytes of the stretch's text before it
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
  kFull,       // the text would not fit
  kRejected,   // a tried start that is no block start
  kNoStart,    // no block start found
};

struct DecodedStretch {
  uint64_t start_bit = 0;
  size_t size = 0;    // its text
  size_t marked = 0;  // of which symbols; the rest are bytes
  bool tail = false;  // a bytes part began (it may be empty)
  std::vector<MemberMark> marks;
  StretchEnd end = StretchEnd::kNoStart;
  uint64_t end_bit = 0;  // a boundary's
  uint64_t end_offset = 0;
  uint64_t compressed_bits() const { return end_bit > start_bit ? end_bit - start_bit : 0; }
  size_t bytes() const { return size - marked; }
};

// Bit positions not known (yet).
constexpr uint64_t kNoBit = UINT64_MAX;

// What a stretch's decoding learns while it runs, from the thread that
// chains the stretches and from the decoding of the next stretch; each
// stretch on its way has one.
struct StretchNews {
  // Where the chain stood when it reached this stretch, and the text
  // before that place (written before `window_bit`): when the stretch was
  // found to begin there, its window is known from then on.
  std::atomic<uint64_t> window_bit{kNoBit};
  const DeflateWindow* window = nullptr;
  // Where this stretch's decoding found it to begin, once a trial has
  // confirmed it (the next stretch before this one reads it).
  std::atomic<uint64_t> start_found{kNoBit};
  // The next stretch's start_found (nullptr: none is on its way yet).
  std::atomic<const std::atomic<uint64_t>*> next_start{nullptr};

  // The window before `start_bit` when it is known; nullptr until then.
  const DeflateWindow* windowBefore(uint64_t start_bit) const {
    return window_bit.load(std::memory_order_acquire) == start_bit ? window : nullptr;
  }
  uint64_t nextStart() const {
    const std::atomic<uint64_t>* next = next_start.load(std::memory_order_acquire);
    return next ? next->load(std::memory_order_acquire) : kNoBit;
  }
};
