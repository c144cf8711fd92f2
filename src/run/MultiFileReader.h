#pragma once

#include <memory>
#include <string>
#include <vector>

#include "io/ReadSource.h"

// The reads of several files, one file after the other, as one stream. Files
// that cannot be opened and reads with an empty sequence are skipped.
class MultiFileReader {
 public:
  MultiFileReader(const std::vector<std::string>& files, SourceOpener open)
      : files_(files), open_(std::move(open)) {}

  // ReadView or PackedRead.
  template <typename Read>
  bool next(Read& read) {
    for (;;) {
      if (!source_) {
        if (index_ == files_.size()) return false;
        source_ = open_(files_[index_++]);
        if (!source_) {
          ok_ = false;
          continue;
        }
      }
      if (fetch(*source_, read)) {
        if (read.len > 0) return true;
        continue;
      }
      ok_ = ok_ && !source_->failed();
      source_.reset();
    }
  }

  // False once any file could not be opened or lost records.
  bool ok() const { return ok_; }

 private:
  static bool fetch(ReadSource& source, ReadView& read) { return source.next(read); }
  static bool fetch(ReadSource& source, PackedRead& read) { return source.nextPacked(read); }

  const std::vector<std::string>& files_;
  SourceOpener open_;
  size_t index_ = 0;
  std::unique_ptr<ReadSource> source_;
  bool ok_ = true;
};
