#pragma once

#include <cstdint>
#include <vector>

#include "sketch/StreamCounter.h"

// What a run's hashers are made from (makeHashers). Every pair of a cutoff in
// `q` and a size in `k` gets a hasher; pair (i, j) has index i * k.size() + j.
struct HashSettings {
  std::vector<int32_t> k;
  std::vector<uint64_t> q;
  // The offset of the quality characters: 33, or 64 with --q64.
  int64_t q_base = 33;
  // The sketches' error rate, which sizes their tables.
  double e = 0.01;
  // The seed of the random table; 0 draws one from the clock.
  int32_t seed = 0;
  HashKind hash_kind = HashKind::Min;
};
