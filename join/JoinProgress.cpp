/*
 * Measures the input files once, when the bar is shown, then turns each count of finished files
 * into bytes done, files per second and time left.
 */
#include "JoinProgress.h"

#include <sys/stat.h>

#include "cli/ProgressText.h"

namespace join {

JoinProgress::JoinProgress(const std::vector<std::string>& files, bool wanted)
    : line_(wanted), start_(std::chrono::steady_clock::now()) {
  if (!line_.on()) return;
  for (const std::string& file : files) {
    struct stat status;
    // A file that stat cannot reach counts as zero bytes, keeping sizes_ in step with the list of
    // files.
    sizes_.push_back(::stat(file.c_str(), &status) == 0 ? status.st_size : 0);
    total_ += sizes_.back();
  }
}

void JoinProgress::filesDone(size_t count) {
  if (!line_.due()) return;
  uint64_t done = 0;
  for (size_t i = 0; i < count && i < sizes_.size(); ++i) done += sizes_[i];
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  line_.show("merging: " + AmountText(done, total_) + ", " +
             RateText(count, seconds, "of " + std::to_string(sizes_.size()) + " files") + ", " +
             TimeText(done, total_, seconds));
}

}  // namespace join
