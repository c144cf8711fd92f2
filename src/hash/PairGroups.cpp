#include "hash/PairGroups.h"

#include <algorithm>
#include <new>

PairGroups::PairGroups(std::vector<ReadQualityHasher>& hashers, Kernel kernel) {
  for (ReadQualityHasher& h : hashers) {
    auto joinable = [&h](const Group& g) {
      return g.members.front()->k == h.k && g.members.size() < kMaxMembers;
    };
    auto group = std::find_if(groups_.begin(), groups_.end(), joinable);
    if (group == groups_.end()) group = groups_.insert(groups_.end(), Group{});
    const int8_t threshold = static_cast<int8_t>(h.q_cutoff + static_cast<uint64_t>(h.q_base));
    group->thresholds[group->members.size()] = threshold;
    group->lowest = group->members.empty() ? threshold : std::min(group->lowest, threshold);
    group->members.push_back(&h);
    group->sampled = group->sampled || h.sample.buffer() != nullptr;
  }
  if (kernel == Kernel::Scalar || groups_.empty() || !LaneScanAvailable()) return;
  // The pass takes one table, one sketch size and one strand rule for all
  // pairs, as the copies of one prototype have (each k sets its own fold).
  for (const ReadQualityHasher& h : hashers)
    if (h.counter.words_per_level != hashers.front().counter.words_per_level ||
        TakesSmallerStrand(h.counter.hash_kind) !=
            TakesSmallerStrand(hashers.front().counter.hash_kind))
      return;
  size_t members = 0;
  for (Group& g : groups_) {
    const uint64_t k = g.members.front()->k;
    if (k > LanePass::kMaxK || members + g.members.size() > kMaxLaneMembers) continue;
    lane_sizes_.push_back(
        LanePass::Size{k, g.members, {g.thresholds, g.thresholds + g.members.size()}});
    members += g.members.size();
    g.in_lanes = true;
  }
  queues_reads_ =
      std::all_of(groups_.begin(), groups_.end(), [](const Group& g) { return g.in_lanes; });
}

void PairGroups::processRead(const char* seq, uint64_t len, const char* qual) {
  for (Group& g : groups_) processGroup(g, seq, len, qual);
}

void PairGroups::processReadPart(const char* seq, uint64_t len, const char* qual, uint64_t first,
                                 uint64_t count) {
  if (first >= len) return;
  for (Group& g : groups_) {
    const uint64_t k = g.members.front()->k;
    const uint64_t end =
        count > len - first || k - 1 > len - first - count ? len : first + count + (k - 1);
    processGroup(g, seq + first, end - first, qual ? qual + first : nullptr);
  }
}

void PairGroups::processReads(const ReadView* reads, size_t count) {
  if (!lane_sizes_.empty()) {
    LanePass& lanes = this->lanes();
    for (size_t i = 0; i < count; ++i) {
      const ReadView& r = reads[i];
      if (LanePass::takesRead(r.len)) {
        lanes.add(r);
        continue;
      }
      for (Group& g : groups_)
        if (g.in_lanes) processGroup(g, r.seq, r.len, r.qual);
    }
    lanes.finish();
  }
  for (Group& g : groups_)
    if (!g.in_lanes)
      for (size_t i = 0; i < count; ++i) processGroup(g, reads[i].seq, reads[i].len, reads[i].qual);
}

void PairGroups::processGroup(Group& group, const char* seq, uint64_t len, const char* qual) {
  ReadQualityHasher& first = *group.members.front();
  if (group.members.size() == 1) {
    first.processRead(seq, len, qual);
    return;
  }
  if (len < first.k || len == 0) return;
  DispatchScan(qual != nullptr, first.counter.hash_kind, [&](auto has_quality, auto kind) {
    if (group.sampled) {
      scan<has_quality, kind, true>(group, seq, len, qual);
    } else {
      scan<has_quality, kind, false>(group, seq, len, qual);
    }
  });
}

// One scan per group, its runs broken by N and by the group's lowest cutoff;
// a window goes to member j when the last base below j's cutoff lies before
// the window's first base. The members' tables are reached through local
// copies of their pointers, so that counter stores do not force reloads.
template <bool kHasQuality, HashKind kKind, bool kSampled>
void PairGroups::scan(Group& group, const char* seq, uint64_t len, const char* qual) {
  const size_t members = group.members.size();
  uint64_t added[kMaxMembers] = {};
  SampleBuffer* samples[kMaxMembers];
  for (size_t j = 0; j < members; ++j) samples[j] = group.members[j]->sample.buffer();
  int64_t last_failed[kMaxMembers];
  // Members' adds in the order of the windows, each member's table fetched
  // ahead (StreamCounter::DeferredAdds); built in place for the members only.
  alignas(StreamCounter::DeferredAdds) unsigned char
      room[kMaxMembers * sizeof(StreamCounter::DeferredAdds)];
  auto* adds = reinterpret_cast<StreamCounter::DeferredAdds*>(room);
  for (size_t j = 0; j < members; ++j) {
    // Each member's own shape: the tables of the upper levels differ by pair.
    StreamCounter& counter = group.members[j]->counter;
    new (&adds[j]) StreamCounter::DeferredAdds(StreamCounter::Shape(counter),
                                               counter.counters.get(), counter.level_sums.get());
    last_failed[j] = -1;
  }
  const int8_t* thresholds = group.thresholds;
  auto track = [&](uint64_t i, int8_t quality) {
    for (size_t j = 0; j < members; ++j)
      if (quality < thresholds[j]) last_failed[j] = static_cast<int64_t>(i);
  };
  auto hand_over = [&](uint64_t start, uint64_t value) {
    for (size_t j = 0; j < members; ++j) {
      if (kHasQuality && last_failed[j] >= static_cast<int64_t>(start)) continue;
      ++added[j];
      // Before the sketch may drop the value for a full level.
      if (kSampled && samples[j]) samples[j]->offer(value);
      adds[j].push(value);
    }
  };
  ScanWindows<kHasQuality, kKind>(group.members.front()->rep, seq, len, qual, group.lowest, track,
                                  hand_over);
  for (size_t j = 0; j < members; ++j) adds[j].flush();
  for (size_t j = 0; j < members; ++j) group.members[j]->counter.total += added[j];
}
