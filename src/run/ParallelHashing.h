#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "hash/PairGroups.h"
#include "io/fastx/FastxSource.h"
#include "run/BamBlockUnpacker.h"
#include "run/BatchPool.h"
#include "run/ReadBatch.h"
#include "run/WorkQueue.h"
#include "sketch/StreamCounter.h"

// Every hashing thread owns a full set of hashers (copies of the run's, with
// empty sketches of the same table and seed) and hashes whole reads into them,
// so a k-mer window never spans two reads and nothing is shared while hashing.
// The thread sets are merged at the end, on as many threads, each taking a run
// of every table; capped sums of capped counts equal the capped counts of the
// union, so the sketches equal the sequential run's.
template <typename Hasher>
class ParallelHashing {
 public:
  ParallelHashing(std::vector<Hasher>& hashers, size_t threads)
      : hashers_(hashers),
        replicas_(threads - 1, hashers),
        pool_(threads * kBatchesPerThread + 1, threads),
        threads_(threads),
        union_full_(new std::atomic<uint32_t>[hashers.size()]) {
    for (size_t p = 0; p < hashers_.size(); ++p) {
      union_full_[p].store(0, std::memory_order_relaxed);
      auto prepare = [this, p](StreamCounter& table) {
        table.union_full_levels = &union_full_[p];
        table.mapTableOnHugePages();
      };
      prepare(hashers_[p].counter);
      std::vector<StreamCounter*> copies;
      for (std::vector<Hasher>& set : replicas_) {
        prepare(set[p].counter);
        copies.push_back(&set[p].counter);
      }
      hashers_[p].counter.shareUpperLevels(copies.data(), copies.size());
    }
    try {
      for (size_t t = 0; t < threads; ++t)
        workers_.emplace_back([this, t] { work(t == 0 ? hashers_ : replicas_[t - 1]); });
    } catch (const std::system_error& e) {
      stop();  // the threads already started
      throw std::runtime_error("could not start a hashing thread: " + e.code().message());
    } catch (...) {
      stop();
      throw;
    }
  }

  // Without finish() (the reader failed): the threads are stopped, nothing is
  // merged.
  ~ParallelHashing() {
    stop();
    forgetUnion();
  }

  ReadBatch* acquire() {
    ReadBatch* b = pool_.acquire();
    b->clear();
    releaseLargeBuffer(*b);
    return b;
  }

  // True once a hashing thread has failed (out of memory): the reader stops,
  // and finish() passes the failure on.
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  // Hands a filled batch to the threads, whole: a batch holds enough work
  // that waking a thread for it costs little (wake-ups are dear on some
  // virtual machines).
  void publish(ReadBatch* batch) { queue_.push(batch); }

  // Waits until every batch published has been hashed, while the caller
  // holds the one it fills.
  void waitForPublished() { pool_.waitUntilIdle(1); }

  // The first pair's sketch over everything published so far (waits for it;
  // the idle hashing threads' cores do the merge).
  StreamCounter firstPairSoFar() {
    pool_.waitUntilIdle();
    StreamCounter merged(hashers_.front().counter);
    std::vector<const StreamCounter*> parts = {&hashers_.front().counter};
    for (const std::vector<Hasher>& set : replicas_) parts.push_back(&set.front().counter);
    merged.mergeAll(parts.data(), parts.size(), threads_);
    return merged;
  }

  // Waits for the threads and folds their sketches into the run's hashers;
  // rethrows, on the calling thread, what made a hashing thread fail.
  void finish() {
    if (finished_) return;
    finished_ = true;
    stop();
    forgetUnion();
    if (failure_) std::rethrow_exception(failure_);
    // A thread that hashed nothing into a pair adds nothing to it.
    std::vector<StreamCounter::Merge> merges(hashers_.size());
    for (size_t p = 0; p < hashers_.size(); ++p) {
      merges[p].into = &hashers_[p].counter;
      for (const std::vector<Hasher>& set : replicas_)
        if (set[p].counter.total > 0) merges[p].parts.push_back(&set[p].counter);
    }
    StreamCounter::MergeEach(merges, threads_);
    replicas_.clear();
  }

 private:
  void stop() {
    if (workers_.empty()) return;
    queue_.close();
    for (std::thread& w : workers_) w.join();
    workers_.clear();
  }

  // What one hashing thread keeps from batch to batch.
  struct WorkerState {
    WorkerState(std::vector<Hasher>& mine, const std::atomic<bool>& failed)
        : pairs(mine), give_up(failed) {}
    PairGroups pairs;
    ReadBatch decoded;            // a raw or packed batch's reads as text
    FastxSplit::Text segment;     // a segment of a stream
    std::vector<ReadView> reads;  // the reads of one batch
    BamBlockUnpacker bam;
    const std::atomic<bool>& give_up;  // set once a hashing thread has failed
    // Segments of a file read in segments: the one held (checked, to be
    // hashed once proven) and room for the next.
    FastxSplit::Text file_segments[2];
    size_t held_at = 0;
    std::shared_ptr<FastxSplit> held_split;  // null when none is held
    uint64_t held_index = 0;
  };

  // Every batch taken is given back, hashed or not, so that the reader never
  // waits for a thread that has failed; after a failure nothing more is
  // hashed.
  void work(std::vector<Hasher>& mine) {
    std::unique_ptr<WorkerState> state;
    ReadBatch* batch;
    for (;;) {
      if (!queue_.tryPop(batch)) {
        // Nothing to do meanwhile: the held segment is hashed before this
        // thread sleeps.
        hashHeld(state, mine);
        if (!queue_.pop(batch)) break;
      }
      attempt(state, mine, [&] {
        if (batch->split && !batch->split->streamed()) {
          checkFileSegment(*batch, *state);
        } else {
          hash(*batch, *state);
          countHashed();
        }
      });
      giveBack(batch);
    }
    hashHeld(state, mine);
  }

  // Runs `step` unless a hashing thread has failed, and records its failure.
  template <typename Step>
  void attempt(std::unique_ptr<WorkerState>& state, std::vector<Hasher>& mine, Step step) {
    if (failed()) return;
    try {
      if (!state) state = std::make_unique<WorkerState>(mine, failed_);
      step();
    } catch (...) {
      recordFailure(std::current_exception());
      state.reset();
    }
  }

  void giveBack(ReadBatch* batch) {
    // A segment must be taken or given up, or the reader waits for it.
    if (batch->split) batch->split->abandon(batch->segment, batch->text);
    pool_.release(batch);
  }

  // A segment of a file is read and checked at once, but hashed only after
  // this thread has checked its next one: a segment may be hashed only once
  // every segment before it is proven, and by then those taken just before
  // it by other threads mostly are, where waiting for them at once would
  // leave this thread idle. The batch itself only names the segment and
  // goes back at once.
  void checkFileSegment(const ReadBatch& batch, WorkerState& state) {
    batch.split->check(batch.segment, state.file_segments[state.held_at ^ 1]);
    hashHeldSegment(state);
    state.held_at ^= 1;
    state.held_split = batch.split;
    state.held_index = batch.segment;
  }

  void hashHeld(std::unique_ptr<WorkerState>& state, std::vector<Hasher>& mine) {
    if (state && state->held_split) attempt(state, mine, [&] { hashHeldSegment(*state); });
  }

  void hashHeldSegment(WorkerState& state) {
    if (!state.held_split) return;
    const std::shared_ptr<FastxSplit> split = std::move(state.held_split);
    if (!split->awaitProof(state.held_index)) return;
    const FastxSplit::Text& text = state.file_segments[state.held_at];
    hashProven(text, text.data(), text.size, state);
    countHashed();
  }

  // Not after the first batch: the other threads' tables are still empty,
  // and reading a table gives it memory on some systems.
  void countHashed() {
    if (batches_hashed_.fetch_add(1, std::memory_order_relaxed) % kUnionCheckEvery ==
        kUnionCheckEvery - 1)
      markLevelsFullInUnion();
  }

  // The reads of a proven segment, whose records are chunk[0, size): where
  // they lie when the proof found them all in place, else parsed.
  static void hashProven(const FastxSplit::Text& segment, const char* chunk, size_t size,
                         WorkerState& state) {
    if (segment.in_place) {
      state.pairs.processReads(segment.reads.data(), segment.reads.size());
      return;
    }
    hashRecords(chunk, size, state);
  }

  // The records of chunk[0, size) of FASTA/FASTQ text.
  static void hashRecords(const char* chunk, size_t size, WorkerState& state) {
    state.decoded.clear();
    releaseLargeBuffer(state.decoded);
    parse(chunk, size, state);
    state.decoded.views(0, state.decoded.entries.size(), state.reads);
    state.pairs.processReads(state.reads.data(), state.reads.size());
  }

  static void hash(const ReadBatch& batch, WorkerState& state) {
    if (batch.piece.seq) {
      const ReadBatch::Piece& p = batch.piece;
      state.pairs.processReadPart(p.seq, p.len, p.qual, p.first, p.count);
      return;
    }
    if (batch.blocks.chain) {
      state.bam.unpack(
          batch, [&state](const ReadView* reads, size_t n) { state.pairs.processReads(reads, n); },
          state.give_up);
      return;
    }
    if (batch.split) {
      if (batch.split->prove(batch.segment, batch.offset, batch.text.data(), batch.text.size(),
                             state.segment))
        hashProven(state.segment, batch.text.data(), batch.text.size(), state);
      return;
    }
    if (batch.raw) {
      hashRecords(batch.text.data(), batch.text.size(), state);
      return;
    }
    const ReadBatch* text = &batch;
    if (batch.packed) {
      state.decoded.clear();
      releaseLargeBuffer(state.decoded);
      state.decoded.addDecoded(batch);
      text = &state.decoded;
    }
    text->views(0, text->entries.size(), state.reads);
    state.pairs.processReads(state.reads.data(), state.reads.size());
  }

  // A read too long to be worth a copy is hashed where the parser holds it;
  // the sketches do not depend on the order of the reads.
  static void parse(const char* chunk, size_t size, WorkerState& state) {
    std::unique_ptr<ReadSource> records = MakeFastxSource(MakeMemorySource(chunk, size), "");
    ReadView r;
    while (records->next(r)) {
      if (r.len >= kBatchTextBytes) {
        state.pairs.processRead(r.seq, r.len, r.qual);
      } else {
        state.decoded.add(r);
      }
    }
  }

  // A batch that held a long record gives its memory back rather than keep it
  // for ordinary batches.
  static void releaseLargeBuffer(ReadBatch& batch) {
    if (batch.text.capacity() > 4 * kBatchTextBytes) std::string().swap(batch.text);
  }

  // Every thread fills tables of its own, and each must fill a level before
  // it knows the level is full; their union is full far sooner (eight tables
  // of an eighth of the reads each take about three times the adds of one).
  // Now and then one thread looks which levels are full in the union, and
  // every thread then leaves their values out.
  static constexpr uint64_t kUnionCheckEvery = 32;
  void markLevelsFullInUnion() {
    std::unique_lock<std::mutex> lock(union_check_, std::try_to_lock);
    if (!lock) return;
    std::vector<const StreamCounter*> tables;
    for (size_t p = 0; p < hashers_.size(); ++p) {
      tables.assign(1, &hashers_[p].counter);
      for (const std::vector<Hasher>& set : replicas_) tables.push_back(&set[p].counter);
      uint32_t full = union_full_[p].load(std::memory_order_relaxed);
      for (uint64_t level = 0; level <= StreamCounter::Shape::kTopLevel; ++level) {
        if (full >> level & 1) continue;
        if (!StreamCounter::LevelFullInUnion(tables.data(), tables.size(), level)) break;
        full |= uint32_t{1} << level;
      }
      union_full_[p].store(full, std::memory_order_relaxed);
    }
  }

  // The run's own hashers outlive the union they were pointed at, and hold
  // their upper levels alone again.
  void forgetUnion() {
    for (Hasher& h : hashers_) {
      h.counter.union_full_levels = nullptr;
      h.counter.keepUpperLevels();
    }
  }

  void recordFailure(std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    if (!failure_) failure_ = failure;
    failed_.store(true, std::memory_order_release);
  }

  std::vector<Hasher>& hashers_;
  std::vector<std::vector<Hasher>> replicas_;
  BatchPool pool_;
  WorkQueue<ReadBatch*> queue_;
  std::vector<std::thread> workers_;
  size_t threads_;
  bool finished_ = false;
  std::mutex failure_mutex_;
  std::exception_ptr failure_;  // read after the threads are joined
  std::atomic<bool> failed_{false};
  std::unique_ptr<std::atomic<uint32_t>[]> union_full_;  // per pair
  std::atomic<uint64_t> batches_hashed_{0};
  std::mutex union_check_;
};
