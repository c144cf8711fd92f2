#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "ProgramOptions.h"
#include "run/MultiFileReader.h"
#include "run/Progress.h"
#include "run/ReadBatch.h"
#include "run/WorkQueue.h"
#include "sketch/StreamCounter.h"

// Batches in flight: one being filled while up to two are hashed.
constexpr size_t kBatchesInFlight = 3;
// A batch ends after chunk_size reads or this many bytes of text, whichever
// comes first, so long reads do not blow up memory.
constexpr uint64_t kBatchTextBytes = uint64_t{16} << 20;
// Slices per hashing thread and batch: enough for the threads to even out.
constexpr size_t kSlicesPerThread = 4;

// The free batches. The reader takes one to fill; the worker that hashes a
// batch's last slice gives it back.
class BatchPool {
 public:
  explicit BatchPool(size_t count) : batches_(count) {
    for (ReadBatch& b : batches_) free_.push_back(&b);
  }

  ReadBatch* acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    returned_.wait(lock, [this] { return !free_.empty(); });
    ReadBatch* b = free_.back();
    free_.pop_back();
    return b;
  }

  void release(ReadBatch* b) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(b);
    }
    returned_.notify_all();
  }

  // Waits until every batch handed out has been hashed.
  void waitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    returned_.wait(lock, [this] { return free_.size() == batches_.size(); });
  }

 private:
  std::vector<ReadBatch> batches_;
  std::vector<ReadBatch*> free_;
  std::mutex mutex_;
  std::condition_variable returned_;
};

struct Slice {
  ReadBatch* batch = nullptr;
  size_t begin = 0;
  size_t end = 0;
};

// Every hashing thread owns a full set of hashers (copies of the run's, with
// empty sketches of the same table and seed) and hashes whole reads into them,
// so a k-mer window never spans two reads and nothing is shared while hashing.
// The thread sets are merged at the end; capped sums of capped counts equal
// the capped counts of the union, so the sketches equal the sequential run's.
template <typename Hasher>
class ParallelHashing {
 public:
  ParallelHashing(std::vector<Hasher>& hashers, size_t threads)
      : hashers_(hashers), replicas_(threads - 1, hashers), pool_(kBatchesInFlight) {
    for (size_t t = 0; t < threads; ++t)
      workers_.emplace_back([this, t] { work(t == 0 ? hashers_ : replicas_[t - 1]); });
  }

  ~ParallelHashing() { finish(); }

  ReadBatch* acquire() {
    ReadBatch* b = pool_.acquire();
    b->clear();
    return b;
  }

  // Hands a filled batch to the threads, cut into slices.
  void publish(ReadBatch* batch) {
    const size_t n = batch->entries.size();
    if (n == 0) {
      pool_.release(batch);
      return;
    }
    const size_t slices = std::min(n, workers_.size() * kSlicesPerThread);
    batch->pending = slices;
    for (size_t s = 0; s < slices; ++s)
      queue_.push(Slice{batch, n * s / slices, n * (s + 1) / slices});
  }

  // The first pair's sketch over everything published so far (waits for it).
  StreamCounter firstPairSoFar() {
    pool_.waitUntilIdle();
    StreamCounter merged(hashers_.front().counter);
    merged.merge(hashers_.front().counter);
    for (std::vector<Hasher>& set : replicas_) merged.merge(set.front().counter);
    return merged;
  }

  // Waits for the threads and folds their sketches into the run's hashers.
  void finish() {
    if (workers_.empty()) return;
    queue_.close();
    for (std::thread& w : workers_) w.join();
    workers_.clear();
    for (std::vector<Hasher>& set : replicas_)
      for (size_t p = 0; p < hashers_.size(); ++p) hashers_[p].counter.merge(set[p].counter);
    replicas_.clear();
  }

 private:
  void work(std::vector<Hasher>& mine) {
    Slice s;
    while (queue_.pop(s)) {
      const ReadBatch& b = *s.batch;
      // Pair outer: one sketch stays hot in cache over the slice.
      for (Hasher& h : mine) {
        for (size_t i = s.begin; i < s.end; ++i) {
          const ReadBatch::Entry& e = b.entries[i];
          h.processRead(b.seqOf(e), e.len, b.qualOf(e));
        }
      }
      if (--s.batch->pending == 0) pool_.release(s.batch);
    }
  }

  std::vector<Hasher>& hashers_;
  std::vector<std::vector<Hasher>> replicas_;
  BatchPool pool_;
  WorkQueue<Slice> queue_;
  std::vector<std::thread> workers_;
};

// The reader (the calling thread) fills batches of up to chunk_size reads while
// `threads` hashing threads work on the previous ones. With `progress`, batches
// end at every 100000th read and the --online line is printed there from the
// merged first-pair sketches, exactly as the sequential run prints it.
template <typename Hasher>
bool HashFilesInParallel(const ProgramOptions& opt, const SourceOpener& open, bool progress,
                         size_t threads, std::vector<Hasher>& hashers) {
  MultiFileReader reader(opt.files, open);
  if (hashers.empty()) {
    ReadView read;
    while (reader.next(read)) {
    }
    return reader.ok();
  }
  ParallelHashing<Hasher> engine(hashers, threads);
  const uint64_t chunk = std::max<uint64_t>(1, opt.chunk_size);
  uint64_t reads = 0, last_progress = 0;
  bool more = true;
  while (more) {
    ReadBatch* batch = engine.acquire();
    ReadView read;
    while (batch->entries.size() < chunk && batch->text.size() < kBatchTextBytes) {
      if (!(more = reader.next(read))) break;
      batch->add(read);
      ++reads;
      if (progress && reads % kProgressInterval == 0) break;
    }
    engine.publish(batch);
    if (progress && reads % kProgressInterval == 0 && reads != last_progress) {
      PrintProgress(reads, engine.firstPairSoFar());
      last_progress = reads;
    }
  }
  engine.finish();
  return reader.ok();
}
