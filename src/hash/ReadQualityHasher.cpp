#include "hash/ReadQualityHasher.h"

ReadQualityHasher::ReadQualityHasher(const ProgramOptions& options)
    : q_base(options.q_base), counter(options.e, options.seed) {
  counter.hash_seed = rep.seed(options.seed);
  counter.hash_kind = options.hash_kind;
}

void ReadQualityHasher::setPair(uint64_t q, int k_value) {
  q_cutoff = q;
  rep.init(k_value);
  k = static_cast<uint64_t>(static_cast<int64_t>(k_value));
  // The sketch file records the pair, so that sketches of different pairs are
  // never merged.
  counter.pair = SketchPair{q, k};
}

std::vector<ReadQualityHasher> makeHashers(const ProgramOptions& options) {
  std::vector<ReadQualityHasher> hashers;
  const size_t pairs = options.q.size() * options.k.size();
  if (pairs == 0) return hashers;
  const ReadQualityHasher prototype(options);
  hashers.reserve(pairs);
  for (uint64_t q : options.q) {
    for (int32_t k : options.k) {
      hashers.push_back(prototype);
      hashers.back().setPair(q, k);
    }
  }
  return hashers;
}
