#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// A sampled hash value and how often it was seen, as files hold them: packed
// to 12 bytes.
struct __attribute__((packed, aligned(4))) SampleEntry {
  uint64_t value;
  uint32_t count;
};
static_assert(sizeof(SampleEntry) == 12, "entries are written to files as they lie");

constexpr uint32_t kSampleCountMax = UINT32_MAX;

// One cache line of the table. A line is narrow while its counts fit a byte:
// seven values with their counts, so that a value is found or added with the
// one line its home names fetched, and lines seldom fill (a value that finds
// its home line full goes on to the next). A count past a byte's makes its
// line wide: five values with counts of 32 bits, in the room of the last
// two values and the byte counts, the values beyond five going on to later
// lines. A count of 0 marks a free slot: fresh zero pages are then an empty
// table of narrow lines.
struct alignas(64) SampleLine {
  static constexpr unsigned kSlots = 7;      // a narrow line's
  static constexpr unsigned kWideSlots = 5;  // a wide line's: the fewest a line holds
  static constexpr uint32_t kNarrowCountMax = UINT8_MAX;
  static constexpr uint8_t kWide = 0x80;
  static constexpr uint8_t kPassedMax = 0x7F;
  static constexpr size_t kWideCountsAt = kWideSlots * sizeof(uint64_t);

  uint64_t values[kSlots];
  uint8_t counts[kSlots];
  // kWide, and the values that found this line full and went on to a later
  // one (stops at kPassedMax, which then stays): a lookup that misses here
  // goes on only while they are not 0.
  uint8_t state;

  bool wide() const { return (state & kWide) != 0; }
  unsigned passedOn() const { return state & kPassedMax; }
  uint32_t wideCount(unsigned j) const {
    uint32_t count;
    std::memcpy(&count, reinterpret_cast<const char*>(this) + kWideCountsAt + j * 4, 4);
    return count;
  }
  void setWideCount(unsigned j, uint32_t count) {
    std::memcpy(reinterpret_cast<char*>(this) + kWideCountsAt + j * 4, &count, 4);
  }
  // The count of slot j whatever the line's kind, 0 for a free slot.
  uint32_t count(unsigned j) const {
    if (wide()) return j < kWideSlots ? wideCount(j) : 0;
    return counts[j];
  }
};
static_assert(sizeof(SampleLine) == 64, "one line per cache line");
static_assert(offsetof(SampleLine, counts) == SampleLine::kSlots * sizeof(uint64_t),
              "the byte counts follow the values");

// Frees a table from calloc, or unmaps one with a mapping of its own.
struct SampleTableRelease {
  size_t mapped_bytes = 0;  // 0: from calloc
  void operator()(SampleLine* p) const;
};

// How many halvings a value survives: its count of leading zero bits, 64
// for the value 0 (v <= UINT64_MAX >> h exactly when SampleLevel(v) >= h).
inline unsigned SampleLevel(uint64_t value) {
  return value == 0 ? 64 : static_cast<unsigned>(__builtin_clzll(value));
}

// The largest value a sample halved `halvings` times holds: 2^(64 -
// halvings) - 1, 0 after 64 halvings.
inline uint64_t SampleLimitAfter(unsigned halvings) {
  return halvings >= 64 ? 0 : UINT64_MAX >> halvings;
}

// A hash table of distinct values with counts, in lines of five to seven
// slots: a value's home line, then the lines after it (linear probing by
// line). A line that a value passed on from counts it, so that a lookup
// stops at the first line that no value passed, and a value dropped frees
// its slot without moving any other: dropping the values above a threshold
// is one pass over the lines, each line on its own.
//
// It never grows: its owner keeps it below its slot count (five a line, the
// fewest a line holds) by dropping values (dropAbove). A large table is cut
// into segments, each value's probe staying within the segment its hash
// picks, so that threads may fill different segments at once
// (addOnceEachInSegment).
class SampleSlots {
 public:
  // Tables of this many slots or more have 2^kSegmentBits segments.
  static constexpr uint64_t kSegmentedFrom = uint64_t{1} << 16;
  static constexpr unsigned kSegmentBits = 6;

  // A table of at least `slots` slots; a segmented one keeps to the memory
  // of `slots` packed entries instead, which holds 15/16 of that many slots
  // (its lines rounded down to a multiple of the segment count). Throws
  // std::bad_alloc when the memory cannot be had.
  explicit SampleSlots(uint64_t slots);
  // The bytes of the table SampleSlots(slots) makes.
  static uint64_t bytesFor(uint64_t slots);

  // The values the table holds at least (every line wide).
  uint64_t slots() const { return lines_ * SampleLine::kWideSlots; }
  uint64_t size() const { return size_; }

  unsigned segments() const { return 1u << segment_bits_; }
  unsigned segmentOf(uint64_t value) const {
    return segment_bits_ ? static_cast<unsigned>(mix(value) >> (64 - segment_bits_)) : 0;
  }
  // Values in a segment, and the values it has room for at least.
  uint64_t segmentSize(unsigned segment) const { return segment_sizes_[segment]; }
  uint64_t segmentRoom(unsigned segment) const {
    return segment_lines_ * SampleLine::kWideSlots - segment_sizes_[segment];
  }
  // size() from the segments' own counts, after they were filled apart.
  void recount();

  // The line a value's probe starts from.
  uint64_t homeOf(uint64_t value) const { return home(value); }
  // Fetches a home line. Only the lookups that go on past it (a few in a
  // hundred) wait for the next: fetching it for every value would double
  // the misses in flight, which the memory serves only so many of at once.
  void prefetchSlot(uint64_t line) const { __builtin_prefetch(&table_[line], 1); }
  // How many values ahead a batch's lines are fetched: enough for the misses
  // of a table far larger than the caches to overlap.
  static constexpr size_t kFetchAhead = 48;

  // A batch of one segment's values seen once each, with their homeOf: those
  // at or below `limit` are added, each new one tallied in
  // new_at_level[SampleLevel(value)]. The lines are fetched a few values
  // ahead (kFetchAhead), reading `homes` on past n up to `readable`. The thread must hold
  // the segment alone; size() is then stale until recount(). The segment
  // must have room for every value.
  void addOnceEachInSegment(unsigned segment, const uint64_t* values, const uint64_t* homes,
                            size_t n, size_t readable, uint64_t limit, uint64_t* new_at_level);

  // Adds `count` (at least 1) to the value's count, which stops at
  // kSampleCountMax; a new value takes a slot. True when the value was new.
  // The value's segment must have a free slot.
  bool add(uint64_t value, uint64_t count);

  // Lets the system back a table with a mapping of its own by 2 MiB pages: for
  // a run's table, which values spread over evenly, so that it takes a few
  // dozen page faults instead of thousands and its random accesses miss the
  // TLB far less. Not for a loaded table, most of whose pages stay untouched.
  void mapOnHugePages();

  void prefetch(uint64_t value) const { prefetchSlot(home(value)); }

  // Drops every value above `limit`; the others stay findable.
  void dropAbove(uint64_t limit);
  // The same in one segment, touching nothing of the table outside it
  // (size() is then stale until recount()).
  void dropAboveInSegment(unsigned segment, uint64_t limit) { dropAboveIn(segment, limit); }

  // Every entry, line after line: the quickest way through. Share `share`
  // of `shares` takes its part of the lines, so that threads may each take
  // one.
  template <typename F>
  void forEachAsStored(F&& f, unsigned share = 0, unsigned shares = 1) const {
    const uint64_t from = ShareStart(lines_, share, shares);
    const uint64_t to = ShareStart(lines_, share + 1, shares);
    for (uint64_t at = from; at < to; ++at) forEachIn(table_[at], f);
  }

  // Every entry, the segments taken in turn line by line: values added to
  // another table in this order fill its segments evenly, as a stream of hash
  // values does (segment by segment, one segment would fill long before the table).
  template <typename F>
  void forEach(F&& f) const {
    for (uint64_t i = 0; i < segment_lines_; ++i)
      for (uint64_t at = i; at < lines_; at += segment_lines_) forEachIn(table_[at], f);
  }

 private:
  // The home line: the value's bits mixed by an odd multiplier, then scaled
  // to the line count. Sampled values share their zero top bits, so the top
  // bits alone would crowd them into the table's first lines.
  // A segmented table takes the segment from the top bits of the mixed value
  // and the line within it from the rest.
  static uint64_t mix(uint64_t value) { return value * 0x9E3779B97F4A7C15ULL; }
  uint64_t home(uint64_t value) const {
    const uint64_t mixed = mix(value) << segment_bits_;
    return segmentOf(value) * segment_lines_ +
           static_cast<uint64_t>((static_cast<unsigned __int128>(mixed) * segment_lines_) >> 64);
  }
  uint64_t nextLine(uint64_t line, uint64_t first, uint64_t end) const {
    return line + 1 == end ? first : line + 1;
  }
  // Adds `count` to the value whose probe starts at `home` in the segment
  // [first, end) of lines, or takes it in; true when it was new. The
  // segment's size is left to the caller.
  bool findOrPlace(uint64_t first, uint64_t end, uint64_t home, uint64_t value, uint32_t count);
  // Takes a new value into the first line from `from` on with a free slot.
  void placeNew(uint64_t first, uint64_t end, uint64_t from, uint64_t value, uint32_t count);
  // Adds `count` to the value in slot `slot` of `line`, which widens when the
  // count outgrows a byte.
  void addTo(uint64_t first, uint64_t end, uint64_t line, unsigned slot, uint64_t count);
  // Makes a narrow line wide, keeping the value of slot `keep` in it, in
  // slot 0, and sending the values beyond five on to later lines.
  void widen(uint64_t first, uint64_t end, uint64_t line, unsigned keep);
  // Undoes what a value that lay at `line`, away from its home, left on the
  // lines it passed.
  void unpass(uint64_t first, uint64_t end, uint64_t value, uint64_t line);
  void dropAboveIn(unsigned segment, uint64_t limit);

  template <typename F>
  static void forEachIn(const SampleLine& line, F& f) {
    if (line.wide()) {
      for (unsigned j = 0; j < SampleLine::kWideSlots; ++j)
        if (const uint32_t count = line.wideCount(j)) f(SampleEntry{line.values[j], count});
      return;
    }
    for (unsigned j = 0; j < SampleLine::kSlots; ++j)
      if (line.counts[j] != 0) f(SampleEntry{line.values[j], line.counts[j]});
  }

  static uint64_t ShareStart(uint64_t lines, unsigned share, unsigned shares) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(lines) * share / shares);
  }

  using Table = std::unique_ptr<SampleLine[], SampleTableRelease>;
  Table table_;
  uint64_t lines_ = 0;
  uint64_t size_ = 0;
  unsigned segment_bits_ = 0;
  uint64_t segment_lines_ = 0;
  std::vector<uint64_t> segment_sizes_;
};
