#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// One read as a source hands it out. The pointers stay valid until the next
// call to next(). qual is null when the record has no qualities (FASTA, BAM/SAM
// without QUAL); otherwise it holds len characters in Phred+33 (or the file's
// own offset for FASTQ).
struct ReadView {
  const char* seq = nullptr;
  uint64_t len = 0;
  const char* qual = nullptr;
};

// One read as BAM stores it: two bases per byte, high nibble first, as codes
// into "=ACMGRSVTWYHKDBN"; one Phred value per base, the first 0xFF when the
// record has no qualities. Valid until the next call to the source.
struct PackedRead {
  const uint8_t* bases = nullptr;
  uint64_t len = 0;
  const uint8_t* phred = nullptr;
};

// A stream of reads from one input file. Problems are reported by the source
// itself, as one "Error: " line on stderr naming the file, and remembered in
// failed(); a source whose damage it cannot step over ends early.
class ReadSource {
 public:
  virtual ~ReadSource() = default;
  // Fills `read` and returns true, or returns false at the end of the input.
  // Records with an empty sequence may be handed out; callers skip them.
  virtual bool next(ReadView& read) = 0;
  // The same reads in packed form, so that the threads that hash them decode
  // them rather than the reading thread. Only sources of alignment records
  // (BAM, SAM, CRAM) have them; the others hand out nothing.
  virtual bool nextPacked(PackedRead& read) {
    (void)read;
    return false;
  }
  // True once anything was lost: a malformed record, a read error, damage.
  bool failed() const { return failed_; }
  // Bytes of the file taken so far (compressed bytes for compressed input),
  // for the progress bar; 0 when the source cannot tell.
  virtual uint64_t consumed() const { return 0; }

 protected:
  void markFailed() { failed_ = true; }

 private:
  bool failed_ = false;
};

// Opens a file as a read source, or prints one "Error: " line naming the file
// and returns null.
using SourceOpener = std::function<std::unique_ptr<ReadSource>(const std::string& path)>;
