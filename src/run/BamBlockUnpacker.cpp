#include "run/BamBlockUnpacker.h"

namespace {

// A record joined from several batches that was this long (a long read) gives
// its memory back once it is decoded.
constexpr size_t kKeptJoinedBytes = size_t{1} << 22;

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

void BamBlockUnpacker::unpack(const ReadBatch& batch, ReadBatch& decoded,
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
  for (const PackedRead& read : reads_) decoded.addDecoded(read);
  reads_.clear();
  if (joined_.capacity() > kKeptJoinedBytes) std::vector<uint8_t>().swap(joined_);
}
