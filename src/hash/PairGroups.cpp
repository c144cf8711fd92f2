#include "hash/PairGroups.h"

#include <algorithm>

PairGroups::PairGroups(std::vector<ReadQualityHasher>& hashers) {
  for (ReadQualityHasher& h : hashers) {
    auto same_k = [&h](const Group& g) { return g.members.front()->k == h.k; };
    auto group = std::find_if(groups_.begin(), groups_.end(), same_k);
    if (group == groups_.end()) group = groups_.insert(groups_.end(), Group{});
    const int8_t threshold = static_cast<int8_t>(h.q_cutoff + static_cast<uint64_t>(h.q_base));
    group->members.push_back(&h);
    group->thresholds.push_back(threshold);
    group->lowest = group->members.size() == 1 ? threshold : std::min(group->lowest, threshold);
  }
  size_t widest = 0;
  for (const Group& g : groups_) widest = std::max(widest, g.members.size());
  last_failed_.resize(widest);
}

void PairGroups::processRead(const char* seq, uint64_t len, const char* qual) {
  for (Group& g : groups_) {
    ReadQualityHasher& first = *g.members.front();
    if (g.members.size() == 1) {
      first.processRead(seq, len, qual);
      continue;
    }
    if (len < first.k || len == 0) continue;
    DispatchScan(qual != nullptr, first.counter.hash_kind,
                 [&](auto has_quality, auto kind) { scan<has_quality, kind>(g, seq, len, qual); });
  }
}

// One scan per group, its runs broken by N and by the group's lowest cutoff;
// a window goes to member j when the last base below j's cutoff lies before
// the window's first base.
template <bool kHasQuality, HashKind kKind>
void PairGroups::scan(Group& group, const char* seq, uint64_t len, const char* qual) {
  const size_t members = group.members.size();
  int64_t* last_failed = last_failed_.data();
  std::fill(last_failed, last_failed + members, int64_t{-1});
  auto track = [&](uint64_t i, int8_t quality) {
    for (size_t j = 0; j < members; ++j)
      if (quality < group.thresholds[j]) last_failed[j] = static_cast<int64_t>(i);
  };
  auto hand_over = [&](uint64_t start, uint64_t value) {
    for (size_t j = 0; j < members; ++j)
      if (!kHasQuality || last_failed[j] < static_cast<int64_t>(start))
        group.members[j]->counter.addHash(value);
  };
  ScanWindows<kHasQuality, kKind>(group.members.front()->rep, seq, len, qual, group.lowest, track,
                                  hand_over);
}
