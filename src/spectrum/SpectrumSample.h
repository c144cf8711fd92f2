#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sketch/StreamCounter.h"
#include "spectrum/SampleSlots.h"

// What fed a sample: two samples merge only when all of it agrees.
struct SpectrumIdentity {
  int32_t hash_seed = 0;
  HashKind hash_kind = HashKind::Min;
  SketchPair pair;
  bool operator==(const SpectrumIdentity& o) const {
    return hash_seed == o.hash_seed && hash_kind == o.hash_kind && pair == o.pair;
  }
  bool operator!=(const SpectrumIdentity& o) const { return !(*this == o); }
};

// The k-mer counts of one pair, in fixed memory: every hash value below a
// threshold, counted exactly. The threshold starts above every value and
// halves whenever `capacity` distinct values lie below it, which drops the
// values above it. The sample then holds the distinct values below the
// largest threshold 2^(64 - h) under which fewer than `capacity` distinct
// values were seen, with their exact counts: the same whatever order the
// values came in, and whether they came in one stream or several merged.
//
// The sample takes the top bits of the value (value <= limit()); the sketch
// takes its level from the low bits and its counter from the bits above them,
// so the two look at different segments of the same hash.
class SpectrumSample {
 public:
  static constexpr uint64_t kMinCapacity = 2;
  static constexpr unsigned kMaxHalvings = 64;

  // Throws std::length_error for a capacity outside kMinCapacity and
  // SpectrumMaxCapacity(), std::bad_alloc when the table cannot be had.
  SpectrumSample(const SpectrumIdentity& identity, uint64_t capacity);
  SpectrumSample(SpectrumSample&&) noexcept = default;
  SpectrumSample& operator=(SpectrumSample&&) noexcept = default;

  const SpectrumIdentity& identity() const { return identity_; }
  uint64_t capacity() const { return capacity_; }
  uint64_t tableBytes() const;

  // The largest value sampled: 2^(64 - halvings) - 1 (0 after 64 halvings,
  // which only the value 0 passes).
  uint64_t limit() const { return limit_; }
  unsigned halvings() const { return halvings_; }
  // Distinct values sampled.
  uint64_t size() const { return slots_.size(); }
  // Every value offered, sampled or not (stops at UINT64_MAX).
  uint64_t total() const { return total_; }

  // One value seen `occurrences` times.
  inline void add(uint64_t value, uint64_t occurrences = 1) {
    addToTotal(occurrences);
    if (value <= limit_) insertCounted(value, occurrences);
  }
  // Values seen once each whose occurrences the total already has
  // (addToTotal): the sampled ones are counted, the others ignored. Each
  // value's slot is fetched a few values ahead, which matters once the table
  // outgrows the caches.
  void insertValues(const uint64_t* values, size_t n);
  void addToTotal(uint64_t occurrences) {
    total_ = occurrences > UINT64_MAX - total_ ? UINT64_MAX : total_ + occurrences;
  }
  // `count` occurrences of a value, the total left alone; ignored above the
  // threshold or for a count of 0.
  void insertCounted(uint64_t value, uint64_t count);

  // Whether the segment of the table a new value would go to has room for it:
  // always for hash values, whose segments fill evenly; a crafted file may not.
  bool hasRoomFor(uint64_t value) const { return slots_.segmentRoom(slots_.segmentOf(value)) > 1; }

  // For several threads filling the sample at once (SharedSample), which
  // keep the threshold themselves: values seen once each are added to the
  // segment `segment` of the table, which holds the values v with
  // segmentOf(v) == segment; the thread must hold that segment alone, and
  // other threads may fill other segments meanwhile. The values above
  // `limit` are ignored, and each new value is tallied in
  // new_at_level[SampleLevel(value)], an array of kMaxHalvings + 1 counts.
  // `homes` holds each value's homeOf; the slots are fetched a few values
  // ahead, reading on past `n` up to `readable` homes. False, with nothing
  // added, when the segment lacks room for all of them. The sample does not
  // halve meanwhile: settleAt() does, once no thread fills it.
  unsigned segments() const { return slots_.segments(); }
  unsigned segmentOf(uint64_t value) const { return slots_.segmentOf(value); }
  bool insertInSegmentBelow(unsigned segment, uint64_t limit, const uint64_t* values,
                            const uint64_t* homes, size_t n, size_t readable,
                            uint64_t* new_at_level);
  uint64_t homeOf(uint64_t value) const { return slots_.homeOf(value); }
  void prefetchSlot(uint64_t slot) const { slots_.prefetchSlot(slot); }
  // Drops the values of one segment above `limit`, for a thread that holds
  // the segment alone.
  void dropAboveInSegment(unsigned segment, uint64_t limit) {
    slots_.dropAboveInSegment(segment, limit);
  }
  // Counts the table again and halves while full: for a single thread, or
  // once the threads are done.
  void settle() {
    slots_.recount();
    if (slots_.size() >= capacity_) halveWhileFull();
  }
  // Takes `halvings` as the sample's own once every segment holds no value
  // above its threshold (dropAboveInSegment), then settles.
  void settleAt(unsigned halvings);

  // Lowers the threshold to 2^(64 - halvings) when it is higher, dropping
  // the values above.
  void halveTo(unsigned halvings);

  // Adds another sample of the same identity and capacity: the values of both
  // below the lower threshold, counts added, the totals added. False, with
  // the reason in `why`, when they differ; nothing changes then.
  bool merge(const SpectrumSample& other, std::string& why);

  // SampleSlots::mapOnHugePages, for the sample a run fills.
  void mapTableOnHugePages() { slots_.mapOnHugePages(); }

  // The entries in ascending order of value.
  std::vector<SampleEntry> sortedEntries() const;

  // Every entry, in an order that fills another table's segments evenly
  // (for merges).
  template <typename F>
  void forEachEntry(F&& f) const {
    slots_.forEach(f);
  }
  // Every entry, in the table's own order: the quickest. Share `share` of
  // `shares` takes its part of the table, for one of several threads.
  template <typename F>
  void forEachEntryAsStored(F&& f, unsigned share = 0, unsigned shares = 1) const {
    slots_.forEachAsStored(f, share, shares);
  }

 private:
  void halveWhileFull();

  SpectrumIdentity identity_;
  uint64_t capacity_;
  SampleSlots slots_;
  uint64_t limit_ = UINT64_MAX;
  unsigned halvings_ = 0;
  uint64_t total_ = 0;
};

// Megabytes of table one pair gets unless told otherwise.
constexpr uint64_t kDefaultSpectrumMiB = 64;
// The largest table the program makes or loads: 1 TiB.
constexpr uint64_t kMaxSpectrumMiB = uint64_t{1} << 20;

// The capacity whose table fits in `mib` MiB: 7/10 of the entries of 12
// bytes it would hold. 0 when mib is 0, above kMaxSpectrumMiB, or too small for
// kMinCapacity.
uint64_t SpectrumCapacityForMiB(uint64_t mib);
// The largest capacity: that of kMaxSpectrumMiB.
uint64_t SpectrumMaxCapacity();
// The entries of 12 bytes whose memory a capacity's table takes: ceil(capacity
// * 10 / 7) (SampleSlots).
uint64_t SpectrumSlotsFor(uint64_t capacity);
// The bytes of a capacity's table: at most those of SpectrumSlotsFor entries,
// and 512 KiB less from 16 MiB on (room for a hashing thread's buffer and
// the histogram).
uint64_t SpectrumTableBytes(uint64_t capacity);
