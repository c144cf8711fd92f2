#include "spectrum/SpectrumSample.h"

#include <algorithm>
#include <stdexcept>

namespace {

// The capacity is this share of the 12-byte entries the memory would hold
// (the table's lines hold five values at least, 15/16 of that many: it
// halves at 75 % load at most). Sample files carry the capacity, so it stays
// as it was.
constexpr uint64_t kLoadNumerator = 7;
constexpr uint64_t kLoadDenominator = 10;

// How far ahead insertValues fetches slots.
constexpr size_t kPrefetchAhead = 8;

// Beside its table, a run's pair holds each hashing thread's waiting values
// (SampleBuffer, 192 KiB) and, at the end, its histogram and text (about
// 200 KiB at the default last bin). A large table leaves room for them out
// of its budget, so that a run on one thread keeps the pair within it.
constexpr uint64_t kBesideTableBytes = uint64_t{512} << 10;
constexpr uint64_t kLeavesRoomFromBytes = uint64_t{16} << 20;

// The entries of 12 bytes whose memory the table of a capacity takes.
uint64_t TableEntriesFor(uint64_t capacity) {
  const uint64_t entries = SpectrumSlotsFor(capacity);
  if (entries * sizeof(SampleEntry) < kLeavesRoomFromBytes) return entries;
  return entries - kBesideTableBytes / sizeof(SampleEntry);
}

uint64_t CheckedCapacity(uint64_t capacity) {
  if (capacity < SpectrumSample::kMinCapacity || capacity > SpectrumMaxCapacity())
    throw std::length_error("spectrum sample capacity out of range");
  return capacity;
}

}  // namespace

uint64_t SpectrumSlotsFor(uint64_t capacity) {
  return (capacity * kLoadDenominator + kLoadNumerator - 1) / kLoadNumerator;
}

uint64_t SpectrumCapacityForMiB(uint64_t mib) {
  if (mib == 0 || mib > kMaxSpectrumMiB) return 0;
  const uint64_t slots = (mib << 20) / sizeof(SampleEntry);
  const uint64_t capacity = slots * kLoadNumerator / kLoadDenominator;
  return capacity < SpectrumSample::kMinCapacity ? 0 : capacity;
}

uint64_t SpectrumMaxCapacity() {
  return SpectrumCapacityForMiB(kMaxSpectrumMiB);
}

SpectrumSample::SpectrumSample(const SpectrumIdentity& identity, uint64_t capacity)
    : identity_(identity),
      capacity_(CheckedCapacity(capacity)),
      slots_(TableEntriesFor(capacity)) {}

uint64_t SpectrumSample::tableBytes() const {
  return SpectrumTableBytes(capacity_);
}

uint64_t SpectrumTableBytes(uint64_t capacity) {
  return SampleSlots::bytesFor(TableEntriesFor(capacity));
}

void SpectrumSample::insertCounted(uint64_t value, uint64_t count) {
  if (value > limit_ || count == 0) return;
  if (!hasRoomFor(value))
    throw std::length_error("spectrum sample: values crowd one segment of the table");
  if (slots_.add(value, count) && slots_.size() >= capacity_) halveWhileFull();
}

void SpectrumSample::insertValues(const uint64_t* values, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (i + kPrefetchAhead < n && values[i + kPrefetchAhead] <= limit_)
      slots_.prefetch(values[i + kPrefetchAhead]);
    insertCounted(values[i], 1);
  }
}

bool SpectrumSample::insertInSegmentBelow(unsigned segment, uint64_t limit, const uint64_t* values,
                                          const uint64_t* homes, size_t n, size_t readable,
                                          uint64_t* new_at_level) {
  if (slots_.segmentRoom(segment) <= n) return false;
  slots_.addOnceEachInSegment(segment, values, homes, n, readable, limit, new_at_level);
  return true;
}

void SpectrumSample::settleAt(unsigned halvings) {
  halvings_ = std::min(std::max(halvings, halvings_), kMaxHalvings);
  limit_ = SampleLimitAfter(halvings_);
  settle();
}

void SpectrumSample::halveWhileFull() {
  // With a capacity of 2 or more this ends by 64 halvings, where only the
  // value 0 is left to sample.
  unsigned halvings = halvings_;
  while (slots_.size() >= capacity_ && halvings < kMaxHalvings) {
    ++halvings;
    slots_.dropAbove(SampleLimitAfter(halvings));
  }
  halvings_ = halvings;
  limit_ = SampleLimitAfter(halvings);
}

void SpectrumSample::halveTo(unsigned halvings) {
  halvings = std::min(halvings, kMaxHalvings);
  if (halvings <= halvings_) return;
  halvings_ = halvings;
  limit_ = SampleLimitAfter(halvings);
  slots_.dropAbove(limit_);
}

bool SpectrumSample::merge(const SpectrumSample& other, std::string& why) {
  if (other.identity_ != identity_) {
    why = "the samples come from different seeds, hash kinds or pairs";
    return false;
  }
  if (other.capacity_ != capacity_) {
    why = "the samples have capacities of " + std::to_string(capacity_) + " and " +
          std::to_string(other.capacity_) + " values";
    return false;
  }
  if (&other == this) {
    // Its own slots cannot be walked while they change.
    for (const SampleEntry& e : sortedEntries()) insertCounted(e.value, e.count);
    addToTotal(total_);
    return true;
  }
  halveTo(other.halvings_);
  // A value added here may halve the threshold again; the values of the other
  // sample above it are then left out, as they would have been in one run.
  other.forEachEntry([this](const SampleEntry& e) { insertCounted(e.value, e.count); });
  addToTotal(other.total_);
  return true;
}

std::vector<SampleEntry> SpectrumSample::sortedEntries() const {
  std::vector<SampleEntry> entries;
  entries.reserve(size());
  forEachEntryAsStored([&entries](const SampleEntry& e) { entries.push_back(e); });
  std::sort(entries.begin(), entries.end(),
            [](const SampleEntry& a, const SampleEntry& b) { return a.value < b.value; });
  return entries;
}
