#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "io/gzip/BgzfBlocks.h"
#include "io/source/ReadSource.h"

class BamRecordChain;

// Blocks of a BAM file on their way to a hashing thread, compressed; their
// bytes travel beside them. `sequence` is their place among the file's jobs.
struct BamBlockJob {
  std::shared_ptr<BamRecordChain> chain;  // null: no blocks
  uint64_t sequence = 0;
  std::vector<BgzfBlock> blocks;

  void clear() {
    chain.reset();
    sequence = 0;
    blocks.clear();
  }
};

// One job's blocks decompressed, on their way to being walked and hashed:
// the data of block i at starts[i], the first `whole` blocks decompressed
// whole (block `whole`, if any, is damaged). Once walked, `reads` point into
// `data` or `joined`.
struct InflatedJob {
  uint64_t sequence = 0;
  std::vector<BgzfBlock> blocks;
  std::vector<uint8_t> data;
  std::vector<uint32_t> starts;
  size_t whole = 0;
  std::vector<PackedRead> reads;
  std::vector<uint8_t> joined;  // a record that began in an earlier job
};
using InflatedJobPtr = std::unique_ptr<InflatedJob>;

// The records of one BAM file whose blocks are decompressed by several
// threads, found in file order: each job's records begin where the last
// record of the jobs before it ends, so the jobs are walked in turn (a walk
// over the records' lengths, cheap beside decompressing), and a record cut by
// the end of a job is joined with the bytes that complete it.
//
// The walk ends for good at the first thing htslib would handle in its own
// way: a record it would reject or rewrite (see CheckRecordInPlace), a
// damaged block, an empty block (htslib takes that for the end of the file or
// skips it), or the end of the blocks the reader took. Where that is, and how
// many records come before it, is the place htslib reads on from, so that it
// reads and reports the rest exactly as it would have from the start.
class BamRecordChain {
 public:
  // The first record starts `skip` bytes into the data of the block at
  // `offset` (the header ends there). `targets`: reference sequences in the
  // header.
  BamRecordChain(uint64_t offset, uint32_t skip, int32_t targets);

  // Where htslib reads on: a BGZF virtual offset (block offset << 16 | offset
  // of the data within the block), and the records before it.
  struct Resume {
    uint64_t virtual_offset = 0;
    uint64_t records = 0;
  };

  // An empty job to decompress blocks into, its buffers reused.
  InflatedJobPtr emptyJob();

  // Hands over a decompressed job. The thread that hands over the job whose
  // turn it is finds the records of that job and of every job waiting behind
  // it (a thread that waited for its turn instead would stall the others
  // whenever the thread before it is held up). Waits, unless `give_up` is set
  // (another thread failed), while too many jobs wait for their turn.
  void handOver(InflatedJobPtr job, const std::atomic<bool>& give_up);

  // A job whose records have been found, to hash, or null: records flagged
  // 0x200 or 0x400, and records without bases, left out.
  InflatedJobPtr nextFound();

  // Takes back a job once hashed.
  void recycle(InflatedJobPtr job);

  // The job `sequence` will never be handed over (its thread failed): the
  // walk ends before it.
  void abandon(uint64_t sequence);

  // After `jobs` jobs have all been handed over and hashed, the last of them
  // ending at `end_offset`: where htslib reads on. False when a job never
  // was (a hashing thread failed).
  bool end(uint64_t jobs, uint64_t end_offset, Resume& resume);

  // Reads found so far, for the progress bar.
  uint64_t readsFound() const { return reads_found_.load(std::memory_order_relaxed); }
  uint64_t basesFound() const { return bases_found_.load(std::memory_order_relaxed); }

 private:
  // The walk and what it keeps from job to job (skip_ to resume_) belong to
  // the one thread walking at a time.
  void walk(InflatedJob& job);
  // Completes the record carried over from the jobs before from data[at,
  // limit); returns where the data not taken begins.
  size_t completeCarried(InflatedJob& job, size_t at, size_t limit);
  void stopAt(uint64_t virtual_offset);
  void take(const PackedRead& read, uint16_t flag, std::vector<PackedRead>& reads);

  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ = 0;                           // the job whose turn it is
  bool walking_ = false;                        // a thread is walking jobs
  std::map<uint64_t, InflatedJobPtr> waiting_;  // handed over before their turn
  std::deque<InflatedJobPtr> found_;            // walked, to hash
  std::vector<InflatedJobPtr> spare_;
  int32_t targets_;
  uint64_t skip_;                 // bytes before the next record starts
  uint64_t skip_from_;            // the virtual offset where they start
  std::vector<uint8_t> carried_;  // the start of a record cut by a job's end
  uint64_t carried_from_ = 0;     // its virtual offset
  uint64_t records_ = 0;
  bool stopped_ = false;
  bool broken_ = false;  // a job was abandoned
  Resume resume_;
  std::atomic<uint64_t> reads_found_{0};
  std::atomic<uint64_t> bases_found_{0};
};
