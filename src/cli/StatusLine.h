#pragma once

// src/cli/: what the command lines of both programs share, above the core
// and used by app/ and join/ alone: strict reading of numbers given as
// arguments (NumberArgument.h), the version (Version.h, made by the build),
// and the progress bar's line on a terminal (here) and texts
// (ProgressText.h). It includes the standard library only.

#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

// One self-overwriting line on standard error, for a progress bar. It exists
// only while standard error is a terminal, so logs of a pipeline never hold
// it. While it is up, whatever else is written to std::cerr (and to std::cout
// when that is a terminal too) first erases it, so that messages begin on a
// clean line; the next show() draws it again below them.
class StatusLine {
 public:
  // Off when `wanted` is false or standard error is not a terminal. Take it
  // up after std::ios_base::sync_with_stdio, which replaces the streams'
  // buffers.
  explicit StatusLine(bool wanted);
  // Erases the line and gives the streams their own buffers back.
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  bool on() const { return on_; }

  // True when the line is to be drawn now: the first time it is asked, then
  // at most kUpdatesPerSecond times a second.
  bool due();

  // Draws `text` over the line, cut to the terminal's width so that it never
  // wraps; control characters become '?'.
  void show(const std::string& text);

  // Erases the line; the cursor is left at its start.
  void erase();

  static constexpr int kUpdatesPerSecond = 4;

 private:
  class Guard;

  void eraseLocked();

  bool on_ = false;
  std::mutex mutex_;
  size_t shown_ = 0;  // bytes of the line on the terminal, 0 when none
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_draw_;
  std::unique_ptr<Guard> error_guard_;
  std::unique_ptr<Guard> output_guard_;
};
