#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

// An open-addressing table (linear probing) of distinct values with counts.
// It never grows: its owner keeps it below its slot count by dropping values
// (dropAbove).
class SampleSlots {
 public:
  // Throws std::bad_alloc when the memory cannot be had.
  explicit SampleSlots(uint64_t slots);

  uint64_t slots() const { return slots_; }
  uint64_t size() const { return size_; }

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

  template <typename F>
  void forEach(F&& f) const {
    for (uint64_t i = 0; i < slots_; ++i)
      if (table_[i].count != 0) f(table_[i]);
  }

 private:
  // The home slot: the value's bits mixed by an odd multiplier, then scaled
  // to the slot count. Sampled values share their zero top bits, so the top
  // bits alone would crowd them into the table's first slots.
  uint64_t home(uint64_t value) const {
    const uint64_t mixed = value * 0x9E3779B97F4A7C15ULL;
    return static_cast<uint64_t>((static_cast<unsigned __int128>(mixed) * slots_) >> 64);
  }

  using Table = std::unique_ptr<SampleEntry[], SampleTableRelease>;
  Table table_;
  uint64_t slots_ = 0;
  uint64_t size_ = 0;
};
