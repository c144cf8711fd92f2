#pragma once

#include <cstdint>

#include "io/source/ReadSource.h"

struct BGZF;

// What reading needs of one BAM record.
struct BamRecordFields {
  uint16_t flag = 0;
  PackedRead read;  // len 0 when the record has no sequence
};

// Checks the record at `bytes` (its 4-byte little-endian length first), of
// which `available` bytes are at hand, as htslib's reader checks it, and fills
// `fields` with pointers into `bytes`. Returns the record's size in bytes, or 0
// when it is not whole within `available` or htslib would reject or rewrite it
// (a damaged record, a CIGAR kept in a CG tag, a reference index out of range):
// such records are left to htslib, which reads and reports them in its own way.
uint64_t CheckRecordInPlace(const uint8_t* bytes, uint64_t available, int32_t targets,
                            BamRecordFields& fields);

// Takes the next record straight out of the block htslib has decompressed, with
// no copy: true with `fields` pointing into the block, valid until htslib reads
// from `file` again. False, with nothing taken, when the next record is not
// wholly in the block or needs htslib's own handling (see CheckRecordInPlace).
// The file's offsets move exactly as when htslib reads the record itself.
// `targets` is the number of reference sequences in the header.
bool TakeRecordFromBlock(BGZF* file, int32_t targets, BamRecordFields& fields);
