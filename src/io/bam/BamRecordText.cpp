/*
 * Turns the packed bases and raw qualities of one BAM record into text, in buffers kept from
 * record to record. Bases are decoded sixteen packed bytes at a time where the processor has
 * SSSE3, and the rest through a table of pairs. A view points into those buffers, so the next
 * decode overwrites what it shows.
 */
#include "io/bam/BamRecordText.h"

#include <htslib/sam.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// 93 + 33 is 126, the last printable ASCII character.
constexpr uint8_t kHighestQuality = 93;
constexpr char kPhredOffset = 33;

// Both bases of one packed byte, high nibble first.
using BasePair = std::array<char, 2>;

std::array<BasePair, 256> makePairTable() {
  std::array<BasePair, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    table[byte] = {seq_nt16_str[byte >> 4], seq_nt16_str[byte & 0xF]};
  }
  return table;
}

const std::array<BasePair, 256> kPairs = makePairTable();

// Never shrinks, so characters of a longer earlier read may follow the text: len_, not the
// buffer's size, marks its end.
void growTo(std::vector<char>& buffer, uint64_t len) {
  if (buffer.size() < len) buffer.resize(len);
}

// Bytes [from, pairs) of `packed`, two bases each.
void DecodePairs(const uint8_t* packed, uint64_t from, uint64_t pairs, char* out) {
  for (uint64_t i = from; i < pairs; ++i) std::memcpy(out + 2 * i, kPairs[packed[i]].data(), 2);
}

// Sixteen bytes (32 bases) at a time, each half-byte looked up in the table
// by a byte shuffle; returns the bytes done.
__attribute__((target("ssse3"))) uint64_t DecodeSixteens(const uint8_t* packed, uint64_t pairs,
                                                         char* out) {
  const __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(seq_nt16_str));
  const __m128i low_half = _mm_set1_epi8(0x0F);
  uint64_t i = 0;
  for (; i + 16 <= pairs; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + i));
    // The shift works on 16-bit lanes and drags in bits of the neighbouring byte; the mask clears
    // them, keeping each index within 0 to 15.
    const __m128i first =
        _mm_shuffle_epi8(table, _mm_and_si128(_mm_srli_epi16(bytes, 4), low_half));
    const __m128i second = _mm_shuffle_epi8(table, _mm_and_si128(bytes, low_half));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(first, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16),
                     _mm_unpackhi_epi8(first, second));
  }
  return i;
}

bool ByteShuffleAvailable() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
  }();
  return available;
}

}  // namespace

void DecodeBases(const uint8_t* packed, uint64_t len, char* out) {
  const uint64_t pairs = len / 2;
  const uint64_t done = ByteShuffleAvailable() ? DecodeSixteens(packed, pairs, out) : 0;
  DecodePairs(packed, done, pairs, out);
  // With 5 bases, two whole bytes give four and the high nibble of the third gives the last.
  if (len & 1) out[len - 1] = seq_nt16_str[packed[pairs] >> 4];
}

void DecodeQualities(const uint8_t* stored, uint64_t len, char* out) {
  for (uint64_t i = 0; i < len; ++i) {
    // Capped before the offset is added: 41 becomes 74 ('J'), 200 becomes 126 ('~').
    out[i] = static_cast<char>(std::min(stored[i], kHighestQuality) + kPhredOffset);
  }
}

bool BamRecordText::decode(const bam1_t& record) {
  PackedRead read;
  read.bases = bam_get_seq(&record);
  // A negative length counts as 0 here; cast directly, it would become a huge unsigned one.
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

ReadView BamRecordText::view() const {
  ReadView read;
  read.seq = seq_.data();
  read.len = len_;
  // Without this check, qualities of an earlier read could be shown for one that has none.
  read.qual = has_qual_ ? qual_.data() : nullptr;
  return read;
}
