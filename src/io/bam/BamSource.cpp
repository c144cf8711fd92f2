#include "io/bam/BamSource.h"

#include <htslib/bgzf.h>
#include <htslib/cram.h>
#include <htslib/hfile.h>
#include <htslib/sam.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <new>
#include <string>
#include <utility>

namespace {

// Bad SAM lines reported one by one; the rest are counted in one last line.
constexpr uint64_t kReportedBadLines = 10;

constexpr uint16_t kLeftOutFlags = BAM_FQCFAIL | BAM_FDUP;

}  // namespace

BamSource::BamSource(Origin origin, HtsFilePtr file, SamHeaderPtr header, ThreadPoolPtr pool)
    : origin_(std::move(origin)),
      header_(std::move(header)),
      pool_(std::move(pool)),
      file_(std::move(file)),
      record_(bam_init1()),
      targets_(header_->n_targets),
      in_blocks_(file_->format.format == bam && file_->is_bgzf) {
  if (!record_) throw std::bad_alloc();
}

BamSource::~BamSource() {
  if (origin_.block_descriptor >= 0) ::close(origin_.block_descriptor);
}

bool BamSource::blocksApart(BlockStart& start) const {
  if (origin_.block_descriptor < 0 || !file_ || !in_blocks_ || pool_) return false;
  const BGZF* blocks = file_->fp.bgzf;
  if (blocks->is_be || file_->format.compression != bgzf) return false;
  const int64_t at = bgzf_tell(blocks);
  if (at < 0) return false;
  start.descriptor = origin_.block_descriptor;
  start.offset = static_cast<uint64_t>(at) >> 16;
  start.skip = static_cast<uint32_t>(at & 0xFFFF);
  start.targets = targets_;
  return true;
}

void BamSource::resumeAt(uint64_t virtual_offset, uint64_t records) {
  if (!file_) return;
  records_ = records;
  if (bgzf_seek(file_->fp.bgzf, static_cast<int64_t>(virtual_offset), SEEK_SET) < 0) {
    markFailed();
    endWithDamage();
  }
}

bool BamSource::next(ReadView& read) {
  PackedRead packed;
  if (!nextPacked(packed)) return false;
  text_.decode(packed);
  read = text_.view();
  return true;
}

bool BamSource::nextPacked(PackedRead& read) {
  BamRecordFields record;
  while (readRecord(record)) {
    if (record.flag & kLeftOutFlags) continue;
    if (record.read.len == 0) continue;
    read = record.read;
    return true;
  }
  return false;
}

// Reads the next record; false once the file is finished. A BAM record whole
// in the block htslib has decompressed is taken from there as it is; any other
// record, and every record of SAM and CRAM, goes through htslib. Every pass
// either returns a record, consumes a bad line or finishes the file, so the
// loop always ends.
bool BamSource::readRecord(BamRecordFields& record) {
  while (file_) {
    if (in_blocks_ && TakeRecordFromBlock(file_->fp.bgzf, targets_, record)) {
      ++records_;
      return true;
    }
    const int64_t line_before = file_->lineno;
    const int rc = sam_read1(file_.get(), header_.get(), record_.get());
    if (rc >= 0) {
      ++records_;
      record.flag = record_->core.flag;
      record.read.bases = bam_get_seq(record_.get());
      record.read.len = static_cast<uint64_t>(std::max(record_->core.l_qseq, 0));
      record.read.phred = bam_get_qual(record_.get());
      return true;
    }
    if (rc == -1) {
      finish();
    } else {
      onReadError(line_before);
    }
  }
  return false;
}

// htslib has consumed a SAM line it could not parse when the line count moved;
// anything else cannot be stepped over.
void BamSource::onReadError(int64_t line_before) {
  markFailed();
  if (origin_.kind == Kind::Text && file_->lineno > line_before) {
    skipBadLine();
  } else {
    endWithDamage();
  }
}

void BamSource::skipBadLine() {
  ++bad_lines_;
  if (bad_lines_ <= kReportedBadLines) {
    report("cannot parse line " + std::to_string(file_->lineno));
  }
}

void BamSource::endWithDamage() {
  const std::string record = "record " + std::to_string(records_ + 1);
  switch (origin_.kind) {
    case Kind::Text:
      // SAM without its header (samtools view without -h) names references
      // that no @SQ line declares: htslib then stops at the first mapped record.
      report("cannot read past line " + std::to_string(file_->lineno) +
             (targets_ == 0 ? ": the SAM header (@SQ lines) is missing; make the SAM with it "
                              "(samtools view -h)"
                            : ""));
      break;
    case Kind::Binary:
      report("cannot read " + record + ": the file is damaged or truncated");
      break;
    case Kind::Cram:
      report("cannot decode " + record +
             (origin_.reference.empty()
                  ? ": the file is damaged or needs its reference (give the FASTA file with "
                    "--reference)"
                  : ": the file is damaged or " + origin_.reference + " is not its reference"));
      break;
  }
  damaged_ = true;
  finish();
}

// Closes the file and reports what only shows at the end: lines beyond the
// reported ones, a missing end-of-file marker, an error htslib kept to itself.
void BamSource::finish() {
  const bool marker_missing =
      origin_.eof_marker_missing || (origin_.eof_marker_unknown && endedWithoutMarker());
  final_position_ = position();
  const bool closed = hts_close(file_.release()) == 0;
  if (bad_lines_ > kReportedBadLines) {
    report(std::to_string(bad_lines_ - kReportedBadLines) + " more lines cannot be parsed");
  }
  if (damaged_) return;
  if (marker_missing) {
    report("the end-of-file marker is missing: the file is truncated");
    markFailed();
  } else if (!closed) {
    report("read error: the file is damaged");
    markFailed();
  }
}

void BamSource::report(const std::string& what) const {
  std::cerr << "Error: " << origin_.path << ": " << what << std::endl;
}

// Whether a stream read to its end lacked the end-of-file marker of its
// format; data that is not BGZF or CRAM has none.
bool BamSource::endedWithoutMarker() const {
  if (file_->is_cram) return cram_eof(file_->fp.cram) == 2;
  if (file_->is_bgzf && file_->format.compression == bgzf) return !file_->fp.bgzf->last_block_eof;
  return false;
}

uint64_t BamSource::consumed() const {
  return file_ ? position() : final_position_;
}

uint64_t BamSource::position() const {
  off_t at = 0;
  if (file_->is_cram) {
    at = htell(cram_fd_get_fp(file_->fp.cram));
  } else if (file_->is_bgzf) {
    // Set by the thread that takes the decoded blocks (this one), also when
    // htslib decompresses on threads of its own.
    at = file_->fp.bgzf->block_address;
  } else {
    at = htell(file_->fp.hfile);
  }
  return at > 0 ? static_cast<uint64_t>(at) : 0;
}
