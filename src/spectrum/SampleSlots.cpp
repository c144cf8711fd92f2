#include "spectrum/SampleSlots.h"

#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Tables from this size on get an anonymous mapping of their own: memory is
// then spent only where values land, and a table never comes from a heap
// block that calloc would have to clear first.
constexpr size_t kMappedFromBytes = size_t{2} << 20;

// A mapping of `bytes` that starts on a 2 MiB boundary, so that every part
// of it can be a huge page (mapOnHugePages): more is mapped, and the parts
// before and after the aligned stretch given back.
SampleLine* MapAligned(size_t bytes) {
  constexpr size_t kHugePage = size_t{2} << 20;
  const size_t mapped = bytes + kHugePage;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  const uintptr_t tail = aligned + bytes;
  const size_t after = start + mapped - tail;
  if (after > 0) ::munmap(reinterpret_cast<void*>(tail), after);
  return reinterpret_cast<SampleLine*>(aligned);
}

unsigned SegmentBitsFor(uint64_t slots) {
  return slots >= SampleSlots::kSegmentedFrom ? SampleSlots::kSegmentBits : 0;
}

// A small table has at least `slots` slots. A large one, which has a budget,
// as many lines as the bytes of `slots` packed entries hold: at least 15/16
// of `slots` (a line holds 5 slots or more in the room of 5 1/3 entries).
uint64_t LinesFor(uint64_t slots) {
  const unsigned bits = SegmentBitsFor(slots);
  if (bits == 0) return (slots + SampleLine::kWideSlots - 1) / SampleLine::kWideSlots;
  return (slots / 16 * 3 + slots % 16 * 3 / 16) >> bits << bits;
}

constexpr unsigned kNarrowMask = (1u << SampleLine::kSlots) - 1;

// The bits set in each mask of a line's slots: without a popcount
// instruction in the baseline, __builtin_popcount is a call.
constexpr std::array<uint8_t, kNarrowMask + 1> kBitsSet = [] {
  std::array<uint8_t, kNarrowMask + 1> bits{};
  for (unsigned m = 1; m <= kNarrowMask; ++m)
    bits[m] = static_cast<uint8_t>(bits[m >> 1] + (m & 1));
  return bits;
}();
constexpr unsigned kWideMask = (1u << SampleLine::kWideSlots) - 1;

// Bit j: slot j of a narrow line is free.
inline unsigned FreeInNarrow(const SampleLine& line) {
#ifdef __SSE2__
  // The seven counts and the state byte, whose bit is masked off.
  const __m128i counts = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line.counts));
  const __m128i zero = _mm_cmpeq_epi8(counts, _mm_setzero_si128());
  return static_cast<unsigned>(_mm_movemask_epi8(zero)) & kNarrowMask;
#else
  unsigned free = 0;
  for (unsigned j = 0; j < SampleLine::kSlots; ++j)
    free |= static_cast<unsigned>(line.counts[j] == 0) << j;
  return free;
#endif
}

// Bit j: slot j of a narrow line holds `value`; `free` is FreeInNarrow.
inline unsigned MatchInNarrow(const SampleLine& line, uint64_t value, unsigned free) {
#ifdef __SSE2__
  // Two values to a vector: their halves compared at once, then each
  // value's two halves joined.
  const __m128i key = _mm_set1_epi64x(static_cast<long long>(value));
  const __m128i* at = reinterpret_cast<const __m128i*>(line.values);
  unsigned same = 0;
  for (unsigned pair = 0; pair < 4; ++pair) {
    const __m128i held = pair < 3 ? _mm_load_si128(at + pair) : _mm_loadl_epi64(at + pair);
    __m128i halves = _mm_cmpeq_epi32(held, key);
    halves = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
    same |= static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(halves))) << (2 * pair);
  }
  return same & ~free & kNarrowMask;
#else
  unsigned match = 0;
  for (unsigned j = 0; j < SampleLine::kSlots; ++j)
    match |= static_cast<unsigned>(line.values[j] == value) << j;
  return match & ~free;
#endif
}

// Bit j: slot j is free, whatever the line's kind.
inline unsigned FreeIn(const SampleLine& line) {
  if (!line.wide()) return FreeInNarrow(line);
  unsigned free = 0;
  for (unsigned j = 0; j < SampleLine::kWideSlots; ++j)
    free |= static_cast<unsigned>(line.wideCount(j) == 0) << j;
  return free;
}

// Bit j: slot j holds a value.
inline unsigned HeldIn(const SampleLine& line) {
  return ~FreeIn(line) & (line.wide() ? kWideMask : kNarrowMask);
}

// Bit j: slot j holds `value`, whatever the line's kind.
inline unsigned MatchIn(const SampleLine& line, uint64_t value) {
  if (!line.wide()) return MatchInNarrow(line, value, FreeInNarrow(line));
  unsigned match = 0;
  for (unsigned j = 0; j < SampleLine::kWideSlots; ++j)
    match |= static_cast<unsigned>(line.values[j] == value) << j;
  return match & HeldIn(line);
}

// Bit j: slot j holds a value above `limit`; `held` is HeldIn.
inline unsigned AboveIn(const SampleLine& line, uint64_t limit, unsigned held) {
  unsigned above = 0;
  for (unsigned j = 0; j < SampleLine::kSlots; ++j)
    above |= static_cast<unsigned>(line.values[j] > limit) << j;
  return above & held;
}

inline void ClearSlot(SampleLine& line, unsigned j) {
  if (line.wide())
    line.setWideCount(j, 0);
  else
    line.counts[j] = 0;
}

inline void PassOn(SampleLine& line) {
  line.state += line.passedOn() != SampleLine::kPassedMax;
}

// A wide line whose counts all fit a byte again becomes narrow, with room
// for two more values.
void NarrowIfLight(SampleLine& line) {
  uint32_t counts[SampleLine::kWideSlots];
  for (unsigned j = 0; j < SampleLine::kWideSlots; ++j) {
    counts[j] = line.wideCount(j);
    if (counts[j] > SampleLine::kNarrowCountMax) return;
  }
  for (unsigned j = 0; j < SampleLine::kWideSlots; ++j)
    line.counts[j] = static_cast<uint8_t>(counts[j]);
  for (unsigned j = SampleLine::kWideSlots; j < SampleLine::kSlots; ++j) line.counts[j] = 0;
  line.state = static_cast<uint8_t>(line.passedOn());
}

inline uint32_t CappedSum(uint32_t count, uint64_t more) {
  const uint64_t sum = uint64_t{count} + more;
  return sum < kSampleCountMax ? static_cast<uint32_t>(sum) : kSampleCountMax;
}

}  // namespace

void SampleTableRelease::operator()(SampleLine* p) const {
  if (mapped_bytes > 0)
    ::munmap(p, mapped_bytes);
  else
    std::free(p);
}

uint64_t SampleSlots::bytesFor(uint64_t slots) {
  return LinesFor(slots) * sizeof(SampleLine);
}

SampleSlots::SampleSlots(uint64_t slots) {
  if (slots == 0 || slots > SIZE_MAX / sizeof(SampleLine)) throw std::bad_alloc();
  segment_bits_ = SegmentBitsFor(slots);
  lines_ = LinesFor(slots);
  segment_lines_ = lines_ >> segment_bits_;
  segment_sizes_.assign(segments(), 0);
  const size_t bytes = lines_ * sizeof(SampleLine);
  if (bytes < kMappedFromBytes) {
    void* p = std::aligned_alloc(alignof(SampleLine), bytes);
    if (!p) throw std::bad_alloc();
    std::fill_n(static_cast<char*>(p), bytes, 0);
    table_ = Table(static_cast<SampleLine*>(p), SampleTableRelease{0});
    return;
  }
  table_ = Table(MapAligned(bytes), SampleTableRelease{bytes});
}

void SampleSlots::mapOnHugePages() {
  const size_t bytes = table_.get_deleter().mapped_bytes;
  if (bytes > 0) ::madvise(table_.get(), bytes, MADV_HUGEPAGE);
}

bool SampleSlots::add(uint64_t value, uint64_t count) {
  const unsigned segment = segmentOf(value);
  const uint64_t first = segment * segment_lines_;
  const uint32_t capped = count < kSampleCountMax ? static_cast<uint32_t>(count) : kSampleCountMax;
  const bool added = findOrPlace(first, first + segment_lines_, home(value), value, capped);
  segment_sizes_[segment] += added;
  size_ += added;
  return added;
}

void SampleSlots::recount() {
  size_ = 0;
  for (uint64_t s : segment_sizes_) size_ += s;
}

bool SampleSlots::findOrPlace(uint64_t first, uint64_t end, uint64_t home, uint64_t value,
                              uint32_t count) {
  uint64_t line = home;
  for (uint64_t looked = 1;; ++looked) {
    const SampleLine& at = table_[line];
    const unsigned match = MatchIn(at, value);
    if (match != 0) {
      addTo(first, end, line, static_cast<unsigned>(__builtin_ctz(match)), count);
      return false;
    }
    if (at.passedOn() == 0 || looked == segment_lines_) break;
    line = nextLine(line, first, end);
  }
  placeNew(first, end, home, value, count);
  return true;
}

void SampleSlots::placeNew(uint64_t first, uint64_t end, uint64_t from, uint64_t value,
                           uint32_t count) {
  for (uint64_t line = from;; line = nextLine(line, first, end)) {
    SampleLine& at = table_[line];
    const unsigned free = FreeIn(at);
    if (free == 0) {
      PassOn(at);
      continue;
    }
    unsigned j = static_cast<unsigned>(__builtin_ctz(free));
    at.values[j] = value;
    if (at.wide()) {
      at.setWideCount(j, count);
    } else if (count <= SampleLine::kNarrowCountMax) {
      at.counts[j] = static_cast<uint8_t>(count);
    } else {
      at.counts[j] = 1;
      widen(first, end, line, j);
      at.setWideCount(0, count);
    }
    return;
  }
}

void SampleSlots::addTo(uint64_t first, uint64_t end, uint64_t line, unsigned slot,
                        uint64_t count) {
  SampleLine& at = table_[line];
  if (!at.wide()) {
    const uint64_t sum = at.counts[slot] + count;
    if (sum <= SampleLine::kNarrowCountMax) {
      at.counts[slot] = static_cast<uint8_t>(sum);
      return;
    }
    widen(first, end, line, slot);
    slot = 0;
  }
  at.setWideCount(slot, CappedSum(at.wideCount(slot), count));
}

void SampleSlots::widen(uint64_t first, uint64_t end, uint64_t line, unsigned keep) {
  SampleLine& at = table_[line];
  // The entries read out first: the wide counts lie where the last values
  // and the byte counts were.
  uint64_t values[SampleLine::kSlots];
  uint32_t counts[SampleLine::kSlots];
  unsigned n = 0;
  values[n] = at.values[keep];
  counts[n++] = at.counts[keep];
  for (unsigned j = 0; j < SampleLine::kSlots; ++j) {
    if (j == keep || at.counts[j] == 0) continue;
    values[n] = at.values[j];
    counts[n++] = at.counts[j];
  }
  at.state = static_cast<uint8_t>(SampleLine::kWide | at.passedOn());
  const unsigned stay = std::min(n, SampleLine::kWideSlots);
  for (unsigned j = 0; j < SampleLine::kWideSlots; ++j) {
    at.values[j] = j < stay ? values[j] : 0;
    at.setWideCount(j, j < stay ? counts[j] : 0);
  }
  // The line is full now: the others pass it on.
  for (unsigned e = stay; e < n; ++e) {
    PassOn(at);
    placeNew(first, end, nextLine(line, first, end), values[e], counts[e]);
  }
}

void SampleSlots::unpass(uint64_t first, uint64_t end, uint64_t value, uint64_t line) {
  for (uint64_t at = home(value); at != line; at = nextLine(at, first, end)) {
    uint8_t& state = table_[at].state;
    state -= (state & SampleLine::kPassedMax) != SampleLine::kPassedMax;
  }
}

void SampleSlots::addOnceEachInSegment(unsigned segment, const uint64_t* values,
                                       const uint64_t* homes, size_t n, size_t readable,
                                       uint64_t limit, uint64_t* new_at_level) {
  const uint64_t first = segment * segment_lines_;
  const uint64_t end = first + segment_lines_;
  uint64_t added = 0;
  for (size_t j = 0; j < n; ++j) {
    if (j + kFetchAhead < readable) prefetchSlot(homes[j + kFetchAhead]);
    const uint64_t value = values[j];
    if (value > limit) continue;
    SampleLine& at = table_[homes[j]];
    const unsigned free = FreeInNarrow(at);
    const unsigned match = MatchInNarrow(at, value, free);
    // Most values are settled by their narrow home line alone: found there,
    // or absent and given a free slot there when no value went on past it.
    // Which of the two it is follows no pattern, so it is not branched on.
    const unsigned fresh = match == 0;
    // A full line gives slot kSlots, whose count byte is the state byte: read,
    // then left unused.
    const unsigned slot =
        static_cast<unsigned>(__builtin_ctz((fresh ? free : match) | 1u << SampleLine::kSlots));
    const unsigned held =
        reinterpret_cast<const unsigned char*>(&at)[offsetof(SampleLine, counts) + slot];
    const unsigned state = at.state;
    const bool elsewhere = (state & SampleLine::kWide) | (fresh & ((state != 0) | (free == 0))) |
                           (!fresh & (held == SampleLine::kNarrowCountMax));
    if (__builtin_expect(!elsewhere, 1)) {
      at.values[slot] = value;
      at.counts[slot] = static_cast<uint8_t>(held + 1);
      added += fresh;
      new_at_level[SampleLevel(value)] += fresh;
      continue;
    }
    if (!findOrPlace(first, end, homes[j], value, 1)) continue;
    ++added;
    ++new_at_level[SampleLevel(value)];
  }
  segment_sizes_[segment] += added;
}

void SampleSlots::dropAbove(uint64_t limit) {
  // An empty table is left unread: a loaded sample gets its threshold before
  // its values, and a table is mostly pages never touched.
  if (size_ == 0) return;
  for (unsigned s = 0; s < segments(); ++s) dropAboveIn(s, limit);
  recount();
}

void SampleSlots::dropAboveIn(unsigned segment, uint64_t limit) {
  if (segment_sizes_[segment] == 0) return;
  // Each line on its own: a dropped value frees its slot, and one that lay
  // away from home takes itself off the lines it passed. A kept value away
  // from home is placed again, nearer home where a slot came free: else the
  // lines it passed would send lookups on for good. Only a line whose
  // previous line was passed holds values away from home.
  const uint64_t first = segment * segment_lines_;
  const uint64_t end = first + segment_lines_;
  uint64_t dropped = 0;
  for (uint64_t line = first; line < end; ++line) {
    SampleLine& at = table_[line];
    const unsigned held = HeldIn(at);
    if (held == 0) continue;
    const unsigned above = AboveIn(at, limit, held);
    if (at.wide()) {
      for (unsigned j = 0; j < SampleLine::kWideSlots; ++j)
        if (above >> j & 1u) at.setWideCount(j, 0);
      NarrowIfLight(at);
    } else {
      for (unsigned j = 0; j < SampleLine::kSlots; ++j)
        at.counts[j] &= static_cast<uint8_t>((above >> j & 1u) - 1u);
    }
    dropped += kBitsSet[above];
    if (table_[line == first ? end - 1 : line - 1].passedOn() == 0) continue;
    // The kept values away from home are taken out before any is placed
    // again: placing one may widen this line, which moves its values.
    uint64_t moving_values[SampleLine::kSlots];
    uint32_t moving_counts[SampleLine::kSlots];
    unsigned moving = 0;
    for (unsigned j = 0; j < SampleLine::kSlots; ++j) {
      if ((held >> j & 1u) == 0) continue;
      const uint64_t value = at.values[j];
      if (home(value) == line) continue;
      unpass(first, end, value, line);
      if (above >> j & 1u) continue;
      moving_values[moving] = value;
      moving_counts[moving++] = at.count(j);
      ClearSlot(at, j);
    }
    for (unsigned m = 0; m < moving; ++m)
      placeNew(first, end, home(moving_values[m]), moving_values[m], moving_counts[m]);
  }
  segment_sizes_[segment] -= dropped;
}
