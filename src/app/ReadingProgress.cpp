/*
 * Keeps count of how far the inputs have been read and turns it into the text of a status line,
 * plus a summary line per finished file when verbose. The constructor measures the inputs
 * beforehand; beginFile, advance and endFile then update vectors that share one index, the file's
 * position in the list. Reads and bases arrive as increments, but consumed bytes arrive as a
 * running total for the file, which take() swaps for the previous one. The object has no locking,
 * so the calls have to come from one thread at a time.
 */
#include "app/ReadingProgress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>

#include "app/InputDescription.h"
#include "cli/ProgressText.h"
#include "io/source/InputName.h"

namespace {

// Bytes left to read in the input `path` names, or nothing when that is not
// known beforehand (a pipe, a device). Standard input may already stand past
// its start.
std::optional<uint64_t> InputSize(const std::string& path) {
  struct stat status;
  if (IsStandardInput(path)) {
    if (::fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // With input redirected from a 1000-byte file already read up to 400, 600 bytes are left to
    // read. A failed lseek gives -1, and the full size is used.
    const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    return at > 0 && at < status.st_size ? status.st_size - at : status.st_size;
  }
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(status.st_size);
}

// The last part of a path: the folders take room the numbers need.
std::string ShortName(const std::string& path) {
  const std::string label = InputLabel(path);
  const size_t slash = label.find_last_of('/');
  // "/data/run1/a.fq" becomes "a.fq"; a label that ends in a slash is kept whole, since nothing
  // would be left of it.
  return slash == std::string::npos || slash + 1 == label.size() ? label : label.substr(slash + 1);
}

double SecondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// start_ is declared before file_start_ and so is set first, which lets both clocks begin at the
// same instant.
ReadingProgress::ReadingProgress(const std::vector<std::string>& files, bool wanted, bool verbose)
    : line_(wanted), verbose_(verbose), start_(Clock::now()), file_start_(start_) {
  // The vectors stay empty here, and the index checks in the other methods then turn their calls
  // into little more than a counter update.
  if (!line_.on() && !verbose_) return;
  paths_ = files;
  file_reads_.assign(files.size(), 0);
  file_bases_.assign(files.size(), 0);
  file_begun_.assign(files.size(), start_);
  bool all_known = true;
  for (const std::string& path : files) {
    names_.push_back(ShortName(path));
    const std::optional<uint64_t> size = InputSize(path);
    sizes_.push_back(size.value_or(0));
    total_ += sizes_.back();
    all_known = all_known && size;
  }
  // A partial sum would give a false percentage and time left; with 0, AmountText and TimeText
  // leave both out.
  if (!all_known) total_ = 0;
  states_.assign(files.size(), State::Waiting);
  taken_.assign(files.size(), 0);
}

void ReadingProgress::beginFile(size_t index) {
  if (index >= states_.size()) return;
  states_[index] = State::Reading;
  file_begun_[index] = Clock::now();
  nameFirstOpen();
  redrawIfDue();
}

void ReadingProgress::advance(size_t index, uint64_t reads, uint64_t bases, uint64_t consumed) {
  reads_ += reads;
  if (index < file_reads_.size()) {
    file_reads_[index] += reads;
    file_bases_[index] += bases;
  }
  take(index, consumed);
  redrawIfDue();
}

void ReadingProgress::endFile(size_t index, uint64_t consumed) {
  if (index >= states_.size()) return;
  // Where the size is known the file counts whole, however much of it was
  // read before it ended: the time left is that of the files still to come.
  const uint64_t taken = std::max(taken_[index], consumed);
  // Unlike the bar, the verbose line reports the bytes really taken, so that figure is saved above
  // before this call overwrites it.
  take(index, sizes_[index] > 0 ? sizes_[index] : consumed);
  states_[index] = State::Done;
  nameFirstOpen();
  if (verbose_) tellFile(index, taken);
}

void ReadingProgress::tellFile(size_t index, uint64_t taken) const {
  const double seconds = SecondsBetween(file_begun_[index], Clock::now());
  char time[32];
  std::snprintf(time, sizeof(time), "%.2f", seconds);
  std::cerr << InputLabel(paths_[index]) << ": " << DescribeInput(paths_[index]) << ", "
            << file_reads_[index] << " reads, " << file_bases_[index] << " bases, " << taken
            << " bytes read in " << time << " s" << std::endl;
}

void ReadingProgress::take(size_t index, uint64_t bytes) {
  if (index >= taken_.size()) return;
  // Removing the file's old figure first keeps the sum right: with 300 of 900 taken, a move from
  // 300 to 500 gives 1100.
  all_taken_ = all_taken_ - taken_[index] + bytes;
  taken_[index] = bytes;
}

void ReadingProgress::nameFirstOpen() {
  size_t first = 0;
  while (first < states_.size() && states_[first] != State::Reading) ++first;
  // When no file is open the last name stays on the bar, and when the name is unchanged its clock
  // is not restarted.
  if (first == states_.size() || first == file_) return;
  file_ = first;
  file_start_ = Clock::now();
}

void ReadingProgress::redrawIfDue() {
  if (line_.due()) line_.show(text(Clock::now()));
}

std::string ReadingProgress::text(Clock::time_point now) const {
  const double seconds = SecondsBetween(start_, now);
  const std::string reads = RateText(reads_, seconds, "reads") + ", ";
  const uint64_t size = file_ < sizes_.size() ? sizes_[file_] : 0;
  const std::string name = file_ < names_.size() ? names_[file_] : "";
  const uint64_t file_bytes = file_ < taken_.size() ? taken_[file_] : 0;
  // A single file needs no separate total, and its time left is worked out from the start of the
  // run.
  if (names_.size() <= 1) {
    return name + ": " + AmountText(file_bytes, size) + ", " + reads +
           TimeText(file_bytes, size, seconds);
  }
  const uint64_t done = all_taken_;
  const double file_seconds = SecondsBetween(file_start_, now);
  return "all: " + AmountText(done, total_) + ", " + reads + TimeText(done, total_, seconds) +
         " | file " + std::to_string(file_ + 1) + "/" + std::to_string(names_.size()) + ", " +
         name + ": " + AmountText(file_bytes, size) + ", " +
         TimeText(file_bytes, size, file_seconds);
}
