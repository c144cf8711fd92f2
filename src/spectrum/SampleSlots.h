#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A sampled hash value and how often it was seen. Packed to 12 bytes, so that
// a default table holds a third more values than with padded entries; x86
// reads the unaligned words at full speed. A count of 0 marks a free slot:
// fresh zero pages are then an empty table.
struct __attribute__((packed, aligned(4))) SampleEntry {
  uint64_t value;
  uint32_t count;
};
static_assert(sizeof(SampleEntry) == 12, "entries are written to files as they lie");

constexpr uint32_t kSampleCountMax = UINT32_MAX;

// Frees a table from calloc, or unmaps one with a mapping of its own.
struct SampleTableRelease {
  size_t mapped_bytes = 0;  // 0: from calloc
  void operator()(SampleEntry* p) const;
};

// How many halvings a value survives: its count of leading zero bits, 64
// for the value 0 (v <= UINT64_MAX >> h exactly when SampleLevel(v) >= h).
inline unsigned SampleLevel(uint64_t value) {
  return value == 0 ? 64 : static_cast<unsigned>(__builtin_clzll(value));
}

// An open-addressing table (linear probing) of distinct values with counts.
// It never grows: its owner keeps it below its slot count by dropping values
// (dropAbove). A large table is cut into segments, each value's probe staying
// within the segment its hash picks, so that threads may fill different
// segments at once (addInSegment).
class SampleSlots {
 public:
  // Tables of this many slots or more have 2^kSegmentBits segments.
  static constexpr uint64_t kSegmentedFrom = uint64_t{1} << 16;
  static constexpr unsigned kSegmentBits = 6;

  // Throws std::bad_alloc when the memory cannot be had. A segmented table
  // rounds its slots down to a multiple of the segment count.
  explicit SampleSlots(uint64_t slots);

  uint64_t slots() const { return slots_; }
  uint64_t size() const { return size_; }

  unsigned segments() const { return 1u << segment_bits_; }
  unsigned segmentOf(uint64_t value) const {
    return segment_bits_ ? static_cast<unsigned>(mix(value) >> (64 - segment_bits_)) : 0;
  }
  // Values in a segment, and free slots it has.
  uint64_t segmentSize(unsigned segment) const { return segment_sizes_[segment]; }
  uint64_t segmentRoom(unsigned segment) const { return segment_slots_ - segment_sizes_[segment]; }
  // size() from the segments' own counts, after they were filled apart.
  void recount();

  // The slot a value's probe starts from.
  uint64_t homeOf(uint64_t value) const { return home(value); }
  void prefetchSlot(uint64_t slot) const { __builtin_prefetch(&table_[slot], 1); }

  // A batch of one segment's values seen once each, with their homeOf: those
  // at or below `limit` are added, each new one tallied in
  // new_at_level[SampleLevel(value)]. The slots are fetched a few values
  // ahead, reading `homes` on past n up to `readable`. The thread must hold
  // the segment alone; size() is then stale until recount(). The segment
  // must have room for every value.
  void addOnceEachInSegment(unsigned segment, const uint64_t* values, const uint64_t* homes,
                            size_t n, size_t readable, uint64_t limit, uint64_t* new_at_level);

  // Adds `count` (at least 1) to the value's count, which stops at
  // kSampleCountMax; a new value takes a slot. True when the value was new.
  // The table must have a free slot.
  bool add(uint64_t value, uint64_t count);

  // Lets the system back a table with a mapping of its own by 2 MiB pages: for
  // a run's table, which values spread over evenly, so that it takes a few
  // dozen page faults instead of thousands and its random accesses miss the
  // TLB far less. Not for a loaded table, most of whose pages stay untouched.
  void mapOnHugePages();

  void prefetch(uint64_t value) const { __builtin_prefetch(&table_[home(value)], 1); }

  // Drops every value above `limit`; the others stay findable. In place: the
  // table's memory is the whole budget of a pair.
  void dropAbove(uint64_t limit);
  // The same in one segment, touching nothing of the table outside it
  // (size() is then stale until recount()).
  void dropAboveInSegment(unsigned segment, uint64_t limit) { dropAboveIn(segment, limit); }

  // Every entry, the segments taken in turn slot by slot: values added to
  // another table in this order fill its segments evenly, as a stream of hash
  // values does (segment by segment, one segment would fill long before the table).
  template <typename F>
  void forEach(F&& f) const {
    for (uint64_t i = 0; i < segment_slots_; ++i)
      for (uint64_t at = i; at < slots_; at += segment_slots_)
        if (table_[at].count != 0) f(table_[at]);
  }

 private:
  // The home slot: the value's bits mixed by an odd multiplier, then scaled
  // to the slot count. Sampled values share their zero top bits, so the top
  // bits alone would crowd them into the table's first slots.
  // A segmented table takes the segment from the top bits of the mixed value
  // and the slot within it from the rest.
  static uint64_t mix(uint64_t value) { return value * 0x9E3779B97F4A7C15ULL; }
  uint64_t home(uint64_t value) const {
    const uint64_t mixed = mix(value) << segment_bits_;
    return segmentOf(value) * segment_slots_ +
           static_cast<uint64_t>((static_cast<unsigned __int128>(mixed) * segment_slots_) >> 64);
  }
  bool addAt(unsigned segment, uint64_t value, uint64_t count);
  void dropAboveIn(unsigned segment, uint64_t limit);

  using Table = std::unique_ptr<SampleEntry[], SampleTableRelease>;
  Table table_;
  uint64_t slots_ = 0;
  uint64_t size_ = 0;
  unsigned segment_bits_ = 0;
  uint64_t segment_slots_ = 0;
  std::vector<uint64_t> segment_sizes_;
};
