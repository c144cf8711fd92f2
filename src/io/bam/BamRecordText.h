#pragma once

#include <cstdint>
#include <vector>

#include "io/source/ReadSource.h"

struct bam1_t;

// SEQ of `len` bases packed two to a byte into text.
void DecodeBases(const uint8_t* packed, uint64_t len, char* out);
// True unless the first stored quality is 0xFF (no qualities).
inline bool HasQualities(const uint8_t* stored) {
  return stored[0] != 0xFF;
}
// Phred values into Phred+33 characters; values above 93 are written as '~'
// (93 + 33) so the text stays printable.
void DecodeQualities(const uint8_t* stored, uint64_t len, char* out);

// The sequence and quality text of one alignment record: SEQ decoded with the
// table "=ACMGRSVTWYHKDBN", QUAL as Phred+33 characters. The buffers are reused
// from record to record and only grow, so decoding allocates nothing once they
// have reached the longest read.
class BamRecordText {
 public:
  // Decodes `record`; false when it has no sequence (SEQ "*").
  bool decode(const bam1_t& record);
  // Decodes a read as the record stores it; false when it has no bases.
  bool decode(const PackedRead& read);

  // The last decoded record. qual is null when the record has no qualities
  // (its first stored quality byte is 0xFF, QUAL "*" in SAM text). Quality
  // values above 93 are written as '~' (93 + 33) so the text stays printable.
  ReadView view() const;

 private:
  std::vector<char> seq_;
  std::vector<char> qual_;
  uint64_t len_ = 0;
  bool has_qual_ = false;
};
