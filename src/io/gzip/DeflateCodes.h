#pragma once

#include <cstdint>

// The Huffman codes of one deflate block as lookup tables, built under the
// rules zlib decodes by: a set of code lengths that zlib refuses is refused
// here too, so that nothing is decoded that zlib would not decode.
//
// An entry of a table, one 32-bit word:
//   bits 0-4   the bits its code takes (primary and subtable bits together)
//   bits 5-7   its kind (below)
//   bits 8-12  extra bits after the code (a subtable link: the subtable's index bits)
//   bits 16-31 its value: a literal, a length or distance base, a subtable's offset
namespace deflate_code {

enum EntryKind : uint32_t {
  kLiteral = 0,
  kLength = 1,
  kEndOfBlock = 2,
  kSubtable = 3,
  kInvalid = 4,
  kLiteralPair = 5,  // two literals, the first in the value's low byte
};

inline uint32_t EntryBits(uint32_t e) {
  return e & 31;
}
inline uint32_t EntryKindOf(uint32_t e) {
  return (e >> 5) & 7;
}
inline uint32_t EntryExtra(uint32_t e) {
  return (e >> 8) & 31;
}
inline uint32_t EntryValue(uint32_t e) {
  return e >> 16;
}

// Bits looked up at once; longer codes go through a subtable.
constexpr int kLiteralBits = 10;
constexpr int kDistanceBits = 8;
constexpr int kCodeLengthBits = 7;

constexpr int kMaxLiteralSymbols = 288;
constexpr int kMaxDistanceSymbols = 32;

// A decoding table for codes of at most 15 bits over `Symbols` symbols.
template <int Bits, int Symbols>
struct Table {
  static constexpr int kPrimary = 1 << Bits;
  static constexpr int kSize = kPrimary + Symbols * (1 << (15 - Bits));
  uint32_t entries[kSize];

  // Finds the entry for the next bits of the stream, `bits` (lowest first).
  uint32_t lookup(uint64_t bits) const {
    const uint32_t e = entries[bits & (kPrimary - 1)];
    if (EntryKindOf(e) != kSubtable) return e;
    return entries[EntryValue(e) + ((bits >> Bits) & ((uint32_t{1} << EntryExtra(e)) - 1))];
  }
};

using LiteralTable = Table<kLiteralBits, kMaxLiteralSymbols>;
using DistanceTable = Table<kDistanceBits, kMaxDistanceSymbols>;
using CodeLengthTable = Table<kCodeLengthBits, 19>;

// Builds the tables from code lengths (0: the symbol has no code). False
// when zlib would refuse them: an over-subscribed set, or an incomplete one
// other than a single code of one bit (for the code-length code, none at
// all; nor an empty set). An empty distance set is accepted: using a
// distance in its block is then the fault.
bool BuildLiteralTable(const uint8_t* lengths, int count, LiteralTable& table);
bool BuildDistanceTable(const uint8_t* lengths, int count, DistanceTable& table);
bool BuildCodeLengthTable(const uint8_t* lengths, CodeLengthTable& table);

// Makes each primary entry of a literal that leaves room for the whole code
// of a second literal after it an entry of both.
void PairLiterals(LiteralTable& table);

// The tables of a block of fixed codes.
const LiteralTable& FixedLiteralTable();
const DistanceTable& FixedDistanceTable();

}  // namespace deflate_code
