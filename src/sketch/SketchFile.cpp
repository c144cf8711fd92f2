/*
 * Saves a sketch as a small header followed by its level sums and counter words, loads such a file
 * back, and adds several of them into one sketch. Both ways of reading start with
 * SketchFileReader::open, which finds where the body begins and checks the header against the
 * error rate, the level count and the file's size. Loading then takes the body in order through
 * readWords, which keeps a cursor; merging asks for pieces by position through readWordsAt, which
 * leaves that cursor alone.
 */
#include "sketch/SketchFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "output/OutputFile.h"
#include "output/RawWords.h"
#include "sketch/StreamCounter.h"

namespace {

// x & (x - 1) clears the lowest set bit, so nothing is left of a power of two. Zero would pass
// that test too and is excluded by itself.
bool isPowerOfTwo(uint64_t x) {
  return x != 0 && (x & (x - 1)) == 0;
}

// The smallest table StreamCounter.cpp builds: 8192 counters per level at 32 to a word. The two
// must change together, or files of the smallest sketches are refused.
constexpr uint64_t kMinWordsPerLevel = 256;

void refuse(const std::string& name, const std::string& why) {
  std::cerr << "Error: cannot load sketch file " << name << ": " << why << std::endl;
}

}  // namespace

// Computed in 128 bits so that a huge word count read from a file shows up as too large instead of
// wrapping to a small size. 0 can stand for "too large" because a body has at least its 36 header
// bytes. For 256 words and 32 levels: 36 + 8 * 32 * 257 = 65828.
uint64_t SketchBodyBytes(uint64_t words_per_level, uint64_t levels) {
  const __uint128_t bytes =
      kSketchHeaderBytes + __uint128_t{8} * levels * (__uint128_t{words_per_level} + 1);
  return bytes > UINT64_MAX ? 0 : static_cast<uint64_t>(bytes);
}

bool WriteSketchFile(const StreamCounter& sketch, const std::string& filename) {
  std::string head;
  if (sketch.hash_kind != HashKind::Xor) {
    // The length is passed because the magic has no terminating zero.
    head.append(kSketchMagic, sizeof(kSketchMagic));
    // A sketch loaded from a version 1 file has no pair to record and stays
    // of that version.
    PutRawWord<uint32_t>(head, sketch.pair ? kSketchFormatVersion : 1);
    PutRawWord<uint32_t>(head, static_cast<uint32_t>(sketch.hash_kind));
    if (sketch.pair) {
      PutRawWord<uint64_t>(head, sketch.pair->q);
      PutRawWord<uint64_t>(head, sketch.pair->k);
    }
  }
  // From here on the fields must keep this order and these widths: open reads them back at offsets
  // 0, 4, 12, 20 and 28 after the preamble.
  PutRawWord<int32_t>(head, sketch.hash_seed);
  PutRawWord<uint64_t>(head, sketch.words_per_level);
  PutRawWord<double>(head, sketch.error_rate);
  PutRawWord<uint64_t>(head, sketch.total);
  PutRawWord<uint64_t>(head, sketch.MAX_TABLE);
  if (!WriteFileAtomically(filename, head, sketch.level_sums.get(),
                           sketch.MAX_TABLE * sizeof(uint64_t), sketch.counters.get(),
                           sketch.counterWords() * sizeof(uint64_t))) {
    std::cerr << "Error: could not write to file " << filename << std::endl;
    return false;
  }
  return true;
}

SketchHeader HeaderOf(const StreamCounter& sketch) {
  SketchHeader head;
  head.hash_kind = sketch.hash_kind;
  head.pair = sketch.pair;
  head.hash_seed = sketch.hash_seed;
  head.words_per_level = sketch.words_per_level;
  head.error_rate = sketch.error_rate;
  head.total = sketch.total;
  return head;
}

void SketchFileReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// What a file's first bytes say about its preamble.
struct Preamble {
  // Also the offset at which the 36-byte header starts.
  uint64_t bytes = 0;  // 0: the plain layout
  HashKind kind = HashKind::Xor;
  bool has_pair = false;  // from version 2 on
  SketchPair pair;
};

// Reads the preamble from the `got` first bytes of a file. False, with the
// reason, when the magic is there but not a version and kind this program
// knows, or when the file ends inside the preamble.
bool ReadPreamble(const unsigned char* head, uint64_t got, Preamble& out, std::string& why) {
  // Without the magic the defaults in `out` stand, which mean the plain layout; even an empty file
  // passes here and is judged by its header later. The length is tested first so that memcmp sees
  // only bytes that were read.
  if (got < sizeof(kSketchMagic) || std::memcmp(head, kSketchMagic, sizeof(kSketchMagic)) != 0)
    return true;
  if (got < kSketchPreambleV1Bytes) {
    why = "the file ends inside its header";
    return false;
  }
  const uint32_t version = TakeRawWord<uint32_t>(head + 8);
  const uint32_t kind = TakeRawWord<uint32_t>(head + 12);
  // Version 1 goes with the Min kind only; MinLong needs version 2.
  if ((version != 1 && version != kSketchFormatVersion) ||
      (kind != static_cast<uint32_t>(HashKind::Min) &&
       (kind != static_cast<uint32_t>(HashKind::MinLong) || version == 1))) {
    why = "unknown format version " + std::to_string(version) + " or hash kind " +
          std::to_string(kind);
    return false;
  }
  out.kind = static_cast<HashKind>(kind);
  out.bytes = version == 1 ? kSketchPreambleV1Bytes : kSketchPreambleBytes;
  if (version == 1) return true;
  if (got < kSketchPreambleBytes) {
    why = "the file ends inside its header";
    return false;
  }
  out.has_pair = true;
  out.pair = SketchPair{TakeRawWord<uint64_t>(head + 16), TakeRawWord<uint64_t>(head + 24)};
  return true;
}

// True when a table of `words` words per level can be one that was sized for
// `error_rate` and written whole: the words are those the rate asks for (finite
// rates that size no table, such as 0, gave the smallest one in earlier
// versions) and the body fits in 64 bits. Anything else is not the header of
// a sketch.
bool TableFitsRate(uint64_t words, double error_rate, uint64_t levels) {
  // A rate of 0.01 asks for about 48 / 0.0001 = 480000 counters, some 15000 words, rounded up to
  // 16384. A NaN rate also gives 0 here and is kept out by isfinite. `words` must not be 0, which
  // would match that 0; the caller has ruled it out.
  const uint64_t wanted = WordsPerLevelFor(error_rate);
  const bool sized =
      wanted == words || (wanted == 0 && std::isfinite(error_rate) && words == kMinWordsPerLevel);
  return sized && SketchBodyBytes(words, levels) != 0;
}

// The same for a header cut short: judged on the fields it holds (`have`
// bytes of it), so that a text file of a few bytes is told apart from a sketch
// file cut inside its header.
bool CanBeASketchHeader(const unsigned char* h, uint64_t have, uint64_t levels) {
  // The word count ends at byte 12 and the rate at byte 20. With fewer bytes there is nothing to
  // hold against the file, and open reports it as cut short instead.
  if (have < 12) return true;
  const uint64_t words = TakeRawWord<uint64_t>(h + 4);
  if (!isPowerOfTwo(words) || words < kMinWordsPerLevel) return false;
  return have < 20 || TableFitsRate(words, TakeRawWord<double>(h + 12), levels);
}

}  // namespace

bool SketchFileReader::open(const std::string& filename, uint64_t levels) {
  close();
  name_ = filename;
  header_ = SketchHeader();
  fd_ = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd_ < 0 || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    refuse(filename, "not a readable file");
    close();
    return false;
  }
  const uint64_t file_bytes = static_cast<uint64_t>(status.st_size);
  // Room for the longest preamble and the header, 68 bytes; a shorter preamble just leaves some
  // body bytes at the end.
  unsigned char head[kSketchPreambleBytes + kSketchHeaderBytes];
  const uint64_t got = ReadRawBytesAt(fd_, head, sizeof(head), 0);

  Preamble preamble;
  std::string why;
  if (!ReadPreamble(head, got, preamble, why)) {
    refuse(filename, why);
    close();
    return false;
  }
  const uint64_t offset = preamble.bytes;
  const unsigned char* h = head + offset;
  // The subtraction can't wrap: ReadPreamble succeeds only when the whole preamble was read.
  if (!CanBeASketchHeader(h, got - offset, levels)) {
    refuse(filename, "not a sketch file");
    close();
    return false;
  }
  if (got < offset + kSketchHeaderBytes) {
    refuse(filename, "the file ends inside its header");
    close();
    return false;
  }
  const uint64_t words = TakeRawWord<uint64_t>(h + 4);
  const uint64_t stored_levels = TakeRawWord<uint64_t>(h + 28);
  // Compared before the size, since another level count would change the size as well and hide the
  // real reason.
  if (stored_levels != levels) {
    std::cerr << "Error: Max table size doesn't match" << std::endl;
    std::cerr << "MAX_TABLE = " << levels << std::endl;
    std::cerr << "max_table = " << stored_levels << std::endl;
    close();
    return false;
  }
  const uint64_t body = SketchBodyBytes(words, levels);
  // An exact match, so the word count is backed by the file's length before LoadSketchFile
  // allocates by it. A version 2 file of 256 words per level has 32 + 65828 = 65860 bytes.
  if (file_bytes != offset + body) {
    refuse(filename, "expected " + std::to_string(offset + body) + " bytes for " +
                         std::to_string(words) + " words per level, found " +
                         std::to_string(file_bytes));
    close();
    return false;
  }
  body_offset_ = offset + kSketchHeaderBytes;
  next_word_ = 0;
  header_.hash_kind = preamble.kind;
  if (preamble.has_pair) header_.pair = preamble.pair;
  header_.hash_seed = TakeRawWord<int32_t>(h);
  header_.words_per_level = words;
  header_.error_rate = TakeRawWord<double>(h + 12);
  header_.total = TakeRawWord<uint64_t>(h + 20);
  return true;
}

// Word 0 is the first level sum, so the counter words start at word `levels`. A short read counts
// as a failure.
bool SketchFileReader::readWordsAt(uint64_t* out, uint64_t count, uint64_t first) const {
  const uint64_t bytes = count * sizeof(uint64_t);
  return fd_ >= 0 &&
         ReadRawBytesAt(fd_, out, bytes, body_offset_ + first * sizeof(uint64_t)) == bytes;
}

bool SketchFileReader::readWords(uint64_t* out, uint64_t count) {
  if (!readWordsAt(out, count, next_word_)) {
    reportReadError();
    return false;
  }
  // Moves on only after a full read.
  next_word_ += count;
  return true;
}

void SketchFileReader::reportReadError() const {
  refuse(name_, "read error");
}

// Until open has succeeded and both arrays are allocated, `sketch` is left as it was. A table of
// the right size is reused.
bool LoadSketchFile(StreamCounter& sketch, const std::string& filename) {
  SketchFileReader file;
  if (!file.open(filename, sketch.MAX_TABLE)) return false;
  const SketchHeader& head = file.header();
  const uint64_t words = head.words_per_level;
  if (words != sketch.words_per_level || !sketch.counters) {
    // Left uncleared, since the reads below overwrite every word or the failure path zeroes them.
    // They come from malloc because the table, given no mapped size, is released with free.
    uint64_t* sums = static_cast<uint64_t*>(std::malloc(sketch.MAX_TABLE * sizeof(uint64_t)));
    uint64_t* table =
        static_cast<uint64_t*>(std::malloc(words * sketch.MAX_TABLE * sizeof(uint64_t)));
    if (!sums || !table) {
      std::free(sums);
      std::free(table);
      refuse(filename, "out of memory for " +
                           std::to_string(SketchBodyBytes(words, sketch.MAX_TABLE)) + " bytes");
      return false;
    }
    sketch.level_sums.reset(sums);
    sketch.counters = StreamCounter::Table(table);
  }
  // Set before the reads, which size the table by counterWords(). The mask relies on the power of
  // two checked in open: 256 words of 32 counters give 8192 counters and the mask 8191.
  sketch.words_per_level = words;
  sketch.level_max = words * sketch.counters_per_word * sketch.counter_max;
  sketch.index_mask = words * sketch.counters_per_word - 1;
  // The order matters: the second call goes on where the first one stopped.
  if (!file.readWords(sketch.level_sums.get(), sketch.MAX_TABLE) ||
      !file.readWords(sketch.counters.get(), sketch.counterWords())) {
    // The arrays may hold part of the file now; leave the sketch empty rather
    // than half-loaded.
    std::memset(sketch.level_sums.get(), 0, sketch.MAX_TABLE * sizeof(uint64_t));
    std::memset(sketch.counters.get(), 0, sketch.counterWords() * sizeof(uint64_t));
    sketch.total = 0;
    return false;
  }
  // Taken over only once both arrays are complete; after a failed read the sketch keeps its
  // earlier seed, kind, pair and rate.
  sketch.hash_kind = head.hash_kind;
  sketch.pair = head.pair;
  sketch.hash_seed = head.hash_seed;
  sketch.error_rate = head.error_rate;
  sketch.total = head.total;
  return true;
}

bool MergeSketchFiles(StreamCounter& into, SketchFileReader* const* files, size_t count,
                      size_t threads, uint64_t piece_words) {
  if (count == 0) return true;
  // The number of pieces is found by dividing by this.
  if (piece_words == 0) return false;
  for (size_t f = 0; f < count; ++f)
    if (files[f]->header().words_per_level != into.words_per_level) return false;
  const uint64_t levels = into.MAX_TABLE;
  const size_t failed = into.addInPieces(
      count, threads, piece_words,
      [files, levels](size_t f, uint64_t first, uint64_t n, std::vector<uint64_t>& buffer) {
        if (buffer.size() < n) buffer.resize(n);
        // `first` counts from the start of the counter table, so the level sums are skipped: with
        // 32 levels, counter word 0 is body word 32. The null returned for a failed read stops the
        // other runs at their next check.
        const bool read = files[f]->readWordsAt(buffer.data(), n, levels + first);
        return read ? static_cast<const uint64_t*>(buffer.data()) : nullptr;
      });
  // addInPieces returns the index of the one failed file it recorded, or `count` when there was
  // none, so a single line is printed even if several threads failed.
  if (failed < count) {
    files[failed]->reportReadError();
    return false;
  }
  // addInPieces recounts the level sums but not the totals, which are added here once all files
  // are in.
  for (size_t f = 0; f < count; ++f) into.total += files[f]->header().total;
  return true;
}
