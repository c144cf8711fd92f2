#include "run/BatchProducer.h"

#include "io/FastxInput.h"
#include "io/InputName.h"

bool FastxChunkProducer::fill(ReadBatch& batch, uint64_t max_reads) {
  for (;;) {
    if (!chunker_ && !openNext()) return false;
    if (!chunker_) continue;
    uint64_t reads = 0;
    if (chunker_->next(batch.text, kBatchTextBytes, max_reads, reads)) {
      batch.raw = true;
      batch.reads = reads;
      if (bar_) bar_->advance(reads, bytes_->consumed());
      if (reads > 0) return true;
      continue;
    }
    ok_ = ok_ && !chunker_->failed();
    if (bar_) bar_->endFile(bytes_->consumed());
    chunker_.reset();
    bytes_ = nullptr;
  }
}

bool FastxChunkProducer::openNext() {
  if (index_ == files_.size()) return false;
  if (bar_) bar_->beginFile(index_);
  const std::string& name = files_[index_++];
  std::unique_ptr<ByteSource> bytes = OpenFastxInput(name);
  if (!bytes) {
    ok_ = false;
    if (bar_) bar_->endFile(0);
    return true;
  }
  bytes_ = bytes.get();
  chunker_ = std::make_unique<FastxChunker>(std::move(bytes), InputLabel(name));
  return true;
}
