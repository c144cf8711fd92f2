#include "spectrum/SampleSlots.h"

#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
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
// as many lines as the bytes of `slots` packed entries hold: 15/16 of
// `slots` (a line holds 5 slots in the room of 5 1/3 entries).
uint64_t LinesFor(uint64_t slots) {
  const unsigned bits = SegmentBitsFor(slots);
  if (bits == 0) return (slots + SampleLine::kSlots - 1) / SampleLine::kSlots;
  return (slots / 16 * 3 + slots % 16 * 3 / 16) >> bits << bits;
}

// Bit j: slot j is free.
inline unsigned FreeIn(const SampleLine& line) {
#ifdef __SSE2__
  const __m128i counts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.counts));
  const __m128i zero = _mm_cmpeq_epi32(counts, _mm_setzero_si128());
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(zero))) |
         static_cast<unsigned>(line.counts[4] == 0) << 4;
#else
  unsigned free = 0;
  for (unsigned j = 0; j < SampleLine::kSlots; ++j)
    free |= static_cast<unsigned>(line.counts[j] == 0) << j;
  return free;
#endif
}

// Bit j: slot j holds `value`.
inline unsigned MatchIn(const SampleLine& line, uint64_t value) {
#ifdef __SSE2__
  // Two values to a vector: their halves compared at once, then each
  // value's two halves joined.
  const __m128i key = _mm_set1_epi64x(static_cast<long long>(value));
  const __m128i* at = reinterpret_cast<const __m128i*>(line.values);
  __m128i low = _mm_cmpeq_epi32(_mm_load_si128(at), key);
  __m128i mid = _mm_cmpeq_epi32(_mm_load_si128(at + 1), key);
  __m128i high = _mm_cmpeq_epi32(_mm_loadl_epi64(at + 2), key);
  low = _mm_and_si128(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(2, 3, 0, 1)));
  mid = _mm_and_si128(mid, _mm_shuffle_epi32(mid, _MM_SHUFFLE(2, 3, 0, 1)));
  high = _mm_and_si128(high, _mm_shuffle_epi32(high, _MM_SHUFFLE(2, 3, 0, 1)));
  const unsigned same = static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(low))) |
                        static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(mid))) << 2 |
                        (static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(high))) & 1u) << 4;
  return same & ~FreeIn(line);
#else
  unsigned match = 0;
  for (unsigned j = 0; j < SampleLine::kSlots; ++j)
    match |= static_cast<unsigned>((line.values[j] == value) & (line.counts[j] != 0)) << j;
  return match;
#endif
}

// Bit j: slot j holds a value above `limit`.
inline unsigned AboveIn(const SampleLine& line, uint64_t limit) {
  unsigned above = 0;
  for (unsigned j = 0; j < SampleLine::kSlots; ++j)
    above |= static_cast<unsigned>((line.values[j] > limit) & (line.counts[j] != 0)) << j;
  return above;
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
    SampleLine& at = table_[line];
    const unsigned match = MatchIn(at, value);
    if (match != 0) {
      uint32_t& held = at.counts[__builtin_ctz(match)];
      held = CappedSum(held, count);
      return false;
    }
    if (at.passed_on == 0 || looked == segment_lines_) break;
    line = nextLine(line, first, end);
  }
  placeNew(first, end, home, value, count);
  return true;
}

void SampleSlots::placeNew(uint64_t first, uint64_t end, uint64_t home, uint64_t value,
                           uint32_t count) {
  for (uint64_t line = home;; line = nextLine(line, first, end)) {
    SampleLine& at = table_[line];
    const unsigned free = FreeIn(at);
    if (free != 0) {
      const unsigned j = static_cast<unsigned>(__builtin_ctz(free));
      at.values[j] = value;
      at.counts[j] = count;
      if (line != home) at.away |= static_cast<uint8_t>(1u << j);
      return;
    }
    at.passed_on += at.passed_on != SampleLine::kPassedMax;
  }
}

void SampleSlots::unpass(uint64_t first, uint64_t end, uint64_t value, uint64_t line) {
  for (uint64_t at = home(value); at != line; at = nextLine(at, first, end)) {
    uint8_t& passed = table_[at].passed_on;
    passed -= passed != SampleLine::kPassedMax;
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
    const unsigned match = MatchIn(at, value);
    if (match != 0) {
      uint32_t& held = at.counts[__builtin_ctz(match)];
      held += held != kSampleCountMax;
      continue;
    }
    // Absent unless it went on past its home line.
    if (at.passed_on == 0)
      placeNew(first, end, homes[j], value, 1);
    else if (!findOrPlace(first, end, homes[j], value, 1))
      continue;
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
  // lines it passed would send lookups on for good.
  const uint64_t first = segment * segment_lines_;
  const uint64_t end = first + segment_lines_;
  uint64_t dropped = 0;
  for (uint64_t line = first; line < end; ++line) {
    SampleLine& at = table_[line];
    const unsigned above = AboveIn(at, limit);
    if (above != 0) {
      for (unsigned j = 0; j < SampleLine::kSlots; ++j) at.counts[j] &= (above >> j & 1u) - 1u;
      dropped += static_cast<unsigned>(__builtin_popcount(above));
    }
    if (at.away == 0) continue;
    const unsigned away = at.away;
    at.away = 0;
    for (unsigned j = 0; j < SampleLine::kSlots; ++j) {
      if ((away >> j & 1u) == 0) continue;
      const uint64_t value = at.values[j];
      unpass(first, end, value, line);
      if (above >> j & 1u) continue;
      const uint32_t count = at.counts[j];
      at.counts[j] = 0;
      placeNew(first, end, home(value), value, count);
    }
  }
  segment_sizes_[segment] -= dropped;
}
