#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hash/LanePass.h"
#include "hash/ReadQualityHasher.h"
#include "io/source/ReadSource.h"

// The hashers of a run, grouped by k-mer size. Pairs that differ only in their
// cutoff see the same windows with the same values (rolling equals hashing
// from scratch), so a group rolls the hash once per base and hands each
// window's value to every sketch whose cutoff all of the window's bases pass.
// The sketches end exactly as if every hasher had scanned the read itself.
class PairGroups {
 public:
  // How processReads hashes: eight reads at once for all sizes where the
  // processor allows (LanePass), or each group's scan read by read (the
  // reference, and the way of every other processor).
  enum class Kernel { Fastest, Scalar };

  explicit PairGroups(std::vector<ReadQualityHasher>& hashers, Kernel kernel = Kernel::Fastest);

  // processRead of every hasher, in effect.
  void processRead(const char* seq, uint64_t len, const char* qual);

  // The windows of the read that start at positions [first, first + count),
  // for every hasher: the pieces of a long read, hashed apart (on several
  // threads), fill the sketches as the whole read does.
  void processReadPart(const char* seq, uint64_t len, const char* qual, uint64_t first,
                       uint64_t count);

  // The same for many reads, one group after the other, so that only one
  // group's sketches are in use at a time (they stay in cache).
  void processReads(const ReadView* reads, size_t count);

  // True when reads handed over in bunches (processReads) go faster than
  // reads handed over one by one: several groups then take turns with their
  // sketches in cache, and the eight-read pass needs eight reads at hand.
  bool prefersBunches() const { return groups_.size() > 1 || !lane_sizes_.empty(); }

  // True when the eight-read pass hashes every group: reads then go to it
  // one at a time (queueRead), and the pass keeps the copies it needs, so
  // the caller gathers no bunch.
  bool queuesReads() const { return queues_reads_; }

  // Queues a read (queuesReads(), LanePass::takesRead(read.len)); the read
  // need not outlive the call. The sketches are up to date once
  // flushQueued() returns.
  void queueRead(const ReadView& read) { lanes().addCopy(read); }
  void flushQueued() {
    if (lanes_) lanes_->finish();
  }

  // Members per group at most; more cutoffs for one size make more groups.
  static constexpr size_t kMaxMembers = kMaxGroupMembers;

 private:
  struct Group {
    std::vector<ReadQualityHasher*> members;
    int8_t thresholds[kMaxMembers];  // Q + offset of each member
    int8_t lowest;                   // a base below it breaks every member's run
    bool in_lanes = false;           // hashed by lanes_ in processReads
    bool sampled = false;            // some member feeds a spectrum sample
  };

  static void processGroup(Group& group, const char* seq, uint64_t len, const char* qual);

  // The eight-read pass, made when first used: hashers that only ever see
  // reads one by one (processRead) never take its memory.
  LanePass& lanes() {
    if (!lanes_) lanes_ = std::make_unique<LanePass>(lane_sizes_);
    return *lanes_;
  }

  template <bool kHasQuality, HashKind kKind, bool kSampled>
  static void scan(Group& group, const char* seq, uint64_t len, const char* qual);

  std::vector<Group> groups_;
  std::vector<LanePass::Size> lane_sizes_;  // empty when every group scans alone
  std::unique_ptr<LanePass> lanes_;
  bool queues_reads_ = false;
};
