#pragma once

// src/hash/: from reads to values in the sketches. One hasher per (cutoff,
// k-mer size) pair (here, made from HashSettings.h), the rolling hash
// (RepHash.h) and its scans over one read (WindowScan.h) or eight at once
// (LaneScan.h, LanePass.h), and the grouping of pairs that share a k-mer size
// (PairGroups.h). It includes src/sketch/ and the reads of io/source/
// (ReadSource.h), never the run engines or the command line.

#include <cstdint>
#include <vector>

#include "hash/HashSettings.h"
#include "hash/RepHash.h"
#include "hash/SampleFeed.h"
#include "hash/WindowScan.h"
#include "sketch/StreamCounter.h"

// The hashing unit of one pair (cutoff Q, k-mer size k): every k-mer of a read
// whose bases are not N/n and have a quality of at least Q goes into its sketch.
struct ReadQualityHasher {
  uint64_t q_cutoff = 0;
  int64_t q_base;
  RepHash rep;
  uint64_t k = 0;
  StreamCounter counter;
  // The pair's spectrum sample, fed every value the sketch is offered
  // (those of full levels included); none unless the run keeps one.
  SampleFeed sample;

  // The prototype of a run: table drawn from the seed (the clock for 0); the
  // sketch records the seed actually used, so sketches of different tables
  // never look compatible.
  explicit ReadQualityHasher(const HashSettings& settings);

  // Makes this the hasher of pair (q, k_value); its sketch records the pair.
  void setPair(uint64_t q, int k_value);

  // Hashes every qualifying k-mer of seq[0..len-1] into the sketch. qual holds
  // one Phred+q_base character per base, compared as signed bytes with
  // Q + q_base (equal passes); a null qual (FASTA, BAM without qualities) lets
  // every base other than N/n pass. N/n and failing bases break the run, and a
  // window never spans a break; each run's first window is hashed from scratch.
  void processRead(const char* seq, uint64_t len, const char* qual) {
    if (len < k || len == 0) return;
    // A run with a spectrum sample takes a loop of its own, out of line, so
    // that the loop of a run without one stays as it was.
    if (__builtin_expect(sample.buffer() != nullptr, 0)) {
      processReadSampled(seq, len, qual);
      return;
    }
    scanRead<false>(seq, len, qual);
  }

  // processRead with every value also offered to the sample, before the
  // sketch may drop it for a full level.
  void processReadSampled(const char* seq, uint64_t len, const char* qual);

  // The scan of one read; with kSampled, every value goes to the sample too.
  template <bool kSampled>
  void scanRead(const char* seq, uint64_t len, const char* qual) {
    const int8_t threshold = static_cast<int8_t>(q_cutoff + static_cast<uint64_t>(q_base));
    // The table's fields are copied into the closure, and the count kept in a
    // local, so that counter stores cannot force them to be reloaded.
    const StreamCounter::Shape shape(counter);
    uint64_t* const counters = counter.counters.get();
    uint64_t* const level_sums = counter.level_sums.get();
    uint64_t added = 0;
    StreamCounter::DeferredAdds adds(shape, counters, level_sums);
    SampleBuffer* const sampled = sample.buffer();
    DispatchScan(qual != nullptr, counter.hash_kind, [&](auto has_quality, auto kind) {
      added = ScanWindows<has_quality, kind>(
          rep, seq, len, qual, threshold, [](uint64_t, int8_t) {},
          [&adds, sampled](uint64_t, uint64_t value) {
            if (kSampled) sampled->offer(value);
            adds.push(value);
          });
    });
    adds.flush();
    counter.total += added;
  }
};

// The run's hashers in pair index order: (q[0], k[0]), (q[0], k[1]), ...,
// all copies of one prototype (one random table), each with an empty sketch.
std::vector<ReadQualityHasher> makeHashers(const HashSettings& settings);
