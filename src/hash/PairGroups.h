#pragma once

#include <cstdint>
#include <vector>

#include "hash/ReadQualityHasher.h"

// The hashers of a run, grouped by k-mer size. Pairs that differ only in their
// cutoff see the same windows with the same values (rolling equals hashing
// from scratch), so a group rolls the hash once per base and hands each
// window's value to every sketch whose cutoff all of the window's bases pass.
// The sketches end exactly as if every hasher had scanned the read itself.
class PairGroups {
 public:
  explicit PairGroups(std::vector<ReadQualityHasher>& hashers);

  // processRead of every hasher, in effect.
  void processRead(const char* seq, uint64_t len, const char* qual);

 private:
  struct Group {
    std::vector<ReadQualityHasher*> members;
    std::vector<int8_t> thresholds;  // Q + offset of each member
    int8_t lowest;                   // a base below it breaks every member's run
  };

  template <bool kHasQuality, HashKind kKind>
  void scan(Group& group, const char* seq, uint64_t len, const char* qual);

  std::vector<Group> groups_;
  std::vector<int64_t> last_failed_;  // per member: last base below its cutoff
};
