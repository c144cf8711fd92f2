#include "run/ReadingProgress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "io/InputName.h"
#include "run/ProgressText.h"

namespace {

// Bytes left to read in the input `path` names, or nothing when that is not
// known beforehand (a pipe, a device). Standard input may already stand past
// its start.
std::optional<uint64_t> InputSize(const std::string& path) {
  struct stat status;
  if (IsStandardInput(path)) {
    if (::fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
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
  return slash == std::string::npos || slash + 1 == label.size() ? label : label.substr(slash + 1);
}

double SecondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

ReadingProgress::ReadingProgress(const std::vector<std::string>& files, bool wanted)
    : line_(wanted), start_(Clock::now()), file_start_(start_) {
  if (!line_.on()) return;
  bool all_known = true;
  for (const std::string& path : files) {
    names_.push_back(ShortName(path));
    const std::optional<uint64_t> size = InputSize(path);
    sizes_.push_back(size.value_or(0));
    total_ += sizes_.back();
    all_known = all_known && size;
  }
  if (!all_known) total_ = 0;
}

void ReadingProgress::beginFile(size_t index) {
  file_ = index;
  file_bytes_ = 0;
  file_start_ = Clock::now();
  redrawIfDue();
}

void ReadingProgress::advance(uint64_t reads, uint64_t consumed) {
  reads_ += reads;
  file_bytes_ = consumed;
  redrawIfDue();
}

void ReadingProgress::endFile(uint64_t consumed) {
  // Where the size is known the file counts whole, however much of it was
  // read before it ended: the time left is that of the files still to come.
  bytes_before_ += file_ < sizes_.size() && sizes_[file_] > 0 ? sizes_[file_] : consumed;
  file_bytes_ = 0;
}

void ReadingProgress::redrawIfDue() {
  if (line_.due()) line_.show(text(Clock::now()));
}

std::string ReadingProgress::text(Clock::time_point now) const {
  const double seconds = SecondsBetween(start_, now);
  const std::string reads = RateText(reads_, seconds, "reads") + ", ";
  const uint64_t size = file_ < sizes_.size() ? sizes_[file_] : 0;
  const std::string name = file_ < names_.size() ? names_[file_] : "";
  if (names_.size() <= 1) {
    return name + ": " + AmountText(file_bytes_, size) + ", " + reads +
           TimeText(file_bytes_, size, seconds);
  }
  const uint64_t done = bytes_before_ + file_bytes_;
  const double file_seconds = SecondsBetween(file_start_, now);
  return "all: " + AmountText(done, total_) + ", " + reads + TimeText(done, total_, seconds) +
         " | file " + std::to_string(file_ + 1) + "/" + std::to_string(names_.size()) + ", " +
         name + ": " + AmountText(file_bytes_, size) + ", " +
         TimeText(file_bytes_, size, file_seconds);
}
