#include "run/ThreadSplit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "io/gzip/FileBytes.h"
#include "io/gzip/ParallelGzipSource.h"

namespace {

// Decompression time over one pair's hashing time, per byte, and what each
// further pair adds to the hashing (measured on 150-base reads, -k 31 and
// -q 0,20 -k 21,31,41).
constexpr double kDecompressionPerHashing = 0.95;
constexpr double kHashingPerFurtherPair = 0.4;
constexpr size_t kCutterCountsFrom = 6;
// The same for a gzip file decompressed on several threads.
constexpr double kSplitGzipPerHashing = 2.5;
// Below this many threads, ISA-L on one thread decompresses faster than the
// split on the threads the hashing leaves.
constexpr size_t kSplitGzipFrom = 6;

bool WorthSplitting(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         static_cast<uint64_t>(status.st_size) >= kSplitGzipMinBytes && GzipStartSplitsWell(path);
}

}  // namespace

ThreadSplit SplitThreads(const std::vector<std::string>& files, size_t threads, size_t pairs,
                         bool one_file_at_a_time) {
  size_t gzip = 0, bgzf = 0;
  std::string gzip_file;
  for (const std::string& file : files) {
    const Compression kind = CompressionOfFile(file);
    gzip += kind == Compression::Gzip;
    bgzf += kind == Compression::Bgzf;
    if (kind == Compression::Gzip) gzip_file = file;
  }
  const bool split_gzip =
      gzip == 1 && bgzf == 0 && !one_file_at_a_time && WorthSplitting(gzip_file);
  return SplitThreadsFor(gzip, bgzf, threads, pairs, one_file_at_a_time, split_gzip);
}

ThreadSplit SplitThreadsFor(size_t gzip_files, size_t bgzf_files, size_t threads, size_t pairs,
                            bool one_file_at_a_time, bool split_gzip) {
  if (threads < 2 || gzip_files + bgzf_files == 0)
    return ThreadSplit{std::max<size_t>(1, threads), 0, 1};
  const double hashing =
      1.0 + kHashingPerFurtherPair * static_cast<double>(std::max<size_t>(1, pairs) - 1);
  if (split_gzip && threads >= kSplitGzipFrom) {
    const size_t rest = threads - 1;  // the cutting takes one
    // Rounded up, short of a fifth: a hashing thread short costs more than
    // a decompressing one.
    const double share = hashing / (kSplitGzipPerHashing + hashing);
    const size_t hashers = std::min(
        rest - 2, std::max<size_t>(
                      1, static_cast<size_t>(std::ceil(share * static_cast<double>(rest) - 0.2))));
    return ThreadSplit{hashers, static_cast<int>(rest - hashers), 1};
  }
  const double share = kDecompressionPerHashing / (kDecompressionPerHashing + hashing);
  size_t decoders =
      std::max<size_t>(1, static_cast<size_t>(std::lround(share * static_cast<double>(threads))));
  if (bgzf_files == 0) decoders = std::min(decoders, one_file_at_a_time ? 1 : gzip_files);
  decoders = std::min(decoders, threads - 1);
  if (bgzf_files > 0 && gzip_files == 0 && !one_file_at_a_time)
    return ThreadSplit{threads, static_cast<int>(decoders), 1};
  const size_t cutter = threads >= kCutterCountsFrom ? 1 : 0;
  const size_t hashers = std::max<size_t>(1, threads - decoders - cutter);
  const size_t files_at_once = bgzf_files > 0 || one_file_at_a_time ? 1 : decoders;
  return ThreadSplit{hashers, static_cast<int>(decoders), files_at_once};
}

int DecodersPerFile(const ThreadSplit& split) {
  return split.decoders / static_cast<int>(std::max<size_t>(1, split.files_at_once));
}
