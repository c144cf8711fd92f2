/*
 * Seeds one prototype hasher and copies it for each pair of cutoff and k-mer size, so the random
 * table is drawn once per call.
 */
#include "hash/ReadQualityHasher.h"

ReadQualityHasher::ReadQualityHasher(const HashSettings& settings)
    : q_base(settings.q_base), counter(settings.e, settings.seed) {
  counter.hash_seed = rep.seed(settings.seed);
  counter.hash_kind = settings.hash_kind;
}

void ReadQualityHasher::setPair(uint64_t q, int k_value) {
  q_cutoff = q;
  rep.init(k_value);
  k = static_cast<uint64_t>(static_cast<int64_t>(k_value));
  // Reads the k just assigned, and replaces the requested kind with the one for that size.
  counter.hash_kind = HashKindFor(counter.hash_kind, k);
  // The sketch file records the pair, so that sketches of different pairs are
  // never merged.
  counter.pair = SketchPair{q, k};
}

std::vector<ReadQualityHasher> makeHashers(const HashSettings& settings) {
  std::vector<ReadQualityHasher> hashers;
  const size_t pairs = settings.q.size() * settings.k.size();
  if (pairs == 0) return hashers;
  const ReadQualityHasher prototype(settings);
  hashers.reserve(pairs);
  for (uint64_t q : settings.q) {
    for (int32_t k : settings.k) {
      // Copying the prototype, not the previous hasher, hands setPair the kind as requested.
      // Cutoffs 10, 20 with sizes 21, 31 give (10, 21), (10, 31), (20, 21), (20, 31).
      hashers.push_back(prototype);
      hashers.back().setPair(q, k);
    }
  }
  return hashers;
}

__attribute__((noinline)) void ReadQualityHasher::processReadSampled(const char* seq, uint64_t len,
                                                                     const char* qual) {
  scanRead<true>(seq, len, qual);
}
