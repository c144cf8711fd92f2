#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/StatusLine.h"
#include "run/InputProgress.h"

// The estimator's progress bar: the input read so far against its size
// where known (compressed bytes for compressed files), the reads and reads
// per second, the time taken and the time left, for the file being read and,
// with several files, for all of them. Driven by the thread that reads, a
// batch or a few thousand reads at a time, never by the hashing. Several
// files may be read at once: the bar then names the first of them, and the
// whole counts what was taken of each.
class ReadingProgress : public InputProgress {
 public:
  // Shown only when `wanted` and standard error is a terminal. With
  // `verbose`, a line on standard error for every file once it is read (its
  // kind, reads, bytes taken and seconds), shown or not.
  ReadingProgress(const std::vector<std::string>& files, bool wanted, bool verbose = false);

  // This, or null when neither the bar nor the lines are shown: readers
  // given null skip every call.
  ReadingProgress* ifShown() { return line_.on() || verbose_ ? this : nullptr; }

  // Reading of files[index] begins.
  void beginFile(size_t index) override;
  // `reads` more reads of `bases` bases were read; `consumed` bytes of
  // files[index] are taken.
  void advance(size_t index, uint64_t reads, uint64_t bases, uint64_t consumed) override;
  // files[index] has been read (or could not be opened).
  void endFile(size_t index, uint64_t consumed) override;
  // Reading is over: the bar is erased.
  void finish() { line_.erase(); }

 private:
  using Clock = std::chrono::steady_clock;

  void redrawIfDue();
  std::string text(Clock::time_point now) const;
  // Counts `bytes` as what is taken of files[index] so far.
  void take(size_t index, uint64_t bytes);
  // The first file begun and not ended becomes the one named.
  void nameFirstOpen();

  void tellFile(size_t index, uint64_t taken) const;

  StatusLine line_;
  bool verbose_;
  std::vector<std::string> names_;  // as the bar shows them
  std::vector<uint64_t> sizes_;     // 0: empty, or not known (a pipe)
  uint64_t total_ = 0;              // 0 unless every size is known
  Clock::time_point start_;
  Clock::time_point file_start_;
  enum class State : uint8_t { Waiting, Reading, Done };
  std::vector<State> states_;
  std::vector<uint64_t> taken_;  // bytes taken of each file
  std::vector<uint64_t> file_reads_;
  std::vector<uint64_t> file_bases_;
  std::vector<Clock::time_point> file_begun_;
  std::vector<std::string> paths_;
  uint64_t all_taken_ = 0;  // their sum
  size_t file_ = 0;         // the file the bar names
  uint64_t reads_ = 0;
};
