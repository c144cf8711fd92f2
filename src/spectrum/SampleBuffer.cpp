#include "spectrum/SampleBuffer.h"

#include <algorithm>
#include <vector>

namespace {

// Values handed over side by side at most at once: a batch's worth.
constexpr size_t kSideBySideValues = SampleBatchRoom::kValues;
constexpr unsigned kLevels = SpectrumSample::kMaxHalvings + 1;
// How far apart the segments lie that batches in turn start from: odd, so
// that every segment is a start.
constexpr unsigned kFirstSegmentStep = 23;

}  // namespace

SharedSample::SharedSample(SpectrumSample sample)
    : sample_(std::move(sample)),
      halvings_(sample_.halvings()),
      limit_(sample_.limit()),
      segments_(new Segment[sample_.segments()]) {
  for (unsigned s = 0; s < sample_.segments(); ++s) segments_[s].halvings = sample_.halvings();
  for (std::atomic<uint64_t>& d : distinct_at_level_) d.store(0, std::memory_order_relaxed);
  // A new sample's table is left unread: most of its pages are never touched.
  if (sample_.size() > 0) recountLevels();
}

bool SharedSample::insert(const uint64_t* values, size_t n, uint64_t offered,
                          SampleBatchRoom& room) {
  offered_.fetch_add(offered, std::memory_order_relaxed);
  if (sample_.segments() == 1) {
    std::unique_lock<std::shared_mutex> lock(whole_);
    insertAlone(values, n);
    return false;
  }
  bool met_others = false;
  for (size_t from = 0; from < n; from += kSideBySideValues)
    met_others |= insertSideBySide(values + from, std::min(n - from, kSideBySideValues), room);
  return met_others;
}

void SharedSample::insertAlone(const uint64_t* values, size_t n) {
  settle();
  sample_.insertValues(values, n);
  settle();
}

bool SharedSample::insertSideBySide(const uint64_t* values, size_t n, SampleBatchRoom& room) {
  // The values by segment, so that each segment's lock is taken once. Each
  // batch starts at another segment and passes over segments that another
  // thread holds, coming back to them at the end: threads that all went
  // from the first segment on would queue behind each other.
  constexpr unsigned kMaxSegments = 1u << SampleSlots::kSegmentBits;
  const unsigned segments = sample_.segments();
  const unsigned first = next_first_.fetch_add(kFirstSegmentStep, std::memory_order_relaxed);
  const auto turn = [&](uint64_t v) { return (sample_.segmentOf(v) - first) & (segments - 1); };
  uint64_t* const sorted = room.values;
  uint64_t* const homes = room.homes;
  uint32_t starts[kMaxSegments + 1] = {};
  uint32_t at[kMaxSegments];
  for (size_t i = 0; i < n; ++i) ++starts[turn(values[i]) + 1];
  for (unsigned t = 0; t < segments; ++t) {
    starts[t + 1] += starts[t];
    at[t] = starts[t];
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t to = at[turn(values[i])]++;
    sorted[to] = values[i];
    homes[to] = sample_.homeOf(values[i]);
  }
  for (size_t i = 0; i < std::min(n, SampleSlots::kFetchAhead); ++i) sample_.prefetchSlot(homes[i]);

  uint64_t new_at_level[kLevels] = {};
  const unsigned lowest_level = halvings_.load(std::memory_order_relaxed);
  unsigned held_elsewhere[kMaxSegments];
  unsigned waiting = 0;
  bool filled[kMaxSegments] = {};
  bool lacks_room = false;
  {
    std::shared_lock<std::shared_mutex> lock(whole_);
    const auto fill = [&](unsigned t) {
      const unsigned s = (t + first) & (segments - 1);
      if (!fillSegment(s, sorted + starts[t], homes + starts[t], starts[t + 1] - starts[t],
                       n - starts[t], new_at_level))
        lacks_room = true;
      filled[t] = !lacks_room;
    };
    for (unsigned t = 0; t < segments && !lacks_room; ++t) {
      if (starts[t] == starts[t + 1]) {
        filled[t] = true;
        continue;
      }
      std::unique_lock<std::mutex> held(segments_[(t + first) & (segments - 1)].lock,
                                        std::try_to_lock);
      if (!held.owns_lock()) {
        held_elsewhere[waiting++] = t;
        continue;
      }
      fill(t);
    }
    for (unsigned w = 0; w < waiting && !lacks_room; ++w) {
      std::lock_guard<std::mutex> held(
          segments_[(held_elsewhere[w] + first) & (segments - 1)].lock);
      fill(held_elsewhere[w]);
    }
    // Under the lock still: a thread that counts the levels again from the
    // table (recountLevels, with the whole sample held) must not find these
    // values there and have their tallies added after it.
    countNewValues(new_at_level, lowest_level);
  }
  if (!lacks_room) return waiting > 0;
  // A segment without room for its values: they and those of the segments not
  // yet filled go in with the whole sample held, which halves it as they come.
  std::vector<uint64_t> rest;
  for (unsigned t = 0; t < segments; ++t)
    if (!filled[t]) rest.insert(rest.end(), sorted + starts[t], sorted + starts[t + 1]);
  std::unique_lock<std::shared_mutex> lock(whole_);
  insertAlone(rest.data(), rest.size());
  recountLevels();
  return waiting > 0;
}

bool SharedSample::fillSegment(unsigned s, const uint64_t* values, const uint64_t* homes, size_t n,
                               size_t readable, uint64_t* new_at_level) {
  Segment& segment = segments_[s];
  const unsigned halvings = halvings_.load(std::memory_order_relaxed);
  if (segment.halvings < halvings) {
    sample_.dropAboveInSegment(s, SampleLimitAfter(halvings));
    segment.halvings = halvings;
  }
  return sample_.insertInSegmentBelow(s, SampleLimitAfter(halvings), values, homes, n, readable,
                                      new_at_level);
}

void SharedSample::countNewValues(const uint64_t* new_at_level, unsigned lowest_level) {
  // Values of a level below the threshold may have come in on a stale look;
  // they are dropped and their tallies never read.
  for (unsigned level = lowest_level; level < kLevels; ++level)
    if (new_at_level[level] != 0)
      distinct_at_level_[level].fetch_add(new_at_level[level], std::memory_order_relaxed);
  unsigned halvings = halvings_.load(std::memory_order_relaxed);
  for (;;) {
    // The tallies only grow at the levels summed, so a stale sum is short,
    // never over: the threshold halves only once the sample is full.
    uint64_t below = 0;
    for (unsigned level = halvings; level < kLevels; ++level)
      below += distinct_at_level_[level].load(std::memory_order_relaxed);
    if (below < sample_.capacity() || halvings >= SpectrumSample::kMaxHalvings) return;
    if (halvings_.compare_exchange_weak(halvings, halvings + 1, std::memory_order_relaxed)) {
      ++halvings;
      limit_.store(SampleLimitAfter(halvings), std::memory_order_relaxed);
    }
  }
}

void SharedSample::settle() {
  const unsigned halvings = halvings_.load(std::memory_order_relaxed);
  for (unsigned s = 0; s < sample_.segments(); ++s) {
    if (segments_[s].halvings < halvings) sample_.dropAboveInSegment(s, SampleLimitAfter(halvings));
  }
  sample_.settleAt(halvings);
  for (unsigned s = 0; s < sample_.segments(); ++s) segments_[s].halvings = sample_.halvings();
  halvings_.store(sample_.halvings(), std::memory_order_relaxed);
  limit_.store(sample_.limit(), std::memory_order_relaxed);
}

void SharedSample::recountLevels() {
  uint64_t at_level[kLevels] = {};
  sample_.forEachEntryAsStored(
      [&at_level](const SampleEntry& e) { ++at_level[SampleLevel(e.value)]; });
  for (unsigned level = 0; level < kLevels; ++level)
    distinct_at_level_[level].store(at_level[level], std::memory_order_relaxed);
}

SpectrumSample& SharedSample::sample() {
  std::unique_lock<std::shared_mutex> lock(whole_);
  settle();
  sample_.addToTotal(offered_.exchange(0, std::memory_order_relaxed));
  return sample_;
}

void SampleBuffer::flush() {
  if (held_ == 0 && offered_ == 0) return;
  // Other threads may have lowered the threshold since this buffer looked:
  // what it would drop need not be carried under the lock.
  const uint64_t limit = shared_->limit();
  const size_t kept = static_cast<size_t>(
      std::remove_if(values_, values_ + held_, [limit](uint64_t v) { return v > limit; }) -
      values_);
  if (shared_->insert(values_, kept, offered_, room_)) batch_ = kValues;
  held_ = 0;
  offered_ = 0;
  limit_ = shared_->limit();
}
