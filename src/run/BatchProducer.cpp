#include "run/BatchProducer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "io/fastx/FastxInput.h"
#include "io/source/InputName.h"

namespace {

// Sends standard error to `messages` while it lives (nothing when null).
class MessagesTo {
 public:
  explicit MessagesTo(std::stringbuf* messages)
      : saved_(messages ? std::cerr.rdbuf(messages) : nullptr) {}
  ~MessagesTo() {
    if (saved_) std::cerr.rdbuf(saved_);
  }
  MessagesTo(const MessagesTo&) = delete;
  MessagesTo& operator=(const MessagesTo&) = delete;

 private:
  std::streambuf* saved_;
};

}  // namespace

FastxFileCursor::FastxFileCursor(const std::string& name, int decoders, uint64_t segment_bytes,
                                 int64_t quality_offset)
    : label_(InputLabel(name)), decoders_(decoders), segment_bytes_(segment_bytes) {
  int same_file = -1;
  std::unique_ptr<ByteSource> bytes =
      OpenFastxInput(name, decoders, segment_bytes > 0 ? &same_file : nullptr, quality_offset);
  if (!bytes) return;
  if (same_file >= 0) split_ = FastxSplit::Make(same_file, segment_bytes);
  if (split_) return;  // the cutting begins where the segments end
  bytes_ = bytes.get();
  if (segment_bytes > 0) {
    stream_ = DropCarriageReturns(std::move(bytes));
    split_ = FastxSplit::ForStream();
    return;
  }
  cutFrom(std::move(bytes), 0);
}

// Cuts `bytes` into chunks of whole records from here on, the first of them
// record `records_before` + 1 of the file.
void FastxFileCursor::cutFrom(std::unique_ptr<ByteSource> bytes, uint64_t records_before) {
  chunker_ = std::make_unique<FastxChunker>(std::move(bytes), label_, size_t{1} << 20,
                                            kRecordBasesLimit, kLongRecordBytes, records_before);
}

namespace {

// Reads until `text` holds `size` bytes; false when the source ends first.
bool ReadUpTo(ByteSource& bytes, std::string& text, uint64_t size) {
  uint64_t have = text.size();
  // Text carried over from the last cut may already reach further: it is
  // all kept, never cut back.
  if (have >= size) return true;
  text.resize(size);
  while (have < size) {
    const uint64_t ask = std::min<uint64_t>(size - have, uint64_t{1} << 30);
    const int n = bytes.read(&text[have], static_cast<int>(ask));
    if (n <= 0) break;
    have += static_cast<uint64_t>(n);
  }
  text.resize(have);
  return have == size;
}

}  // namespace

// The next segment of a stream, into the batch: about segment_bytes_ bytes,
// up to the next likely record start. False once the stream has ended, or a
// record goes on too far (a long record): what is read then waits in carry_.
bool FastxFileCursor::cutStreamSegment(ReadBatch& batch) {
  std::string& text = batch.text;
  text.swap(carry_);
  carry_.clear();
  for (uint64_t want = segment_bytes_ + (uint64_t{16} << 10);;
       want = std::min(want * 4, segment_bytes_ + FastxSplit::kSearchBytes)) {
    uint64_t cut = 0;
    const bool whole = ReadUpTo(*stream_, text, want);
    if (whole && FastxSplit::LikelyCut(text.data(), text.size(), segment_bytes_, cut)) {
      carry_.assign(text, cut, std::string::npos);
      text.resize(cut);
      batch.offset = stream_offset_;
      stream_offset_ += cut;
      return true;
    }
    if (!whole || want == segment_bytes_ + FastxSplit::kSearchBytes) {
      carry_.swap(text);
      text.clear();
      return false;
    }
  }
}

// The segments not proven and what was read after them are read again by
// the cutting, before the rest of the stream.
void FastxFileCursor::cutFromWhereStreamSegmentsEnd() {
  const FastxSplit::Resume resume = split_->resume(handed_out_);
  std::string prefix = split_->keptText();
  prefix += carry_;
  std::string().swap(carry_);
  cutFrom(PrefixBytes(std::move(prefix), std::move(stream_)), resume.records);
}

// Waits for the verdicts on the segments handed out, then cuts the file from
// the end of the last one proven, numbering records on from there: a
// segment that failed is read again that way, and its fault reported as
// ever.
void FastxFileCursor::cutFromWhereSegmentsEnd() {
  const FastxSplit::Resume resume = split_->resume(handed_out_);
  resumed_at_ = resume.file_offset;
  std::unique_ptr<ByteSource> bytes = split_->bytesFrom(resume.offset, label_, decoders_);
  if (!bytes) {
    std::cerr << "Error: cannot open " << label_ << ": " << std::strerror(errno) << std::endl;
    split_.reset();
    return;
  }
  bytes_ = bytes.get();
  cutFrom(std::move(bytes), resume.records);
}

bool FastxFileCursor::ok() const {
  return chunker_ && !chunker_->failed() && !(records_ && records_->failed());
}

uint64_t FastxFileCursor::consumed() const {
  if (chunker_ || stream_) return resumed_at_ + bytes_->consumed();
  return split_ ? handed_out_ * split_->segmentBytes() : 0;
}

uint64_t FastxFileCursor::readsCountedApart() {
  if (!split_) return 0;
  const uint64_t now = split_->reads();
  const uint64_t added = now - split_reads_counted_;
  split_reads_counted_ = now;
  return added;
}

uint64_t FastxFileCursor::basesCountedApart() {
  if (!split_) return 0;
  const uint64_t now = split_->bases();
  const uint64_t added = now - split_bases_counted_;
  split_bases_counted_ = now;
  return added;
}

bool FastxFileCursor::fill(ReadBatch& batch, uint64_t max_reads,
                           const std::function<void()>& wait_for_hashing) {
  if (split_ && !chunker_) {
    if (handed_out_ < split_->segments() && !split_->broken() &&
        (!stream_ || cutStreamSegment(batch))) {
      batch.split = split_;
      batch.segment = handed_out_++;
      return true;
    }
    if (stream_) {
      cutFromWhereStreamSegmentsEnd();
    } else {
      cutFromWhereSegmentsEnd();
    }
  }
  if (!chunker_) return false;
  for (;;) {
    if (records_ || chunker_->atLongRecord()) {
      if (!records_) records_ = chunker_->recordsFromHere();
      return fillFromRecords(batch, max_reads, wait_for_hashing);
    }
    uint64_t reads = 0;
    if (!chunker_->next(batch.text, kBatchTextBytes, max_reads, reads)) {
      if (chunker_->atLongRecord()) continue;
      return false;
    }
    batch.raw = true;
    batch.reads = reads;
    batch.bases = chunker_->chunkBases();
    if (reads > 0) return true;
  }
}

// Ordinary reads are copied into the batch; a long read goes out one piece
// per batch, and the reader moves past it only once every piece is hashed.
bool FastxFileCursor::fillFromRecords(ReadBatch& batch, uint64_t max_reads,
                                      const std::function<void()>& wait_for_hashing) {
  if (long_read_.seq) {
    const uint64_t count = std::min(kPieceBases, long_read_.len - next_piece_);
    batch.piece =
        ReadBatch::Piece{long_read_.seq, long_read_.qual, long_read_.len, next_piece_, count};
    next_piece_ += count;
    if (next_piece_ == long_read_.len) {
      batch.reads = 1;
      batch.bases = long_read_.len;
      long_read_ = ReadView();
      pieces_out_ = true;
    }
    return true;
  }
  // The reader's next record would overwrite the pieces still being hashed.
  if (pieces_out_ && wait_for_hashing) wait_for_hashing();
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
  return long_read_.seq && fillFromRecords(batch, max_reads, wait_for_hashing);
}

void FastxChunkProducer::openNext() {
  Slot slot;
  if (concurrent_ > 1) slot.messages = std::make_unique<std::stringbuf>();
  MessagesTo redirect(slot.messages.get());
  slot.index = index_++;
  if (bar_) bar_->beginFile(slot.index);
  slot.cursor = std::make_unique<FastxFileCursor>(files_[slot.index], decoders_, segment_bytes_,
                                                  quality_offset_);
  slots_.push_back(std::move(slot));
}

// The messages of the files done, up to the first file still being read.
void FastxChunkProducer::printFinished() {
  while (!slots_.empty() && slots_.front().done) {
    if (slots_.front().messages) std::cerr << slots_.front().messages->str() << std::flush;
    slots_.pop_front();
  }
}

bool FastxChunkProducer::fill(ReadBatch& batch, uint64_t max_reads) {
  for (;;) {
    size_t reading = 0;
    for (const Slot& s : slots_) reading += !s.done;
    while (reading < concurrent_ && index_ < files_.size()) {
      openNext();
      ++reading;
    }
    if (reading == 0) {
      printFinished();
      return false;
    }
    // The next file in turn that is still being read.
    size_t at = turn_ % slots_.size();
    while (slots_[at].done) at = (at + 1) % slots_.size();
    Slot& slot = slots_[at];
    bool filled;
    {
      MessagesTo redirect(slot.messages.get());
      filled = slot.cursor->fill(batch, max_reads, wait_for_hashing_);
    }
    if (filled) {
      turn_ = at + 1;
      if (bar_) {
        const uint64_t reads = batch.reads + slot.cursor->readsCountedApart();
        const uint64_t bases = batch.bases + slot.cursor->basesCountedApart();
        bar_->advance(slot.index, reads, bases, slot.cursor->consumed());
      }
      return true;
    }
    if (bar_) {
      bar_->advance(slot.index, slot.cursor->readsCountedApart(), slot.cursor->basesCountedApart(),
                    slot.cursor->consumed());
      bar_->endFile(slot.index, slot.cursor->consumed());
    }
    ok_ = ok_ && slot.cursor->ok();
    slot.cursor.reset();
    slot.done = true;
    printFinished();
  }
}
