#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "run/StatusLine.h"

// The estimator's progress bar: the input read so far against its size
// where known (compressed bytes for compressed files), the reads and reads
// per second, the time taken and the time left, for the file being read and,
// with several files, for all of them. Driven by the thread that reads, a
// batch or a few thousand reads at a time, never by the hashing.
class ReadingProgress {
 public:
  // Shown only when `wanted` and standard error is a terminal.
  ReadingProgress(const std::vector<std::string>& files, bool wanted);

  // This, or null when the bar is not shown: readers given null skip every
  // call.
  ReadingProgress* ifShown() { return line_.on() ? this : nullptr; }

  // Reading of files[index] begins.
  void beginFile(size_t index);
  // `reads` more reads were read; `consumed` bytes of the file are taken.
  void advance(uint64_t reads, uint64_t consumed);
  // The file has been read (or could not be opened).
  void endFile(uint64_t consumed);
  // Reading is over: the bar is erased.
  void finish() { line_.erase(); }

 private:
  using Clock = std::chrono::steady_clock;

  void redrawIfDue();
  std::string text(Clock::time_point now) const;

  StatusLine line_;
  std::vector<std::string> names_;  // as the bar shows them
  std::vector<uint64_t> sizes_;     // 0: empty, or not known (a pipe)
  uint64_t total_ = 0;              // 0 unless every size is known
  Clock::time_point start_;
  Clock::time_point file_start_;
  size_t file_ = 0;
  uint64_t file_bytes_ = 0;
  uint64_t bytes_before_ = 0;  // of the files before this one
  uint64_t reads_ = 0;
};
