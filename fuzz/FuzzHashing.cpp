/*
 * Both run helpers hash with SmallPairs(), the settings EmptySmallPairs() builds its sets from, so
 * sketches from two runs line up index by index. A caller takes one set per run, fills each, then
 * hands both to SameSketches().
 */
#include "FuzzHashing.h"

#include <cstring>
#include <deque>

#include "run/ParallelRun.h"
#include "run/SequentialRun.h"

HashSettings SmallPairs() {
  HashSettings options;
  options.k = {1, 5, 31};
  options.q = {0, 20};
  options.e = 0.2;
  options.seed = 1;
  return options;
}

// A second call with the same slot clears the set that earlier references still name, so results
// to be compared need different slots.
std::vector<ReadQualityHasher>& EmptySmallPairs(size_t slot) {
  // A deque: growing it leaves the sets handed out before where they are.
  static std::deque<std::vector<ReadQualityHasher>> sets;
  // Asking for slot 4 first makes five sets; 0 to 3 stay empty until their own first call.
  if (slot >= sets.size()) sets.resize(slot + 1);
  std::vector<ReadQualityHasher>& hashers = sets[slot];
  if (hashers.empty()) {
    hashers = makeHashers(SmallPairs());
  } else {
    for (ReadQualityHasher& h : hashers) h.counter.clear();
  }
  return hashers;
}

bool SameSketches(const std::vector<ReadQualityHasher>& a,
                  const std::vector<ReadQualityHasher>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const StreamCounter& x = a[i].counter;
    const StreamCounter& y = b[i].counter;
    // Sizes must match before the memcmp calls, which take their lengths from x alone.
    if (x.total != y.total || x.words_per_level != y.words_per_level) return false;
    if (std::memcmp(x.level_sums.get(), y.level_sums.get(), x.MAX_TABLE * sizeof(uint64_t)) != 0 ||
        std::memcmp(x.counters.get(), y.counters.get(), x.counterWords() * sizeof(uint64_t)) != 0)
      return false;
  }
  return true;
}

bool HashOnThreads(BatchProducer& producer, size_t threads, uint64_t chunk_reads,
                   std::vector<ReadQualityHasher>& hashers) {
  RunSettings settings;
  // The cast must be to a reference: a cast by value would fill a temporary copy.
  static_cast<HashSettings&>(settings) = SmallPairs();
  settings.chunk_size = chunk_reads;
  return HashFilesInParallel(settings, producer, false, threads, hashers);
}

bool HashInOrder(const std::vector<std::string>& files, const SourceOpener& open,
                 std::vector<ReadQualityHasher>& hashers) {
  RunSettings settings;
  static_cast<HashSettings&>(settings) = SmallPairs();
  settings.files = files;
  return HashFilesSequentially(settings, open, false, hashers);
}
