#include "hash/LanePass.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A member's values are added to its table once this many places are waiting.
// Several pairs' tables do not fit a core's cache together, so each batch of
// adds first brings in the lines of its table's busy levels: the larger the
// batch, the more of its adds find them there. 8192 places (64 KiB, some
// 450 KiB for six pairs) still leave room in a core's cache for the table.
constexpr uint64_t kApplyAt = 8192;
// A member's sampled values go to the sample's buffer once this many wait:
// the sample's table is far larger than the caches, and what waits for it
// should not push out what the scan and the adds use.
constexpr uint64_t kOfferAt = 2048;
// Bytes of one ring slot: the two strands' prefix states, 128 bits per lane.
constexpr size_t kSlotBytes = 4 * kLanes * sizeof(uint64_t);

}  // namespace

LanePass::LanePass(const std::vector<Size>& sizes) {
  uint64_t largest_k = 0;
  for (const Size& s : sizes) {
    largest_k = std::max(largest_k, s.k);
    for (size_t j = 0; j < s.hashers.size(); ++j) {
      LaneMember m;
      m.threshold = s.thresholds[j];
      members_.push_back(m);
      const StreamCounter::Shape shape(s.hashers[j]->counter);
      targets_.push_back(Target{s.hashers[j], shape});
    }
  }
  size_t at = 0;
  for (const Size& s : sizes) {
    const bool long_fold = s.hashers.front()->counter.hash_kind == HashKind::MinLong;
    groups_.push_back(LaneGroup{s.k, members_.data() + at, s.hashers.size(), long_fold});
    at += s.hashers.size();
  }
  for (size_t m = 0; m < members_.size(); ++m) {
    members_[m].full_levels = fullLevels(m);
    if (const SampleBuffer* buffer = targets_[m].hasher->sample.buffer()) {
      members_[m].sample_limit = buffer->limit();
      job_.sampling = true;
    }
  }

  const RepHash& rep = targets_.front().hasher->rep;
  table_words_.resize(4 * 32);
  for (size_t c = 0; c < 32; ++c) {
    table_words_[c] = rep.table[c].w0;
    table_words_[32 + c] = rep.table[c].w1;
    table_words_[64 + c] = rep.twin_table[c].w0;
    table_words_[96 + c] = rep.twin_table[c].w1;
  }

  uint64_t slots = 8;
  while (slots < largest_k + kLanes) slots *= 2;
  ring_.reset(std::aligned_alloc(64, slots * kSlotBytes));
  if (!ring_) throw std::bad_alloc();

  job_.table_w0 = table_words_.data();
  job_.table_w1 = table_words_.data() + 32;
  job_.twin_w0 = table_words_.data() + 64;
  job_.twin_w1 = table_words_.data() + 96;
  const StreamCounter& sketch = targets_.front().hasher->counter;
  job_.min_kind = TakesSmallerStrand(sketch.hash_kind);
  job_.index_mask = sketch.index_mask;
  job_.level_shift = static_cast<uint64_t>(__builtin_ctzll(sketch.words_per_level));
  job_.groups = groups_.data();
  job_.group_count = groups_.size();
  job_.ring = ring_.get();
  job_.ring_slots = slots;
}

void LanePass::addCopy(const ReadView& read) {
  constexpr uint64_t kSlotChars = 2 * kMaxReadLength;
  if (!copies_) copies_.reset(new char[kLanes * kSlotChars]);
  char* const seq = copies_.get() + waiting_count_ * kSlotChars;
  char* const qual = seq + kMaxReadLength;
  std::memcpy(seq, read.seq, read.len);
  if (read.qual) std::memcpy(qual, read.qual, read.len);
  add(ReadView{seq, read.len, read.qual ? qual : nullptr});
}

void LanePass::scanWaiting() {
  std::fill(waiting_ + waiting_count_, waiting_ + kLanes, LaneRead{});
  uint64_t longest = 0;
  for (const LaneRead& r : waiting_) longest = std::max(longest, r.len);
  makeRoom(longest);
  ScanLanes(job_, waiting_);
  waiting_count_ = 0;
  for (size_t m = 0; m < members_.size(); ++m) {
    if (members_[m].place_count >= kApplyAt) apply(m);
    if (members_[m].sampled_count >= kOfferAt) offerSampled(m);
  }
}

namespace {

// Moves each member's waiting values (`values`, `count` of them) into a new
// array of `room` values per member, which it returns.
std::unique_ptr<uint64_t[]> Regrouped(std::vector<LaneMember>& members, uint64_t room,
                                      uint64_t* LaneMember::*values, uint64_t LaneMember::*count) {
  std::unique_ptr<uint64_t[]> array(new uint64_t[members.size() * room]);
  for (size_t m = 0; m < members.size(); ++m) {
    uint64_t* const to = array.get() + m * room;
    std::copy(members[m].*values, members[m].*values + members[m].*count, to);
    members[m].*values = to;
  }
  return array;
}

}  // namespace

// Gives every member room for the places that may wait below kApplyAt (and
// the sampled values below kOfferAt) and a scan of reads up to `longest`
// bases (one value per window and lane, plus the slack of a full vector
// store), keeping what waits. Made again only when longer reads come.
void LanePass::makeRoom(uint64_t longest) {
  const uint64_t scan_room = kLanes * longest + kLanes;
  if (scan_room <= scan_room_) return;
  places_ =
      Regrouped(members_, kApplyAt + scan_room, &LaneMember::places, &LaneMember::place_count);
  if (job_.sampling)
    sampled_ =
        Regrouped(members_, kOfferAt + scan_room, &LaneMember::sampled, &LaneMember::sampled_count);
  scan_room_ = scan_room;
}

void LanePass::apply(size_t member) {
  LaneMember& m = members_[member];
  StreamCounter& counter = targets_[member].hasher->counter;
  const StreamCounter::Shape& shape = targets_[member].shape;
  StreamCounter::addAtPlaces(shape, counter.counters.get(), counter.level_sums.get(), m.places,
                             m.place_count);
  m.place_count = 0;
  counter.total += m.windows;
  // Every qualifying window counts towards the sample's total, sampled or not.
  if (SampleBuffer* buffer = targets_[member].hasher->sample.buffer())
    buffer->countOffered(m.windows);
  m.windows = 0;
  m.full_levels = fullLevels(member);
}

void LanePass::offerSampled(size_t member) {
  LaneMember& m = members_[member];
  SampleBuffer* buffer = targets_[member].hasher->sample.buffer();
  if (!buffer) return;
  buffer->offerSome(m.sampled, m.sampled_count);
  m.sampled_count = 0;
  m.sample_limit = buffer->limit();
}

// The levels whose values change nothing: full in the member's table, or in
// the union of the tables other threads fill for the same pair.
uint32_t LanePass::fullLevels(size_t member) const {
  const StreamCounter& counter = targets_[member].hasher->counter;
  uint32_t full = StreamCounter::fullLevels(targets_[member].shape, counter.level_sums.get());
  if (counter.union_full_levels) full |= counter.union_full_levels->load(std::memory_order_relaxed);
  return full;
}

void LanePass::finish() {
  if (waiting_count_ > 0) scanWaiting();
  for (size_t m = 0; m < members_.size(); ++m) {
    apply(m);
    offerSampled(m);
  }
}
