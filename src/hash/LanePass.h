#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "hash/LaneScan.h"
#include "hash/ReadQualityHasher.h"
#include "io/source/ReadSource.h"

// Hashes reads eight at a time for every k-mer size at once (LaneScan.h) and
// adds the values to the sketches afterwards, table by table: two tight loops
// instead of one that alternates between hashing and random table accesses.
// The sketches end exactly as with the read hashers' own scans, since a
// sketch does not depend on the order of its values.
class LanePass {
 public:
  // Reads longer than this and sizes above kMaxK are left to the caller.
  static constexpr uint64_t kMaxReadLength = 512;
  static constexpr uint64_t kMaxK = 255;

  // One size's pairs: their hashers (all of that k) and thresholds.
  struct Size {
    uint64_t k;
    std::vector<ReadQualityHasher*> hashers;
    std::vector<int8_t> thresholds;
  };

  // All hashers are copies of one prototype (one table, one value kind); at
  // most kMaxLaneMembers of them in all, each k at most kMaxK.
  explicit LanePass(const std::vector<Size>& sizes);

  static bool takesRead(uint64_t len) { return len <= kMaxReadLength; }

  // Queues a read (takesRead(len)); it is hashed with the next seven.
  void add(const ReadView& read) {
    waiting_[waiting_count_++] = LaneRead{read.seq, read.qual, read.len};
    if (waiting_count_ == kLanes) scanWaiting();
  }

  // add() for a read that need not outlive the call: the pass keeps a copy
  // until it is hashed, so a caller reading one read at a time needs no
  // bunch of its own.
  void addCopy(const ReadView& read);

  // Hashes the reads queued and brings every sketch up to date. The reads
  // handed to add() must stay valid until then.
  void finish();

 private:
  struct Target {
    ReadQualityHasher* hasher;
    StreamCounter::Shape shape;
  };
  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };

  void scanWaiting();
  void makeRoom(uint64_t longest);
  uint32_t fullLevels(size_t member) const;
  // Adds a member's waiting places to its table, and counts its windows.
  void apply(size_t member);
  // Hands a member's waiting sampled values to its sample's buffer.
  void offerSampled(size_t member);

  std::vector<LaneGroup> groups_;
  std::vector<LaneMember> members_;
  std::vector<Target> targets_;
  // Each member's room for its places, one after the other; left unset (a
  // pass writes a place before it reads it). Sized for the longest reads
  // seen (scan_room_ values a scan may add), so that a pass over short reads
  // takes less memory.
  std::unique_ptr<uint64_t[]> places_;
  // The like for the values each member's sample may keep, when the pass
  // samples.
  std::unique_ptr<uint64_t[]> sampled_;
  uint64_t scan_room_ = 0;
  std::vector<uint64_t> table_words_;
  std::unique_ptr<void, FreeDeleter> ring_;
  // Room for the copies of the reads waiting (addCopy): bases then
  // qualities, kMaxReadLength each per lane. Made on the first copy.
  std::unique_ptr<char[]> copies_;
  LaneJob job_;
  LaneRead waiting_[kLanes];
  size_t waiting_count_ = 0;
};
