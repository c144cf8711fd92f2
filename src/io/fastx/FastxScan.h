#pragma once

#include <cstdint>

// The record grammar of the FASTA/FASTQ reader (FastxSource), followed line
// by line over bytes in memory without copying anything: where a record
// starts and where the reader would start looking for the next one. The
// bytes must hold no carriage return (the reader drops them first).
enum class RecordScan { Record, End, Malformed, TooLong, NeedMore, NoHeader };

struct ScannedRecord {
  uint64_t start = 0;     // the record's '>' or '@'
  uint64_t cut = 0;       // where the next record's scan starts
  uint64_t length = 0;    // bases in the record
  bool used_end = false;  // the verdict rests on the end of the bytes
  bool quality = false;   // the record has a '+' line
  // Where its bases and quality characters lie when each is one line (or
  // none): then they need not be copied to be read.
  bool in_place = true;
  uint64_t seq_at = 0;
  uint64_t qual_at = 0;
};

// Follows the reader over one record from `from` of p[0, n), where the reader
// looks for the next '>' or '@'. On Record, `cut` is where a fresh reader would
// start the next record: after the last quality line, or at the '>' or '@'
// that ended a sequence. `at_end` tells that nothing follows p[n - 1]; if not,
// NeedMore is returned when the verdict depends on bytes after it, and
// NoHeader when no record starts in p[from, n). A record of `bases_limit`
// bases or more is TooLong.
RecordScan ScanFastxRecord(const char* p, uint64_t n, uint64_t from, bool at_end,
                           uint64_t bases_limit, ScannedRecord& record);
