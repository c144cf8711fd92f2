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
    const bool min_kind = first.counter.hash_kind == HashKind::Min;
    if (qual) {
      min_kind ? scan<true, HashKind::Min>(g, seq, len, qual)
               : scan<true, HashKind::Xor>(g, seq, len, qual);
    } else {
      min_kind ? scan<false, HashKind::Min>(g, seq, len, qual)
               : scan<false, HashKind::Xor>(g, seq, len, qual);
    }
  }
}

// The single-pair scan with one run per read broken by N and by the group's
// lowest cutoff; a window [start, i] goes to member j when the last base below
// j's cutoff lies before start.
template <bool kHasQuality, HashKind kKind>
void PairGroups::scan(Group& group, const char* seq, uint64_t len, const char* qual) {
  ReadQualityHasher& first = *group.members.front();
  const RepHash& rep = first.rep;
  const uint64_t k = first.k;
  const size_t members = group.members.size();
  std::fill(last_failed_.begin(), last_failed_.begin() + members, int64_t{-1});
  uint64_t start = 0;
  bool open = false;
  Word128 fwd, rev;
  for (uint64_t i = 0; i < len; ++i) {
    const char c = seq[i];
    const bool is_n = (static_cast<uint8_t>(c) & 0xDF) == 'N';
    if (is_n || (kHasQuality && static_cast<int8_t>(qual[i]) < group.lowest)) {
      start = i + 1;
      open = false;
      continue;
    }
    if (kHasQuality) {
      const int8_t q = static_cast<int8_t>(qual[i]);
      for (size_t j = 0; j < members; ++j)
        if (q < group.thresholds[j]) last_failed_[j] = static_cast<int64_t>(i);
    }
    if (open) {
      rep.roll(fwd, rev, seq[start], c);
      ++start;
    } else if (start + k - 1 == i) {
      rep.hashKmer(seq + start, fwd, rev);
      open = true;
    } else {
      continue;
    }
    const uint64_t value =
        kKind == HashKind::Min ? RepHash::minStrandValue(fwd, rev) : RepHash::hashValue(fwd, rev);
    for (size_t j = 0; j < members; ++j)
      if (!kHasQuality || last_failed_[j] < static_cast<int64_t>(start))
        group.members[j]->counter.addHash(value);
  }
}
