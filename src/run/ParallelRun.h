#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "run/BatchProducer.h"
#include "run/ParallelHashing.h"
#include "run/Progress.h"
#include "run/ReadBatch.h"
#include "run/RunSettings.h"
#include "sketch/StreamCounter.h"

// The reader (the calling thread) fills batches of up to chunk_size reads while
// `threads` hashing threads work on the previous ones. With `progress`, batches
// end at every 100000th read and the --online line is printed there from the
// merged first-pair sketches, exactly as the sequential run prints it.
template <typename Hasher>
bool HashFilesInParallel(const RunSettings& settings, BatchProducer& producer, bool progress,
                         size_t threads, std::vector<Hasher>& hashers) {
  if (hashers.empty()) {
    ReadBatch batch;
    while (producer.fill(batch, settings.chunk_size)) {
      if (batch.split) batch.split->abandon(batch.segment, batch.text);
      batch.clear();
    }
    return producer.ok();
  }
  ParallelHashing<Hasher> engine(hashers, threads);
  producer.setWaitForHashing([&engine] { engine.waitForPublished(); });
  const uint64_t chunk = std::max<uint64_t>(1, settings.chunk_size);
  uint64_t reads = 0;
  while (!engine.failed()) {
    ReadBatch* batch = engine.acquire();
    const uint64_t limit =
        progress ? std::min(chunk, kProgressInterval - reads % kProgressInterval) : chunk;
    if (!producer.fill(*batch, limit)) {
      engine.publish(batch);
      break;
    }
    reads += batch->reads;
    const bool counted = batch->reads > 0;
    engine.publish(batch);
    if (progress && counted && reads % kProgressInterval == 0) {
      const StreamCounter so_far = engine.firstPairSoFar();
      if (!engine.failed()) PrintProgress(reads, so_far);
    }
  }
  engine.finish();
  return producer.ok();
}
