/*
 * Turns deflate code lengths into lookup tables that a decoder indexes with the next bits of the
 * stream. Build does the work for the three alphabets: it checks the lengths, numbers the codes
 * and fills a primary table, plus subtables for codes too long for it. BuildLiteralTable then runs
 * PairLiterals over the finished entries. The tables of fixed codes take the same path once, on
 * first use, and are shared afterwards.
 */
#include "io/gzip/DeflateCodes.h"

#include <cstring>

namespace deflate_code {
namespace {

// Indexed by symbol minus 257: symbol 266 gives index 9, base 13 and one extra bit, so lengths 13
// and 14.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Nothing is masked, so each argument must fit its field. The symbol functions pass 0 bits, which
// lets Build OR the code length in.
uint32_t Entry(uint32_t bits, uint32_t kind, uint32_t extra, uint32_t value) {
  return bits | (kind << 5) | (extra << 8) | (value << 16);
}

// What a symbol of each alphabet stands for, apart from its code's bits.
uint32_t LiteralSymbol(int s) {
  if (s < 256) return Entry(0, kLiteral, 0, static_cast<uint32_t>(s));
  if (s == 256) return Entry(0, kEndOfBlock, 0, 0);
  if (s < 286) return Entry(0, kLength, kLengthExtra[s - 257], kLengthBase[s - 257]);
  return Entry(0, kInvalid, 0, 0);
}

uint32_t DistanceSymbol(int s) {
  if (s < 30) return Entry(0, kLength, kDistanceExtra[s], kDistanceBase[s]);
  return Entry(0, kInvalid, 0, 0);
}

uint32_t CodeLengthSymbol(int s) {
  return Entry(0, kLiteral, 0, static_cast<uint32_t>(s));
}

// Codes are numbered with their first bit highest, but the stream is read lowest bit first: 110
// becomes 011.
uint32_t Reversed(uint32_t code, int bits) {
  uint32_t r = 0;
  for (int i = 0; i < bits; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

enum class CodeKind { kCodeLengths, kOther };

// Fills `entries` (a table of 2^bits primary entries and room for
// subtables) with canonical codes; false when zlib refuses the lengths.
template <int Bits, int Symbols>
bool Build(const uint8_t* lengths, int count, uint32_t (*symbol)(int), CodeKind kind,
           Table<Bits, Symbols>& table) {
  int counts[16] = {};
  for (int s = 0; s < count; ++s) ++counts[lengths[s]];
  int max = 15;
  while (max > 0 && counts[max] == 0) --max;
  const uint32_t invalid = Entry(0, kInvalid, 0, 0);
  // Done before the checks, so a refused set leaves no usable primary entry; a lone one-bit code
  // leaves the odd indexes invalid.
  for (int i = 0; i < (1 << Bits); ++i) table.entries[i] = invalid;
  if (max == 0) return kind != CodeKind::kCodeLengths;
  int left = 1;
  for (int len = 1; len <= 15; ++len) {
    left = (left << 1) - counts[len];
    if (left < 0) return false;  // over-subscribed
  }
  if (left > 0 && (kind == CodeKind::kCodeLengths || max != 1)) return false;  // incomplete
  uint32_t next[16] = {};
  // The count of symbols without a code enters too, but only as a multiple of 2^len, which
  // Reversed drops by taking just len bits.
  for (int len = 1; len <= 15; ++len) next[len] = (next[len - 1] + counts[len - 1]) << 1;
  const int sub_bits = max > Bits ? max - Bits : 0;
  int sub_of[1 << Bits];
  std::memset(sub_of, -1, sizeof(sub_of));
  uint32_t used = 1u << Bits;
  for (int s = 0; s < count; ++s) {
    const int len = lengths[s];
    if (len == 0) continue;
    const uint32_t code = Reversed(next[len]++, len);
    const uint32_t e = symbol(s) | static_cast<uint32_t>(len);
    if (len <= Bits) {
      // Every index whose low len bits are the code gets the entry: with 10 primary bits, a 3-bit
      // code fills 128 slots.
      for (uint32_t i = code; i < (1u << Bits); i += 1u << len) table.entries[i] = e;
      continue;
    }
    const uint32_t prefix = code & ((1u << Bits) - 1);
    if (sub_of[prefix] < 0) {
      sub_of[prefix] = static_cast<int>(used);
      table.entries[prefix] = Entry(Bits, kSubtable, static_cast<uint32_t>(sub_bits), used);
      for (uint32_t i = 0; i < (1u << sub_bits); ++i) table.entries[used + i] = invalid;
      used += 1u << sub_bits;
    }
    uint32_t* sub = table.entries + sub_of[prefix];
    for (uint32_t i = code >> Bits; i < (1u << sub_bits); i += 1u << (len - Bits)) sub[i] = e;
  }
  return true;
}

}  // namespace

bool BuildLiteralTable(const uint8_t* lengths, int count, LiteralTable& table) {
  if (!Build(lengths, count, LiteralSymbol, CodeKind::kOther, table)) return false;
  PairLiterals(table);
  return true;
}

void PairLiterals(LiteralTable& table) {
  constexpr uint32_t kPrimary = LiteralTable::kPrimary;
  // Read from a copy: i >> used can be a lower index, whose entry in the table may already be a
  // pair.
  uint32_t single[kPrimary];
  std::memcpy(single, table.entries, sizeof(single));
  for (uint32_t i = 0; i < kPrimary; ++i) {
    const uint32_t first = single[i];
    if (EntryKindOf(first) != kLiteral) continue;
    const uint32_t used = EntryBits(first);
    const uint32_t second = single[i >> used];
    // The second code is known only when all its bits lie within the index: 4 and 6 bits make a
    // pair, 4 and 7 do not.
    if (EntryKindOf(second) != kLiteral || used + EntryBits(second) > kLiteralBits) continue;
    table.entries[i] = Entry(used + EntryBits(second), kLiteralPair, 0,
                             EntryValue(first) | (EntryValue(second) << 8));
  }
}

bool BuildDistanceTable(const uint8_t* lengths, int count, DistanceTable& table) {
  return Build(lengths, count, DistanceSymbol, CodeKind::kOther, table);
}

bool BuildCodeLengthTable(const uint8_t* lengths, CodeLengthTable& table) {
  return Build(lengths, 19, CodeLengthSymbol, CodeKind::kCodeLengths, table);
}

const LiteralTable& FixedLiteralTable() {
  static const LiteralTable* table = [] {
    uint8_t lengths[288];
    // Symbols 286 and 287 decode as invalid but need their lengths here: without them the set is
    // incomplete and Build refuses it.
    for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    auto* t = new LiteralTable;
    BuildLiteralTable(lengths, 288, *t);
    return t;
  }();
  return *table;
}

const DistanceTable& FixedDistanceTable() {
  static const DistanceTable* table = [] {
    uint8_t lengths[32];
    std::memset(lengths, 5, sizeof(lengths));
    auto* t = new DistanceTable;
    BuildDistanceTable(lengths, 32, *t);
    return t;
  }();
  return *table;
}

}  // namespace deflate_code
