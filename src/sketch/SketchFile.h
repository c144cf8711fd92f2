#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sketch/StreamCounter.h"

// Sketch file layout (little-endian, no padding):
//   offset 0   int32  hash_seed
//   offset 4   uint64 words_per_level (W)
//   offset 12  double error_rate
//   offset 20  uint64 total
//   offset 28  uint64 level count (L, always 32)
//   offset 36  L x uint64 level sums, then W x L uint64 counter words, level-major
// so a body holds 36 + 8 L (W + 1) bytes. Sketches fed the min-strand value
// (the default) put a preamble in front of it: the magic below, a uint32 format
// version and a uint32 hash kind, and from version 2 on the pair the sketch
// was made for, as uint64 Q and uint64 k. Version 1 (16 bytes, no pair) is
// still read. Files without a preamble are the plain layout above, which the
// xor kind keeps so that its files stay as they always were.

constexpr char kSketchMagic[8] = {'C', 'R', 'V', 'S', 'K', 'T', 'C', 'H'};
constexpr uint32_t kSketchFormatVersion = 2;
constexpr uint64_t kSketchPreambleBytes = 32;
// The preamble of format version 1: magic, version and hash kind only.
constexpr uint64_t kSketchPreambleV1Bytes = 16;
constexpr uint64_t kSketchHeaderBytes = 36;

// Size of the body (header and arrays) for W words per level and L levels, or 0
// when it does not fit in 64 bits.
uint64_t SketchBodyBytes(uint64_t words_per_level, uint64_t levels);

// What a sketch file's header says, once checked against the file's size.
struct SketchHeader {
  HashKind hash_kind = HashKind::Xor;
  std::optional<SketchPair> pair;  // recorded from format version 2 on
  int32_t hash_seed = 0;
  uint64_t words_per_level = 0;
  double error_rate = 0;
  uint64_t total = 0;
};

// The header a sketch's file gets.
SketchHeader HeaderOf(const StreamCounter& sketch);

// Reads a sketch file: the header when it is opened, then words of the body
// (the level sums, then the counter words, as one array) in order or at any
// position, the latter from several threads at once.
class SketchFileReader {
 public:
  SketchFileReader() = default;
  SketchFileReader(const SketchFileReader&) = delete;
  SketchFileReader& operator=(const SketchFileReader&) = delete;
  ~SketchFileReader() { close(); }

  // Opens a file for a sketch of `levels` levels and checks its header and
  // size; a file already open is closed first. False after one or more
  // "Error: ..." lines when the file cannot be used: "not a sketch file" when
  // its header cannot belong to any sketch, the three lines of the level count
  // when only that differs, and the expected and found sizes when a sketch's
  // file is cut short or too long.
  bool open(const std::string& filename, uint64_t levels);
  const SketchHeader& header() const { return header_; }

  // The next `count` words of the body into `out`. False after an "Error: "
  // line when the file cannot deliver them.
  bool readWords(uint64_t* out, uint64_t count);
  // `count` words from body word `first` on; prints nothing, so that threads
  // that fail together report once (reportReadError).
  bool readWordsAt(uint64_t* out, uint64_t count, uint64_t first) const;
  void reportReadError() const;

  void close();

 private:
  int fd_ = -1;
  std::string name_;
  SketchHeader header_;
  uint64_t body_offset_ = 0;  // bytes before the level sums
  uint64_t next_word_ = 0;    // where readWords goes on
};

// Saves the sketch. Every failure (open, write, close) prints
// "Error: could not write to file <name>" and returns false; the file is
// written beside the target and renamed over it only when complete.
bool WriteSketchFile(const StreamCounter& sketch, const std::string& filename);

// Replaces `sketch` by the file's. Returns false after one or more "Error: ..."
// lines on stderr when the file cannot be used; nothing is allocated for a
// file whose size does not match its header.
bool LoadSketchFile(StreamCounter& sketch, const std::string& filename);

// Merges the sketches of `count` open files of the same words per level into
// `into`, all at once (StreamCounter::addInPieces): each piece of the table is
// read from every file straight into a small buffer; the files' own level sums
// are not read. False after one "Error: " line when a file fails part way:
// `into` is then partly merged and must be dropped.
bool MergeSketchFiles(StreamCounter& into, SketchFileReader* const* files, size_t count,
                      size_t threads = 1, uint64_t piece_words = StreamCounter::kMergePieceWords);
