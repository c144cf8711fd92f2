#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/StatusLine.h"

namespace join {

// CorvaneJoin's progress bar while it merges: the sketch files merged so far
// against all of them, by size and by count, files per second, the time
// taken and the time left. Driven by the merge loop between its groups of
// files.
class JoinProgress {
 public:
  // Shown only when `wanted` and standard error is a terminal.
  JoinProgress(const std::vector<std::string>& files, bool wanted);

  // This, or null when the bar is not shown.
  JoinProgress* ifShown() { return line_.on() ? this : nullptr; }

  // The first `count` files are merged (or left out).
  void filesDone(size_t count);
  // The merge is over: the bar is erased.
  void finish() { line_.erase(); }

 private:
  StatusLine line_;
  std::vector<uint64_t> sizes_;
  uint64_t total_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace join
