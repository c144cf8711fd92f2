/*
 * Turns a BAM record's packed bases and raw qualities into text held in reused buffers, which
 * view() then exposes without copying.
 */
#include "io/BamRecordText.h"

#include <htslib/sam.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr uint8_t kHighestQuality = 93;
constexpr char kPhredOffset = 33;

// Both bases of one packed byte, high nibble first.
using BasePair = std::array<char, 2>;

std::array<BasePair, 256> makePairTable() {
  std::array<BasePair, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    // Byte 0x12 gives 'A' then 'C'.
    table[byte] = {seq_nt16_str[byte >> 4], seq_nt16_str[byte & 0xF]};
  }
  return table;
}

const std::array<BasePair, 256> kPairs = makePairTable();

void growTo(std::vector<char>& buffer, uint64_t len) {
  // Never shrinks, so a buffer may be longer than the current read and len_ alone tells the read's
  // length.
  if (buffer.size() < len) buffer.resize(len);
}

}  // namespace

void DecodeBases(const uint8_t* packed, uint64_t len, char* out) {
  const uint64_t pairs = len / 2;
  for (uint64_t i = 0; i < pairs; ++i) std::memcpy(out + 2 * i, kPairs[packed[i]].data(), 2);
  if (len & 1) out[len - 1] = seq_nt16_str[packed[pairs] >> 4];
}

void DecodeQualities(const uint8_t* stored, uint64_t len, char* out) {
  for (uint64_t i = 0; i < len; ++i) {
    // A stored 200 becomes 93 + 33 = 126, which still fits a signed char.
    out[i] = static_cast<char>(std::min(stored[i], kHighestQuality) + kPhredOffset);
  }
}

bool BamRecordText::decode(const bam1_t& record) {
  PackedRead read;
  read.bases = bam_get_seq(&record);
  // A negative l_qseq would become a huge length in the unsigned cast, so it counts as empty.
  read.len = static_cast<uint64_t>(std::max(record.core.l_qseq, 0));
  read.phred = bam_get_qual(&record);
  return decode(read);
}

bool BamRecordText::decode(const PackedRead& read) {
  len_ = read.len;
  if (len_ == 0) return false;
  growTo(seq_, len_);
  DecodeBases(read.bases, len_, seq_.data());
  has_qual_ = HasQualities(read.phred);
  if (has_qual_) {
    growTo(qual_, len_);
    DecodeQualities(read.phred, len_, qual_.data());
  }
  return true;
}

// The pointers last until the next decode(), which may overwrite or reallocate the buffers.
ReadView BamRecordText::view() const {
  ReadView read;
  read.seq = seq_.data();
  read.len = len_;
  read.qual = has_qual_ ? qual_.data() : nullptr;
  return read;
}
