#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "io/ReadSource.h"

// Reads copied out of a source so that the reader can go on while they are
// hashed. All texts share one buffer that is reused from batch to batch.
struct ReadBatch {
  static constexpr uint64_t kNoQuality = ~uint64_t{0};
  struct Entry {
    uint64_t seq;
    uint64_t len;
    uint64_t qual;  // kNoQuality for reads without qualities
  };

  std::string text;
  std::vector<Entry> entries;
  // Slices of this batch not yet hashed; the last worker hands it back.
  std::atomic<size_t> pending{0};

  void clear() {
    text.clear();
    entries.clear();
  }

  void add(const ReadView& read) {
    Entry e{text.size(), read.len, kNoQuality};
    text.append(read.seq, read.len);
    if (read.qual) {
      e.qual = text.size();
      text.append(read.qual, read.len);
    }
    entries.push_back(e);
  }

  const char* seqOf(const Entry& e) const { return text.data() + e.seq; }
  const char* qualOf(const Entry& e) const {
    return e.qual == kNoQuality ? nullptr : text.data() + e.qual;
  }
};
