/*
 * Decodes deflate blocks into 16-bit symbols, starting from a given bit or from a place found by
 * trial. findAndDecode() filters places by their bits and runs a trial from each that passes;
 * decode() runs from a start taken as given. Both go through run(), which loops over blocks and,
 * at a boundary where the text before it is known, hands the rest to the ISA-L tail. The code
 * tables and dict_ are members overwritten as blocks go by, so one decoder serves one stretch at a
 * time.
 */
#include "io/gzip/DeflateChunk.h"

#include <algorithm>
#include <cstring>

#include "io/gzip/GzipMembers.h"
#include "io/gzip/MarkerWindow.h"

namespace {

using namespace deflate_code;

// The header sends code-length lengths in this order, so that the rarely used ones come last and
// can be left out; those left out count as 0.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
// The most a block header takes: its counts, the code-length code and 320
// lengths of at most 7 + 7 bits.
constexpr uint64_t kHeaderBits = 3 + 14 + 19 * 3 + 320 * 14;
constexpr uint32_t kLongestMatch = 258;

// `n` must stay below 64, or the shift is undefined.
inline uint64_t Mask(uint32_t n) {
  return (uint64_t{1} << n) - 1;
}

// Makes `in` hold `bits` past `bit` when the file has them.
inline void Want(DeflateInput& in, uint64_t bit, uint64_t bits) {
  // This also stops when the file has no more, so callers still compare with endBit() afterwards.
  while (bit + bits > in.endBit() && in.extend()) {
  }
}

// Copies a match of `length` symbols from `distance` back; may write up to
// 15 symbols past it.
inline void CopyMatch(uint16_t* to, uint32_t distance, uint32_t length) {
  const uint16_t* from = to - distance;
  if (distance >= 16) {
    // Each step moves 16 symbols (32 bytes), which cannot overlap at this distance. A length of 17
    // takes two steps and writes 32 symbols, 15 too many; the next symbols overwrite them.
    for (uint32_t i = 0; i < length; i += 16) std::memcpy(to + i, from + i, 32);
  } else if (distance >= 8) {
    for (uint32_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 16);
  } else if (distance == 1) {
    const uint16_t s = from[0];
    for (uint32_t i = 0; i < length; ++i) to[i] = s;
  } else {
    // Distances 2 to 7 must go symbol by symbol, since the copy reads what it has just written:
    // distance 2 and length 5 after "ab" give "ababa".
    for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
  }
}

}  // namespace

namespace {

// What a search for block starts looks at first: whether the 13 bits at a
// place give a dynamic block's type and counts of symbols in range; and the
// code space that three code-length lengths take, in 128ths.
struct StartFilter {
  // Indexed by the final bit, two type bits and two 5-bit counts. The counts are stored less 257
  // and less 1, so 29 stands for 286 literal and 30 distance codes, the most allowed.
  bool header[1 << 13];
  uint8_t space[1 << 9];
  StartFilter() {
    for (uint32_t v = 0; v < (1u << 13); ++v)
      header[v] = (v & 6) == 4 && ((v >> 3) & 31) <= 29 && ((v >> 8) & 31) <= 29;
    for (uint32_t v = 0; v < (1u << 9); ++v) {
      uint32_t sum = 0;
      for (int i = 0; i < 3; ++i) {
        const uint32_t len = (v >> (3 * i)) & 7;
        // A code of length n fills 128 >> n: lengths 1, 2 and 2 give 64 + 32 + 32 = 128, a
        // complete code. Three lengths of 1 give 192, which still fits a byte.
        sum += len ? 128u >> len : 0;
      }
      space[v] = static_cast<uint8_t>(sum);
    }
  }
};

const StartFilter& Filter() {
  static const StartFilter filter;
  return filter;
}

}  // namespace

bool MayStartDynamicBlock(const DeflateInput& in, uint64_t bit) {
  const StartFilter& filter = Filter();
  const uint64_t v = in.peek(bit);
  if (!filter.header[v & 8191]) return false;
  const uint32_t count = ((v >> 13) & 15) + 4;
  // The lengths follow 3 + 5 + 5 + 4 = 17 bits. At most 19 * 3 = 57 bits are kept; the mask clears
  // what follows them, so that the seven groups of 9 bits add nothing for lengths not sent.
  const uint64_t lengths = in.peek(bit + 17) & ((uint64_t{1} << (3 * count)) - 1);
  uint32_t sum = 0;
  for (int group = 0; group < 7; ++group) sum += filter.space[(lengths >> (9 * group)) & 511];
  return sum == 128;
}

// Takes `bit` just past the block's three type bits and leaves it at the first code. On failure
// `bit` and the tables may already have changed, so the caller must not decode on with them.
bool StretchDecoder::readDynamicHeader(DeflateInput& in, uint64_t& bit) {
  uint64_t v = in.peek(bit);
  const int literal_count = static_cast<int>(v & 31) + 257;
  const int distance_count = static_cast<int>((v >> 5) & 31) + 1;
  const int code_count = static_cast<int>((v >> 10) & 15) + 4;
  if (literal_count > 286 || distance_count > 30) return false;
  bit += 14;
  uint8_t code_lengths[19] = {};
  v = in.peek(bit);
  for (int i = 0; i < code_count; ++i) code_lengths[kCodeLengthOrder[i]] = (v >> (3 * i)) & 7;
  bit += 3 * static_cast<uint64_t>(code_count);
  if (!BuildCodeLengthTable(code_lengths, code_lengths_)) return false;
  uint8_t lengths[320];
  // Literal and distance lengths form one sequence, and a repeat may run from the first into the
  // second. The total is at most 286 + 30 = 316, within the array.
  const int total = literal_count + distance_count;
  for (int i = 0; i < total;) {
    if (bit > in.endBit()) return false;
    v = in.peek(bit);
    const uint32_t e = code_lengths_.lookup(v);
    const uint32_t symbol = EntryValue(e), used = EntryBits(e);
    bit += used;
    v >>= used;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    int repeat;
    uint8_t value = 0;
    if (symbol == 16) {
      // Symbol 16 repeats the length before it, and here there is none.
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(v & 3);
      bit += 2;
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(v & 7);
      bit += 3;
    } else {
      repeat = 11 + static_cast<int>(v & 127);
      bit += 7;
    }
    if (i + repeat > total) return false;
    std::memset(lengths + i, value, static_cast<size_t>(repeat));
    i += repeat;
  }
  // Without a code for symbol 256 the block could never end.
  if (bit > in.endBit() || lengths[256] == 0) return false;
  if (!BuildLiteralTable(lengths, literal_count, literals_) ||
      !BuildDistanceTable(lengths + literal_count, distance_count, distances_))
    return false;
  literal_table_ = &literals_;
  distance_table_ = &distances_;
  return true;
}

StretchDecoder::BlockEnd StretchDecoder::decodeCodes(DeflateInput& in, uint64_t& bit_io,
                                                     uint16_t* out, size_t& pos_io, size_t limit,
                                                     size_t history_base) {
  const LiteralTable& literals = *literal_table_;
  const DistanceTable& distances = *distance_table_;
  uint64_t bit = bit_io;
  size_t pos = pos_io;
  // Up to here a symbol's bits all lie within the bytes read.
  uint64_t safe = in.endBit() > 64 ? in.endBit() - 64 : 0;
  // Every break that sets no other result means a fault.
  BlockEnd result = BlockEnd::kFault;
  for (;;) {
    // One comparison per symbol replaces a check of each bit field: a length and distance pair
    // takes at most 15 + 5 + 15 + 13 = 48 bits, so one peek serves it whole.
    if (bit > safe) {
      Want(in, bit, 128);
      safe = in.endBit() > 64 ? in.endBit() - 64 : 0;
      // Near the file's end: the symbol may take bits it does not have.
      if (bit >= in.endBit()) break;
    }
    // Checked before each symbol: at pos == limit a match of 258 still ends exactly at the
    // capacity.
    if (pos > limit) {
      result = BlockEnd::kFull;
      break;
    }
    const uint64_t v = in.peek(bit);
    const uint32_t e = literals.lookup(v);
    const uint32_t kind = EntryKindOf(e);
    if (kind == kLiteralPair) {
      out[pos] = static_cast<uint16_t>(EntryValue(e) & 255);
      out[pos + 1] = static_cast<uint16_t>(EntryValue(e) >> 8);
      pos += 2;
      bit += EntryBits(e);
      continue;
    }
    if (kind == kLiteral) {
      out[pos++] = static_cast<uint16_t>(EntryValue(e));
      bit += EntryBits(e);
      continue;
    }
    if (kind == kLength) {
      uint32_t used = EntryBits(e);
      const uint32_t length =
          EntryValue(e) + static_cast<uint32_t>((v >> used) & Mask(EntryExtra(e)));
      used += EntryExtra(e);
      const uint32_t d = distances.lookup(v >> used);
      if (EntryKindOf(d) != kLength) break;
      const uint32_t distance_at = used + EntryBits(d);
      const uint32_t distance =
          EntryValue(d) + static_cast<uint32_t>((v >> distance_at) & Mask(EntryExtra(d)));
      bit += distance_at + EntryExtra(d);
      // With history_base 0, pos is at least the window's size, so any distance reaches a marker
      // or a symbol. Within a known member it is a real limit: 5 bytes in, a distance of 6 is a
      // fault.
      if (pos - history_base < distance) break;
      CopyMatch(out + pos, distance, length);
      pos += length;
      continue;
    }
    if (kind == kEndOfBlock) {
      bit += EntryBits(e);
      if (bit <= in.endBit()) result = BlockEnd::kEnd;
      break;
    }
    break;
  }
  // Near the file's end a symbol may have been read from bits beyond it; this overrules even
  // kFull.
  if (bit > in.endBit()) result = BlockEnd::kFault;
  bit_io = bit;
  pos_io = pos;
  return result;
}

long StretchDecoder::knownText(const uint16_t* out, size_t pos, size_t history_base,
                               const DeflateWindow* window) {
  if (history_base > 0) {
    // The member began within the stretch: nothing before it counts, and
    // its symbols since are bytes.
    const size_t n = std::min(kDeflateWindow, pos - history_base);
    // The cast loses nothing, as decodeCodes() refuses copies from before history_base and so no
    // marker gets in. Right at a member's start n is 0: known, and empty.
    for (size_t i = 0; i < n; ++i) dict_[i] = static_cast<uint8_t>(out[pos - n + i]);
    return static_cast<long>(n);
  }
  if (!window) return -1;
  // With 100 valid window bytes and 50 symbols decoded, n is 150: the window's newest 100 markers
  // and the 50 symbols.
  const size_t n = std::min(kDeflateWindow, window->valid + (pos - kDeflateWindow));
  // A marker naming a byte before the member's start: the resolving of the
  // stretch reports it, as it would without the switch.
  if (!ResolveSymbols(out + pos - n, n, *window, dict_)) return -1;
  return static_cast<long>(n);
}

StretchEnd StretchDecoder::run(DeflateInput& in, uint64_t start_bit, bool member_start,
                               uint64_t stop_bit, uint16_t* out, size_t capacity, bool trial,
                               bool strict, StretchNews* news, DecodedStretch& result) {
  result.start_bit = start_bit;
  result.marks.clear();
  size_t pos = kDeflateWindow;
  const size_t end = kDeflateWindow + capacity;
  const size_t limit = end - kLongestMatch;
  // 0 means that the member began before the stretch; a real base is never below kDeflateWindow,
  // so the two cannot be confused.
  size_t history_base = member_start ? pos : 0;
  uint64_t bit = start_bit;
  int blocks = 0;
  bool confirmed = false;  // a tried start is taken once the next block's header reads well
  auto confirm = [&] {
    if (confirmed) return;
    confirmed = true;
    // The release pairs with the acquire in nextStart().
    if (news) news->start_found.store(start_bit, std::memory_order_release);
  };
  if (!trial) confirm();
  auto finish = [&](StretchEnd how) {
    // An unconfirmed start that fails is no start, but running out of room says nothing against
    // it, so kFull is passed on.
    if (!confirmed && how != StretchEnd::kFull) how = StretchEnd::kRejected;
    result.size = pos - kDeflateWindow;
    result.marked = result.size;
    result.tail = false;
    result.end = how;
    return how;
  };
  for (;;) {
    Want(in, bit, kHeaderBits);
    if (bit + 3 > in.endBit()) return finish(StretchEnd::kFault);
    const uint64_t v = in.peek(bit);
    if (blocks > 0 && bit >= stop_bit && (v & 6) == 4) {
      // A copy, because end_bit must name the block's first bit. Overwriting the tables does no
      // harm, as the stretch ends here.
      uint64_t header = bit + 3;
      if (!confirmed && readDynamicHeader(in, header)) confirm();
      result.end_bit = bit;
      return finish(StretchEnd::kBoundary);
    }
    if (confirmed && !strict) {
      // A member starting right here needs no window, so the switch is possible even without
      // `news`.
      const long known =
          history_base == pos || news
              ? knownText(out, pos, history_base, news ? news->windowBefore(start_bit) : nullptr)
              : -1;
      if (known >= 0) {
        result.marked = pos - kDeflateWindow;
        result.tail = true;
        const TailStart from{bit, dict_, static_cast<size_t>(known), blocks == 0};
        // Bytes follow the symbols directly and take half the room: with 1000 symbols of capacity
        // and 400 used, 1200 bytes fit.
        return tail_.decode(in, from, stop_bit, news, reinterpret_cast<uint8_t*>(out + pos),
                            2 * (end - pos), result.marked, result);
      }
    }
    const bool last = v & 1;
    const uint32_t type = (v >> 1) & 3;
    bit += 3;
    if (type == 0) {
      bit = (bit + 7) & ~uint64_t{7};
      if (bit + 32 > in.endBit()) return finish(StretchEnd::kFault);
      const uint64_t w = in.peek(bit);
      const uint32_t length = w & 0xffff;
      if (length != (~(w >> 16) & 0xffff)) return finish(StretchEnd::kFault);
      bit += 32;
      if (!in.extend((bit >> 3) + length)) return finish(StretchEnd::kFault);
      // A stored block can be 65535 long, far more than the slack, so it is held to the exact end.
      if (pos + length > end) return finish(StretchEnd::kFull);
      const uint8_t* bytes = in.at(bit >> 3);
      for (uint32_t i = 0; i < length; ++i) out[pos + i] = bytes[i];
      pos += length;
      bit += uint64_t{length} * 8;
    } else if (type == 3) {
      return finish(StretchEnd::kFault);
    } else {
      if (type == 1) {
        literal_table_ = &FixedLiteralTable();
        distance_table_ = &FixedDistanceTable();
      } else if (!readDynamicHeader(in, bit)) {
        return finish(StretchEnd::kFault);
      }
      // Confirmed before the codes are decoded: a fault inside the second block is then reported
      // as the stream's, not taken as a bad start.
      if (blocks == 1) confirm();
      const BlockEnd block = decodeCodes(in, bit, out, pos, limit, history_base);
      if (block == BlockEnd::kFault) return finish(StretchEnd::kFault);
      if (block == BlockEnd::kFull) return finish(StretchEnd::kFull);
    }
    if (blocks == 1) confirm();
    ++blocks;
    if (!last) continue;
    const AfterMember after = PassMemberEnd(in, bit, pos - kDeflateWindow, result, bit);
    if (after == AfterMember::kStreamEnd || after == AfterMember::kNextMember) confirm();
    if (after != AfterMember::kNextMember) return finish(StretchEndAfter(after));
    // The new member cannot copy from the old one. Unless `strict` is set or the stretch ends
    // here, the next round switches to bytes.
    history_base = pos;
  }
}

StretchEnd StretchDecoder::decode(DeflateInput& in, uint64_t start_bit, bool member_start,
                                  uint64_t stop_bit, uint16_t* out, size_t capacity,
                                  DecodedStretch& result, StretchNews* news, bool strict) {
  return run(in, start_bit, member_start, stop_bit, out, capacity, false, strict, news, result);
}

namespace {

// The places k of a word of the stream (those whose three bits begin at
// bit k) where the three bits give a dynamic block's type, whatever its
// final bit: a quarter of them, the only ones worth a closer look.
inline uint64_t DynamicTypePlaces(uint64_t v) {
  // Bit k of the result is set when bit k + 1 is 0 and bit k + 2 is 1.
  return (~v >> 1) & (v >> 2);
}

}  // namespace

StretchEnd StretchDecoder::findAndDecode(DeflateInput& in, uint64_t from_bit, uint64_t to_bit,
                                         uint64_t stop_bit, uint16_t* out, size_t capacity,
                                         DecodedStretch& result, StretchNews* news) {
  // 32 places at a time; a place is tried with 160 bits of the file after it.
  constexpr uint64_t kWord = 32, kLookAhead = 160;
  for (uint64_t bit = from_bit; bit < to_bit;) {
    if (bit + kWord + kLookAhead > in.endBit()) Want(in, bit, 4096);
    const uint64_t end = in.endBit() >= kLookAhead ? in.endBit() - kLookAhead + 1 : 0;
    const uint64_t last = std::min(to_bit, end);
    if (bit >= last) break;
    const uint64_t span = std::min(kWord, last - bit);
    // Clearing the lowest set bit each round tries the places in ascending order, so the first
    // real start wins.
    for (uint64_t places = DynamicTypePlaces(in.peek(bit)) & Mask(static_cast<uint32_t>(span));
         places != 0; places &= places - 1) {
      const uint64_t at = bit + static_cast<uint64_t>(__builtin_ctzll(places));
      if (!MayStartDynamicBlock(in, at)) continue;
      const StretchEnd how = run(in, at, false, stop_bit, out, capacity, true, false, news, result);
      if (how != StretchEnd::kRejected) return how;
    }
    bit += span;
  }
  // Rejected trials have left their sizes and marks in `result`, so it is emptied.
  result.start_bit = to_bit;
  result.size = 0;
  result.marked = 0;
  result.tail = false;
  result.marks.clear();
  result.end = StretchEnd::kNoStart;
  return StretchEnd::kNoStart;
}
