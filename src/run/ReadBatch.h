#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "io/ReadSource.h"

// A batch ends after chunk_size reads or about this many bytes of text,
// whichever comes first: small enough that two batches per hashing thread stay
// cheap, large enough that handing one over costs nothing per read.
constexpr uint64_t kBatchTextBytes = uint64_t{1} << 20;

// Reads on their way from the reader to the hashing threads, in one of two
// forms: raw FASTA/FASTQ text of whole records, parsed by the thread that
// hashes it; or reads copied out of a source, their texts in one buffer. The
// buffers are reused from batch to batch.
struct ReadBatch {
  static constexpr uint64_t kNoQuality = ~uint64_t{0};
  struct Entry {
    uint64_t seq;
    uint64_t len;
    uint64_t qual;  // kNoQuality for reads without qualities
  };

  std::string text;
  bool raw = false;
  std::vector<Entry> entries;
  uint64_t reads = 0;  // reads with a sequence
  // Slices of this batch not yet hashed; the last worker hands it back.
  std::atomic<size_t> pending{0};

  void clear() {
    text.clear();
    raw = false;
    entries.clear();
    reads = 0;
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
  }

  // Views of entries [begin, end), valid while the batch is unchanged.
  void views(size_t begin, size_t end, std::vector<ReadView>& out) const {
    out.clear();
    for (size_t i = begin; i < end; ++i)
      out.push_back(ReadView{seqOf(entries[i]), entries[i].len, qualOf(entries[i])});
  }

  const char* seqOf(const Entry& e) const { return text.data() + e.seq; }
  const char* qualOf(const Entry& e) const {
    return e.qual == kNoQuality ? nullptr : text.data() + e.qual;
  }
};
