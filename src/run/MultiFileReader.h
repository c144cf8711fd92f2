#pragma once

#include <memory>
#include <string>
#include <vector>

#include "io/source/ReadSource.h"
#include "run/InputProgress.h"

// The reads of several files, one file after the other, as one stream. Files
// that cannot be opened and reads with an empty sequence are skipped. With a
// progress bar, tells it where reading stands every few thousand reads.
class MultiFileReader {
 public:
  MultiFileReader(const std::vector<std::string>& files, SourceOpener open,
                  InputProgress* bar = nullptr)
      : files_(files), open_(std::move(open)), bar_(bar) {}

  // ReadView or PackedRead.
  template <typename Read>
  bool next(Read& read) {
    for (;;) {
      if (!source_) {
        if (index_ == files_.size()) return false;
        if (bar_) bar_->beginFile(index_);
        source_ = open_(files_[index_++]);
        if (!source_) {
          ok_ = false;
          if (bar_) bar_->endFile(index_ - 1, 0);
          continue;
        }
      }
      if (fetch(*source_, read)) {
        if (read.len == 0) continue;
        if (bar_) count(read.len);
        return true;
      }
      ok_ = ok_ && !source_->failed();
      if (bar_) {
        report();
        bar_->endFile(index_ - 1, source_->consumed());
      }
      source_.reset();
    }
  }

  // False once any file could not be opened or lost records.
  bool ok() const { return ok_; }

  // Reads, or bases of long reads, between two looks at the clock: few enough
  // for several looks a second at any speed, many enough to cost nothing per
  // read.
  static constexpr uint64_t kProgressReads = 4096;
  static constexpr uint64_t kProgressBases = uint64_t{1} << 22;

 private:
  static bool fetch(ReadSource& source, ReadView& read) { return source.next(read); }
  static bool fetch(ReadSource& source, PackedRead& read) { return source.nextPacked(read); }

  void count(uint64_t bases) {
    ++unreported_;
    unreported_bases_ += bases;
    if (unreported_ == kProgressReads || unreported_bases_ >= kProgressBases) report();
  }

  void report() {
    bar_->advance(index_ - 1, unreported_, unreported_bases_, source_->consumed());
    unreported_ = 0;
    unreported_bases_ = 0;
  }

  const std::vector<std::string>& files_;
  SourceOpener open_;
  InputProgress* bar_;
  size_t index_ = 0;
  std::unique_ptr<ReadSource> source_;
  uint64_t unreported_ = 0;  // reads not yet told to the bar
  uint64_t unreported_bases_ = 0;
  bool ok_ = true;
};
