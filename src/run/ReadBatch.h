#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/bam/BamRecordChain.h"
#include "io/bam/BamRecordText.h"
#include "io/fastx/FastxSplit.h"
#include "io/source/ReadSource.h"

// A batch ends after chunk_size reads or about this many bytes of text,
// whichever comes first: small enough that two batches per hashing thread stay
// cheap, large enough that handing one over costs nothing per read.
constexpr uint64_t kBatchTextBytes = uint64_t{1} << 19;

// Reads on their way from the reader to the hashing threads, in one of three
// forms: raw FASTA/FASTQ text of whole records, parsed by the thread that
// hashes it; reads as packed alignment records store them, decoded by that
// thread; or reads copied out of a source as text. All live in one buffer,
// reused from batch to batch.
struct ReadBatch {
  static constexpr uint64_t kNoQuality = ~uint64_t{0};
  struct Entry {
    uint64_t seq;
    uint64_t len;
    uint64_t qual;  // kNoQuality for reads without qualities
  };

  // A piece of a long read that the reader holds (and keeps until every
  // piece is hashed): the windows that start in [first, first + count).
  struct Piece {
    const char* seq = nullptr;  // null: no piece
    const char* qual = nullptr;
    uint64_t len = 0;
    uint64_t first = 0;
    uint64_t count = 0;
  };

  std::string text;
  // Or a segment of an input read in segments: of a file, which the thread
  // that hashes it reads itself; of a stream, the text above, found at
  // `offset` of the stream, which that thread proves.
  std::shared_ptr<FastxSplit> split;
  uint64_t segment = 0;
  uint64_t offset = 0;
  bool raw = false;
  bool packed = false;
  std::vector<Entry> entries;
  Piece piece;
  // Compressed BAM blocks, their bytes in `text`: the thread that hashes them
  // decompresses them and finds their records (see BamRecordChain).
  BamBlockJob blocks;
  uint64_t reads = 0;  // reads with a sequence (a long read's last piece counts it)
  uint64_t bases = 0;  // their bases, for --verbose

  void clear() {
    text.clear();
    raw = false;
    packed = false;
    entries.clear();
    piece = Piece();
    split.reset();
    segment = 0;
    offset = 0;
    blocks.clear();
    reads = 0;
    bases = 0;
  }

  void add(const ReadView& read) {
    Entry e{text.size(), read.len, kNoQuality};
    text.append(read.seq, read.len);
    if (read.qual) {
      e.qual = text.size();
      text.append(read.qual, read.len);
    }
    entries.push_back(e);
    ++reads;
    bases += read.len;
  }

  // A packed read as it is: (len + 1) / 2 bytes of bases, len Phred values.
  void addPacked(const PackedRead& read) {
    Entry e{text.size(), read.len, kNoQuality};
    text.append(reinterpret_cast<const char*>(read.bases), (read.len + 1) / 2);
    if (HasQualities(read.phred)) {
      e.qual = text.size();
      text.append(reinterpret_cast<const char*>(read.phred), read.len);
    }
    entries.push_back(e);
    packed = true;
    ++reads;
    bases += read.len;
  }

  // Adds the reads of a packed batch as text.
  void addDecoded(const ReadBatch& from) {
    for (const Entry& p : from.entries) {
      Entry e{text.size(), p.len, kNoQuality};
      text.resize(text.size() + p.len + (p.qual == kNoQuality ? 0 : p.len));
      DecodeBases(from.bytesAt(p.seq), p.len, &text[e.seq]);
      if (p.qual != kNoQuality) {
        e.qual = e.seq + p.len;
        DecodeQualities(from.bytesAt(p.qual), p.len, &text[e.qual]);
      }
      entries.push_back(e);
      ++reads;
      bases += p.len;
    }
  }

  // Views of entries [begin, end), valid while the batch is unchanged.
  void views(size_t begin, size_t end, std::vector<ReadView>& out) const {
    out.clear();
    for (size_t i = begin; i < end; ++i)
      out.push_back(ReadView{seqOf(entries[i]), entries[i].len, qualOf(entries[i])});
  }

  const uint8_t* bytesAt(uint64_t offset) const {
    return reinterpret_cast<const uint8_t*>(text.data()) + offset;
  }
  const char* seqOf(const Entry& e) const { return text.data() + e.seq; }
  const char* qualOf(const Entry& e) const {
    return e.qual == kNoQuality ? nullptr : text.data() + e.qual;
  }
};
