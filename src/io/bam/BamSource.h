#pragma once

// src/io/bam/: BAM, SAM and CRAM records through htslib. The source of reads
// of one file (here, opened by BamOpen.cpp), the owners of htslib's objects
// (BamHandles.h), the decoding of a record in a decompressed block
// (BamRecordInBlock.h) and of its bases and qualities into text
// (BamRecordText.h), the chain that carries a BAM file's blocks to the
// hashing threads (BamRecordChain.h), and the guard that keeps CRAM reference
// lookups to local files (BamLocalReference.h). It includes io/source/ and
// io/gzip/ (BGZF blocks), never io/fastx/.

#include <cstdint>
#include <memory>
#include <string>

#include "io/bam/BamHandles.h"
#include "io/bam/BamRecordInBlock.h"
#include "io/bam/BamRecordText.h"
#include "io/source/ReadSource.h"

// The reads of one BAM, SAM or CRAM file, told apart by their content. Records
// flagged 0x200 (failed quality checks) or 0x400 (duplicate) are left out
// before anything is decoded, and so are records without a sequence (SEQ "*");
// every other record is handed out whatever its other flags, with its sequence
// and qualities as the file stores them.
//
// A SAM line that cannot be parsed is reported with its line number and
// skipped; reading goes on with the next line. Damage in BAM or CRAM data ends
// the file with one "Error: " line. A missing end-of-file marker counts as
// truncation, in a file and in a stream alike. Any of these marks the source
// failed.
class BamSource : public ReadSource {
 public:
  enum class Kind { Text, Binary, Cram };

  // Where the records come from, for the messages.
  struct Origin {
    std::string path;
    Kind kind = Kind::Binary;
    std::string reference;  // CRAM only; empty when none was given
    bool eof_marker_missing = false;
    // A stream (a pipe) cannot be searched for its end-of-file marker
    // beforehand; whether the data ended with one is checked at its end.
    bool eof_marker_unknown = false;
    // A descriptor of the file's own, for reading its blocks apart from
    // htslib (see blocksApart), or -1. The source closes it.
    int block_descriptor = -1;
  };

  // Where the records of a BAM file begin, for reading its blocks apart from
  // htslib: the file, the block and how far into its data, and the number of
  // reference sequences in the header.
  struct BlockStart {
    int descriptor = -1;
    uint64_t offset = 0;
    uint32_t skip = 0;
    int32_t targets = 0;
  };

  // Takes over an open file whose header has been read, and the thread pool
  // that decompresses it, if any.
  BamSource(Origin origin, HtsFilePtr file, SamHeaderPtr header, ThreadPoolPtr pool = nullptr);
  ~BamSource() override;
  BamSource(const BamSource&) = delete;
  BamSource& operator=(const BamSource&) = delete;

  // True, with where its records begin, when the file's blocks can be read
  // apart from htslib: a BAM file in BGZF blocks with its end-of-file marker,
  // opened for that, on a little-endian host. Once the blocks have been read
  // up to where they can be, resumeAt tells where htslib reads on.
  bool blocksApart(BlockStart& start) const;
  // Reading goes on at a BGZF virtual offset, after `records` records: what
  // comes from there is read and reported as if htslib had read the file
  // from the start.
  void resumeAt(uint64_t virtual_offset, uint64_t records);

  bool next(ReadView& read) override;
  bool nextPacked(PackedRead& read) override;
  // Where htslib stands in the raw file: the start of the compressed block
  // being decoded, or the bytes read of a SAM text or CRAM file.
  uint64_t consumed() const override;

 private:
  bool readRecord(BamRecordFields& record);
  void onReadError(int64_t line_before);
  void skipBadLine();
  void endWithDamage();
  void finish();
  bool endedWithoutMarker() const;
  uint64_t position() const;
  void report(const std::string& what) const;

  Origin origin_;
  SamHeaderPtr header_;
  ThreadPoolPtr pool_;   // declared before file_, so that it outlives it
  HtsFilePtr file_;      // null once the file is finished
  BamRecordPtr record_;  // a record read by htslib
  int32_t targets_;      // reference sequences in the header
  bool in_blocks_;       // BAM: records can be taken from htslib's blocks
  BamRecordText text_;
  uint64_t records_ = 0;  // records read so far, the left-out ones included
  uint64_t bad_lines_ = 0;
  uint64_t final_position_ = 0;  // position() when the file was closed
  bool damaged_ = false;
};

// Opens `path` as BAM, SAM or CRAM (by content) and reads its header; "-" is
// standard input, named "standard input" in messages. With
// decompression_threads above 1, BAM and CRAM data is decoded by that many
// htslib worker threads (not in a stream: see OpenBamSource). `reference` is a FASTA file for CRAM
// data that needs one; it is ignored for BAM and SAM. References are only ever read from local
// files (see BamLocalReference.h). Returns null after one "Error: " line naming
// the file when it cannot be opened, is not BAM, SAM or CRAM (an empty file
// included), its header cannot be read or the reference cannot be used.
std::unique_ptr<ReadSource> OpenBamSource(const std::string& path, int decompression_threads,
                                          const std::string& reference);

// The same, but a BAM file whose blocks can be read apart from htslib (see
// BamSource::blocksApart) is opened for that, with no decompression threads.
std::unique_ptr<BamSource> OpenBamSourceForBlocks(const std::string& path,
                                                  int decompression_threads,
                                                  const std::string& reference);
