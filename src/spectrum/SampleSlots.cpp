#include "spectrum/SampleSlots.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace {

// Tables from this size on get an anonymous mapping of their own: memory is
// then spent only where values land, and a table never comes from a heap
// block that calloc would have to clear first.
constexpr size_t kMappedFromBytes = size_t{2} << 20;

}  // namespace

void SampleTableRelease::operator()(SampleEntry* p) const {
  if (mapped_bytes > 0)
    ::munmap(p, mapped_bytes);
  else
    std::free(p);
}

SampleSlots::SampleSlots(uint64_t slots) : slots_(slots) {
  if (slots == 0 || slots > SIZE_MAX / sizeof(SampleEntry)) throw std::bad_alloc();
  if (slots >= kSegmentedFrom) {
    segment_bits_ = kSegmentBits;
    // Rounded down, so that the table stays within its budget; the few
    // slots lost leave it far from full.
    slots_ = slots >> kSegmentBits << kSegmentBits;
  }
  segment_slots_ = slots_ >> segment_bits_;
  segment_sizes_.assign(segments(), 0);
  slots = slots_;
  const size_t bytes = slots * sizeof(SampleEntry);
  if (bytes < kMappedFromBytes) {
    void* p = std::calloc(slots, sizeof(SampleEntry));
    if (!p) throw std::bad_alloc();
    table_ = Table(static_cast<SampleEntry*>(p), SampleTableRelease{0});
    return;
  }
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  table_ = Table(static_cast<SampleEntry*>(p), SampleTableRelease{bytes});
}

void SampleSlots::mapOnHugePages() {
  const size_t bytes = table_.get_deleter().mapped_bytes;
  if (bytes > 0) ::madvise(table_.get(), bytes, MADV_HUGEPAGE);
}

bool SampleSlots::add(uint64_t value, uint64_t count) {
  const bool added = addAt(segmentOf(value), value, count);
  size_ += added;
  return added;
}

void SampleSlots::recount() {
  size_ = 0;
  for (uint64_t s : segment_sizes_) size_ += s;
}

bool SampleSlots::addAt(unsigned segment, uint64_t value, uint64_t count) {
  const uint32_t capped = count < kSampleCountMax ? static_cast<uint32_t>(count) : kSampleCountMax;
  const uint64_t first = segment * segment_slots_;
  const uint64_t end = first + segment_slots_;
  for (uint64_t i = home(value);;) {
    SampleEntry& slot = table_[i];
    if (slot.count == 0) {
      slot.value = value;
      slot.count = capped;
      ++segment_sizes_[segment];
      return true;
    }
    if (slot.value == value) {
      const uint64_t sum = uint64_t{slot.count} + capped;
      slot.count = sum < kSampleCountMax ? static_cast<uint32_t>(sum) : kSampleCountMax;
      return false;
    }
    if (++i == end) i = first;
  }
}

void SampleSlots::addOnceEachInSegment(unsigned segment, const uint64_t* values,
                                       const uint64_t* homes, size_t n, size_t readable,
                                       uint64_t limit, uint64_t* new_at_level) {
  // Far enough ahead for the misses of a table that outgrows the caches to
  // overlap, near enough for the fetched lines to stay.
  constexpr size_t kAhead = 16;
  const uint64_t first = segment * segment_slots_;
  const uint64_t end = first + segment_slots_;
  uint64_t added = 0;
  for (size_t j = 0; j < n; ++j) {
    if (j + kAhead < readable) prefetchSlot(homes[j + kAhead]);
    const uint64_t value = values[j];
    if (value > limit) continue;
    for (uint64_t i = homes[j];;) {
      SampleEntry& slot = table_[i];
      if (slot.count == 0) {
        slot.value = value;
        slot.count = 1;
        ++added;
        ++new_at_level[SampleLevel(value)];
        break;
      }
      if (slot.value == value) {
        slot.count += slot.count != kSampleCountMax;
        break;
      }
      if (++i == end) i = first;
    }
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
  // The segment is walked once from a free slot on, so that no run of
  // occupied slots wraps past the start. A kept value whose run has lost no
  // slot before it stays where it is: its probe from home is unbroken. Once
  // a slot of the run is freed, each kept value after it is taken out and
  // placed again, landing at or before where it lay, behind values already
  // placed: every value's probe from home stays unbroken.
  const uint64_t first = segment * segment_slots_;
  const uint64_t end = first + segment_slots_;
  uint64_t start = first;
  while (table_[start].count != 0) ++start;
  uint64_t i = start;
  bool freed_in_run = false;
  for (uint64_t n = 1; n < segment_slots_; ++n) {
    if (++i == end) i = first;
    SampleEntry& slot = table_[i];
    if (slot.count == 0) {
      freed_in_run = false;
      continue;
    }
    const bool kept = slot.value <= limit;
    if (kept && !freed_in_run) continue;
    const uint64_t value = slot.value;
    const uint32_t count = slot.count;
    slot.count = 0;
    --segment_sizes_[segment];
    freed_in_run = true;
    if (kept) addAt(segment, value, count);
  }
}
