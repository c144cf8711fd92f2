#include "io/bam/BamRecordChain.h"

#include <htslib/sam.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "io/bam/BamRecordInBlock.h"

namespace {

constexpr uint16_t kLeftOutFlags = BAM_FQCFAIL | BAM_FDUP;
// htslib rejects a record whose length leaves no room for its fixed fields.
constexpr int32_t kCoreBytes = 32;
// Jobs handed over before their turn, at most: they hold their data. A thread
// with one more waits; the job whose turn it is never does, and it is always
// held by a thread, since the hashing threads take the batches in the order
// they were filled.
constexpr size_t kMostWaiting = 16;
// Emptied jobs kept for their buffers.
constexpr size_t kMostSpare = 32;
// How often a thread waiting to hand a job over looks whether the run has
// failed: a thread that failed never hands its job over.
constexpr std::chrono::milliseconds kGiveUpCheck{20};

int32_t RecordLength(const uint8_t* at) {
  int32_t value;
  std::memcpy(&value, at, sizeof value);  // little-endian, as BAM
  return value;
}

uint64_t VirtualOffset(uint64_t block_offset, uint64_t within) {
  return block_offset << 16 | within;
}

// The virtual offset of position `at` of the data of the job's blocks [0,
// whole), all of them holding data.
uint64_t VirtualOffsetOf(const InflatedJob& job, size_t whole, size_t at) {
  size_t i = 0;
  while (i + 1 < whole && job.starts[i + 1] <= at) ++i;
  return VirtualOffset(job.blocks[i].offset, at - job.starts[i]);
}

}  // namespace

BamRecordChain::BamRecordChain(uint64_t offset, uint32_t skip, int32_t targets)
    : targets_(targets), skip_(skip), skip_from_(VirtualOffset(offset, skip)) {}

InflatedJobPtr BamRecordChain::emptyJob() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.empty()) return std::make_unique<InflatedJob>();
  InflatedJobPtr job = std::move(spare_.back());
  spare_.pop_back();
  return job;
}

void BamRecordChain::handOver(InflatedJobPtr job, const std::atomic<bool>& give_up) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!broken_ && job->sequence != next_ && waiting_.size() >= kMostWaiting) {
    if (give_up.load(std::memory_order_acquire)) return;
    turn_.wait_for(lock, kGiveUpCheck);
  }
  if (broken_) return;
  waiting_[job->sequence] = std::move(job);
  if (walking_) return;  // the thread walking takes it in its turn
  // Walked without the lock, so that the other threads hand over and take
  // jobs meanwhile: only the thread walking touches what the walk keeps.
  walking_ = true;
  for (auto at = waiting_.find(next_); at != waiting_.end(); at = waiting_.find(next_)) {
    InflatedJobPtr turn = std::move(at->second);
    waiting_.erase(at);
    lock.unlock();
    turn->reads.clear();
    if (!stopped_) walk(*turn);
    reads_found_.fetch_add(turn->reads.size(), std::memory_order_relaxed);
    uint64_t bases = 0;
    for (const PackedRead& read : turn->reads) bases += read.len;
    bases_found_.fetch_add(bases, std::memory_order_relaxed);
    lock.lock();
    ++next_;
    found_.push_back(std::move(turn));
    turn_.notify_all();
  }
  walking_ = false;
}

InflatedJobPtr BamRecordChain::nextFound() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (found_.empty()) return nullptr;
  InflatedJobPtr job = std::move(found_.front());
  found_.pop_front();
  return job;
}

void BamRecordChain::recycle(InflatedJobPtr job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.size() < kMostSpare) spare_.push_back(std::move(job));
}

void BamRecordChain::abandon(uint64_t sequence) {
  (void)sequence;
  std::lock_guard<std::mutex> lock(mutex_);
  broken_ = true;
  turn_.notify_all();
}

void BamRecordChain::walk(InflatedJob& job) {
  size_t whole = job.whole;
  for (size_t i = 0; i < whole; ++i) {
    if (job.blocks[i].data_size == 0) whole = i;
  }
  const uint8_t* data = job.data.data();
  const size_t limit = job.starts[whole];
  size_t at = std::min<uint64_t>(skip_, limit);
  skip_ -= at;
  if (skip_ == 0 && !carried_.empty()) at = completeCarried(job, at, limit);
  while (!stopped_ && skip_ == 0 && carried_.empty() && at < limit) {
    const size_t left = limit - at;
    if (left >= 4) {
      const int32_t length = RecordLength(data + at);
      if (length < kCoreBytes) {
        stopAt(VirtualOffsetOf(job, whole, at));
        return;
      }
      if (uint64_t{4} + static_cast<uint32_t>(length) <= left) {
        BamRecordFields fields;
        const uint64_t size = CheckRecordInPlace(data + at, left, targets_, fields);
        if (size == 0) {
          stopAt(VirtualOffsetOf(job, whole, at));
          return;
        }
        ++records_;
        take(fields.read, fields.flag, job.reads);
        at += size;
        continue;
      }
    }
    carried_from_ = VirtualOffsetOf(job, whole, at);
    carried_.assign(data + at, data + limit);
    at = limit;
  }
  if (!stopped_ && whole < job.blocks.size()) {
    stopAt(skip_ > 0           ? skip_from_
           : !carried_.empty() ? carried_from_
                               : VirtualOffset(job.blocks[whole].offset, 0));
  }
}

size_t BamRecordChain::completeCarried(InflatedJob& job, size_t at, size_t limit) {
  const uint8_t* data = job.data.data();
  for (;;) {
    uint64_t need;
    if (carried_.size() < 4) {
      need = 4 - carried_.size();
    } else {
      const int32_t length = RecordLength(carried_.data());
      if (length < kCoreBytes) {
        stopAt(carried_from_);
        return at;
      }
      need = uint64_t{4} + static_cast<uint32_t>(length) - carried_.size();
      if (need == 0) break;
    }
    const size_t taken = static_cast<size_t>(std::min<uint64_t>(need, limit - at));
    if (taken == 0) return at;  // still cut: carried on to the next job
    carried_.insert(carried_.end(), data + at, data + at + taken);
    at += taken;
  }
  BamRecordFields fields;
  if (CheckRecordInPlace(carried_.data(), carried_.size(), targets_, fields) == 0) {
    stopAt(carried_from_);
    return at;
  }
  // The fields point into the buffer, which moves to `joined` with them.
  job.joined.swap(carried_);
  carried_.clear();
  ++records_;
  take(fields.read, fields.flag, job.reads);
  return at;
}

void BamRecordChain::take(const PackedRead& read, uint16_t flag, std::vector<PackedRead>& reads) {
  if ((flag & kLeftOutFlags) || read.len == 0) return;
  reads.push_back(read);
}

void BamRecordChain::stopAt(uint64_t virtual_offset) {
  stopped_ = true;
  resume_.virtual_offset = virtual_offset;
  resume_.records = records_;
}

bool BamRecordChain::end(uint64_t jobs, uint64_t end_offset, Resume& resume) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (next_ != jobs || broken_) return false;
  if (!stopped_) {
    stopAt(skip_ > 0           ? skip_from_
           : !carried_.empty() ? carried_from_
                               : VirtualOffset(end_offset, 0));
  }
  resume = resume_;
  return true;
}
