#include "run/BamBlockUnpacker.h"

#include <algorithm>

#include "io/bam/BamRecordText.h"

namespace {

// Buffers that grew beyond this for a long read give their memory back.
constexpr size_t kKeptBytes = size_t{1} << 22;
// Reads decoded and hashed at a time: their text stays in the core's cache
// between the two.
constexpr size_t kReadsAtOnce = 512;

// Tells the chain that a job will never be handed over when its thread fails
// before handing it over, so that no one waits for it.
class HandOverGuard {
 public:
  HandOverGuard(BamRecordChain& chain, uint64_t sequence) : chain_(chain), sequence_(sequence) {}
  ~HandOverGuard() {
    if (!done_) chain_.abandon(sequence_);
  }
  HandOverGuard(const HandOverGuard&) = delete;
  HandOverGuard& operator=(const HandOverGuard&) = delete;
  void done() { done_ = true; }

 private:
  BamRecordChain& chain_;
  uint64_t sequence_;
  bool done_ = false;
};

}  // namespace

void BamBlockUnpacker::unpack(const ReadBatch& batch, const Hash& hash,
                              const std::atomic<bool>& give_up) {
  BamRecordChain& chain = *batch.blocks.chain;
  {
    HandOverGuard guard(chain, batch.blocks.sequence);
    InflatedJobPtr job = chain.emptyJob();
    job->sequence = batch.blocks.sequence;
    job->blocks = batch.blocks.blocks;
    job->whole = inflater_.inflate(batch.bytesAt(0), job->blocks.data(), job->blocks.size(),
                                   job->data, job->starts);
    chain.handOver(std::move(job), give_up);
    guard.done();
  }
  while (InflatedJobPtr found = chain.nextFound()) {
    const std::vector<PackedRead>& packed = found->reads;
    for (size_t i = 0; i < packed.size(); i += kReadsAtOnce) {
      decode(packed.data() + i, std::min(kReadsAtOnce, packed.size() - i));
      hash(reads_.data(), reads_.size());
    }
    if (found->joined.capacity() > kKeptBytes) std::vector<uint8_t>().swap(found->joined);
    chain.recycle(std::move(found));
  }
}

void BamBlockUnpacker::decode(const PackedRead* packed, size_t count) {
  uint64_t bytes = 0;
  for (size_t i = 0; i < count; ++i)
    bytes += packed[i].len * (HasQualities(packed[i].phred) ? 2 : 1);
  if (text_.size() > kKeptBytes && bytes <= kKeptBytes) std::vector<char>().swap(text_);
  if (text_.size() < bytes) text_.resize(bytes);
  reads_.clear();
  char* at = text_.data();
  for (size_t i = 0; i < count; ++i) {
    const PackedRead& read = packed[i];
    ReadView view{at, read.len, nullptr};
    DecodeBases(read.bases, read.len, at);
    at += read.len;
    if (HasQualities(read.phred)) {
      DecodeQualities(read.phred, read.len, at);
      view.qual = at;
      at += read.len;
    }
    reads_.push_back(view);
  }
}
