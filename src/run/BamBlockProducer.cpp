/*
 * Hands out one file at a time, with source_ and chain_ holding the state: no source means open
 * the next file, a chain means hand out compressed blocks, and a source alone means pack records.
 * A file passes from blocks to records at most once, through endBlocks. Opening moves index_ on,
 * so the bar is told index_ - 1 for the current file.
 */
#include "run/BamBlockProducer.h"

bool BamBlockProducer::fill(ReadBatch& batch, uint64_t max_reads) {
  for (;;) {
    if (!source_ && !openNext()) return false;
    if (chain_) {
      if (fillBlocks(batch)) return true;
      endBlocks();
      // After a failed walk endBlocks has dropped the source, which fillRecords would dereference.
      if (!source_) continue;
    }
    if (fillRecords(batch, max_reads)) return true;
    endFile();
  }
}

bool BamBlockProducer::openNext() {
  while (index_ < files_.size()) {
    const size_t index = index_++;
    if (bar_) bar_->beginFile(index);
    source_ = open_(files_[index]);
    if (!source_) {
      // Recorded for ok(), while later files are still read.
      ok_ = false;
      if (bar_) bar_->endFile(index, 0);
      continue;
    }
    BamSource::BlockStart start;
    if (source_->blocksApart(start)) {
      feed_ = std::make_unique<BgzfBlockFeed>(start.descriptor, start.offset);
      chain_ = std::make_shared<BamRecordChain>(start.offset, start.skip, start.targets);
      jobs_ = 0;
      reads_told_ = 0;
      bases_told_ = 0;
    }
    return true;
  }
  return false;
}

// About a batch's worth of data per batch of blocks.
bool BamBlockProducer::fillBlocks(ReadBatch& batch) {
  if (!feed_->next(batch.text, batch.blocks.blocks, kBatchTextBytes)) return false;
  batch.blocks.chain = chain_;
  batch.blocks.sequence = jobs_++;
  if (bar_) tellBar();
  return true;
}

// Every batch of blocks is hashed, so every record they hold has been found;
// htslib reads on from where the records stopped being found.
void BamBlockProducer::endBlocks() {
  if (wait_for_hashing_) wait_for_hashing_();
  BamRecordChain::Resume resume;
  const bool walked = chain_->end(jobs_, feed_->offset(), resume);
  // Must precede the resets, as it reads both chain and feed; it reports records found since the
  // last batch.
  if (bar_) tellBar();
  feed_.reset();
  chain_.reset();
  if (walked) {
    source_->resumeAt(resume.virtual_offset, resume.records);
  } else {
    // A hashing thread failed; the run ends with its failure.
    ok_ = false;
    if (bar_) bar_->endFile(index_ - 1, source_->consumed());
    source_.reset();
  }
}

void BamBlockProducer::tellBar() {
  // Hashing threads find records later than blocks go out, so only the difference is told: 1000
  // found with 700 told advances by 300.
  const uint64_t found = chain_->readsFound(), bases = chain_->basesFound();
  bar_->advance(index_ - 1, found - reads_told_, bases - bases_told_, feed_->offset());
  reads_told_ = found;
  bases_told_ = bases;
}

bool BamBlockProducer::fillRecords(ReadBatch& batch, uint64_t max_reads) {
  PackedRead read;
  // Size is tested before adding, so the last record may overshoot kBatchTextBytes.
  while (batch.reads < max_reads && batch.text.size() < kBatchTextBytes) {
    if (!source_->nextPacked(read)) break;
    batch.addPacked(read);
  }
  if (bar_ && batch.reads > 0)
    bar_->advance(index_ - 1, batch.reads, batch.bases, source_->consumed());
  return batch.reads > 0;
}

void BamBlockProducer::endFile() {
  ok_ = ok_ && !source_->failed();
  if (bar_) bar_->endFile(index_ - 1, source_->consumed());
  source_.reset();
}
