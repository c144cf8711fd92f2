#include "run/BatchProducer.h"

#include <algorithm>

#include "io/FastxInput.h"

bool FastxChunkProducer::openNext() {
  while (index_ < files_.size()) {
    const std::string& name = files_[index_++];
    std::unique_ptr<ByteSource> bytes = OpenFastxInput(name, decoders_);
    if (bytes) {
      chunker_ = std::make_unique<FastxChunker>(std::move(bytes), name, size_t{1} << 20,
                                                kRecordBasesLimit, kLongRecordBytes);
      return true;
    }
    ok_ = false;
  }
  return false;
}

void FastxChunkProducer::closeFile() {
  if (records_) ok_ = ok_ && !records_->failed();
  ok_ = ok_ && !chunker_->failed();
  records_.reset();
  chunker_.reset();
}

bool FastxChunkProducer::fill(ReadBatch& batch, uint64_t max_reads) {
  for (;;) {
    if (!chunker_ && !openNext()) return false;
    if (records_ || chunker_->atLongRecord()) {
      if (!records_) records_ = chunker_->recordsFromHere();
      if (fillFromRecords(batch, max_reads)) return true;
      closeFile();
      continue;
    }
    uint64_t reads = 0;
    if (chunker_->next(batch.text, kBatchTextBytes, max_reads, reads)) {
      batch.raw = true;
      batch.reads = reads;
      if (reads > 0) return true;
      continue;
    }
    if (chunker_->atLongRecord()) continue;
    closeFile();
  }
}

// Ordinary reads are copied into the batch; a long read goes out one piece
// per batch, and the reader moves past it only once every piece is hashed.
bool FastxChunkProducer::fillFromRecords(ReadBatch& batch, uint64_t max_reads) {
  if (long_read_.seq) {
    const uint64_t count = std::min(kPieceBases, long_read_.len - next_piece_);
    batch.piece =
        ReadBatch::Piece{long_read_.seq, long_read_.qual, long_read_.len, next_piece_, count};
    next_piece_ += count;
    if (next_piece_ == long_read_.len) {
      batch.reads = 1;
      long_read_ = ReadView();
      pieces_out_ = true;
    }
    return true;
  }
  // The reader's next record would overwrite the pieces still being hashed.
  if (pieces_out_ && wait_for_hashing_) wait_for_hashing_();
  pieces_out_ = false;
  ReadView read;
  while (batch.reads < max_reads && batch.text.size() < kBatchTextBytes) {
    if (!records_->next(read)) break;
    if (read.len == 0) continue;
    if (read.len >= kPieceBases) {
      long_read_ = read;
      next_piece_ = 0;
      break;
    }
    batch.add(read);
  }
  if (batch.reads > 0) return true;
  return long_read_.seq && fillFromRecords(batch, max_reads);
}
