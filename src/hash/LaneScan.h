#pragma once

#include <cstddef>
#include <cstdint>

// Hashing of eight reads at once, one read per 64-bit vector lane, for every
// k-mer size of a run in one pass over the bases (processors with AVX-512
// only; LaneScanAvailable() tells).
//
// The pass keeps prefix states instead of windows: with
//   P[0] = 0, P[e + 1] = rol1(P[e]) ^ T[s_e]
//   R[0] = 0, R[e + 1] = ror1(R[e]) ^ twin T[s_e]
// the strands of the window s[a .. a + k - 1] are
//   fwd = P[a + k] ^ rol^k(P[a]),  rev = rol^(k - 1)(R[a + k]) ^ ror1(R[a]),
// exactly the values of rolling (or hashing from scratch), for any k and
// whatever lies before a. The states need no restart at an N or a failing
// base: such a base only makes the windows that contain it unusable, which
// each pair tracks by the position of its last such base. Every lane moves
// one base per step, so the states of the last steps are kept in one small
// ring that serves all sizes.
//
// These are plain records so that the vector code shares no inline function
// with the rest of the program (a copy compiled for AVX-512 must never be the
// one a processor without it runs).

// One read of a lane. A null qual lets every base but N/n pass.
struct LaneRead {
  const char* seq = nullptr;
  const char* qual = nullptr;
  uint64_t len = 0;
};

// One pair's side of a pass: its cutoff, which levels of its sketch are full
// (their values would change nothing and are dropped), where the places of
// its values go (the sketch's word index times 64 plus the counter's bit
// offset), and how many windows qualified (its F1 share, dropped ones
// included). When the job samples, the values of qualifying windows up to
// sample_limit also go to `sampled`, full levels or not: the spectrum sample
// must see every window the sketch is offered.
struct LaneMember {
  int8_t threshold = 0;  // Q + offset, compared as a signed byte
  uint32_t full_levels = 0;
  uint64_t* places = nullptr;
  uint64_t place_count = 0;
  uint64_t windows = 0;
  uint64_t sample_limit = 0;
  uint64_t* sampled = nullptr;
  uint64_t sampled_count = 0;
};

// The pairs of one k-mer size.
struct LaneGroup {
  uint64_t k = 0;
  LaneMember* members = nullptr;
  size_t member_count = 0;
  bool long_fold = false;  // the min kind's fold of k-mers longer than 64
};

struct LaneJob {
  // The hash table split by word: table[c].w0, table[c].w1 and the same for
  // the complement's entry, 32 of each.
  const uint64_t* table_w0 = nullptr;
  const uint64_t* table_w1 = nullptr;
  const uint64_t* twin_w0 = nullptr;
  const uint64_t* twin_w1 = nullptr;
  bool min_kind = false;  // the smaller strand (else the high words' xor)
  // The sketches' shape (the same for all): counters per level minus one,
  // and log2 of the words per level.
  uint64_t index_mask = 0;
  uint64_t level_shift = 0;
  LaneGroup* groups = nullptr;
  size_t group_count = 0;
  // Room for ring_slots states of 256 bytes, 64-byte aligned; ring_slots is
  // a power of two above every group's k plus kLanes - 1 (the states of a
  // chunk of kLanes positions are kept before its windows are taken).
  void* ring = nullptr;
  uint64_t ring_slots = 0;
  // Whether any member keeps a spectrum sample: without one the pass takes
  // none of the sampling's work.
  bool sampling = false;
};

// Reads per pass, pairs (members of all groups) per pass at most, and pairs
// of one group at most.
constexpr size_t kLanes = 8;
constexpr size_t kMaxLaneMembers = 64;
constexpr size_t kMaxGroupMembers = 8;

// True when this processor runs ScanLanes.
bool LaneScanAvailable();

// Appends the place of every window's value of the kLanes reads that
// qualifies for a member and whose level is not in its full_levels to that
// member's places, and counts every qualifying window in its windows; with
// job.sampling, appends the values up to sample_limit of the qualifying
// windows to `sampled`. Each member's places (and sampled) need room for
// kLanes times the longest read's length more, plus kLanes.
void ScanLanes(const LaneJob& job, const LaneRead* reads);
