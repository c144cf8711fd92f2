#include "run/BamBlockUnpacker.h"

#include "io/BamRecordText.h"

namespace {

// Buffers that grew beyond this for a long read give their memory back.
constexpr size_t kKeptBytes = size_t{1} << 22;

// Passes a batch's turn on when its thread fails before taking it, so that the
// threads holding the batches after it do not wait for it.
class TurnGuard {
 public:
  explicit TurnGuard(const BamBlockJob& job) : job_(job) {}
  ~TurnGuard() {
    if (!taken_) job_.chain->abandon(job_.sequence);
  }
  TurnGuard(const TurnGuard&) = delete;
  TurnGuard& operator=(const TurnGuard&) = delete;
  void taken() { taken_ = true; }

 private:
  const BamBlockJob& job_;
  bool taken_ = false;
};

}  // namespace

void BamBlockUnpacker::unpack(const ReadBatch& batch, std::vector<ReadView>& reads,
                              const std::atomic<bool>& give_up) {
  const BamBlockJob& job = batch.blocks;
  {
    TurnGuard guard(job);
    InflatedBlocks inflated;
    inflated.blocks = job.blocks.data();
    inflated.count = job.blocks.size();
    inflated.whole =
        inflater_.inflate(batch.bytesAt(0), inflated.blocks, inflated.count, data_, starts_);
    inflated.data = data_.data();
    inflated.starts = &starts_;
    job.chain->walk(job.sequence, inflated, reads_, joined_, give_up);
    guard.taken();
  }
  decode(reads);
  if (joined_.capacity() > kKeptBytes) std::vector<uint8_t>().swap(joined_);
}

void BamBlockUnpacker::decode(std::vector<ReadView>& reads) {
  uint64_t bytes = 0;
  for (const PackedRead& read : reads_) bytes += read.len * (HasQualities(read.phred) ? 2 : 1);
  if (text_.size() > kKeptBytes && bytes <= kKeptBytes) std::vector<char>().swap(text_);
  if (text_.size() < bytes) text_.resize(bytes);
  reads.clear();
  char* at = text_.data();
  for (const PackedRead& read : reads_) {
    ReadView view{at, read.len, nullptr};
    DecodeBases(read.bases, read.len, at);
    at += read.len;
    if (HasQualities(read.phred)) {
      DecodeQualities(read.phred, read.len, at);
      view.qual = at;
      at += read.len;
    }
    reads.push_back(view);
  }
}
