#include "run/BatchProducer.h"

#include "io/FastxInput.h"

bool FastxChunkProducer::fill(ReadBatch& batch, uint64_t max_reads) {
  for (;;) {
    if (!chunker_) {
      if (index_ == files_.size()) return false;
      const std::string& name = files_[index_++];
      std::unique_ptr<ByteSource> bytes = OpenFastxInput(name, decoders_);
      if (!bytes) {
        ok_ = false;
        continue;
      }
      chunker_ = std::make_unique<FastxChunker>(std::move(bytes), name);
    }
    uint64_t reads = 0;
    if (chunker_->next(batch.text, kBatchTextBytes, max_reads, reads)) {
      batch.raw = true;
      batch.reads = reads;
      if (reads > 0) return true;
      continue;
    }
    ok_ = ok_ && !chunker_->failed();
    chunker_.reset();
  }
}
