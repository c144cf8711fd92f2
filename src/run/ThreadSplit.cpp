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
// The same for a gzip file decompressed on several threads: a part of it
// for every stretch, and a part that grows with the decompressing threads,
// for the more of them there are, the less of each stretch ISA-L decodes
// (measured on 150-base reads, gzip -6, at 2 to 6 decompressing threads).
constexpr double kSplitGzipPerHashing = 1.5;
constexpr double kSplitGzipPerDecoder = 0.15;
// Below this many threads, ISA-L on one thread is faster than any split.
constexpr size_t kSplitGzipFrom = 4;

// The time a byte takes, in one pair's hashing of it, with `hashers`
// hashing and `decoders` decompressing one gzip file in stretches; its
// calling thread hands the text on and fills in part of it (a tenth to a
// third of a core), so it runs beside them.
double SplitGzipTime(size_t hashers, size_t decoders, double hashing) {
  const double decoding =
      kSplitGzipPerHashing + kSplitGzipPerDecoder * static_cast<double>(decoders);
  return std::max(hashing / static_cast<double>(hashers), decoding / static_cast<double>(decoders));
}

// The fastest split of `threads` for gzip files decompressed in stretches one
// after the other, or none (decoders 0) when that is no faster than
// `streams`, the time of the files' ISA-L streams.
ThreadSplit FastestGzipSplit(size_t threads, double hashing, double streams) {
  ThreadSplit best{0, 0, 1};
  if (threads < kSplitGzipFrom) return best;
  double fastest = streams;
  for (size_t hashers = 1; hashers + 2 <= threads; ++hashers) {
    const double time = SplitGzipTime(hashers, threads - hashers, hashing);
    if (time < fastest) {
      fastest = time;
      best = ThreadSplit{hashers, static_cast<int>(threads - hashers), 1};
    }
  }
  return best;
}

// The time a byte takes when `split` reads `gzip_files` (of about one size)
// as ISA-L streams, one each, as many at once as it has decompressing threads.
double StreamsTime(const ThreadSplit& split, size_t gzip_files, double hashing) {
  const double streams = static_cast<double>(
      std::min<size_t>(static_cast<size_t>(split.decoders), std::max<size_t>(1, gzip_files)));
  return std::max(kDecompressionPerHashing / streams, hashing / static_cast<double>(split.hashers));
}

bool WorthSplitting(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         static_cast<uint64_t>(status.st_size) >= kSplitGzipMinBytes && GzipStartSplitsWell(path);
}

}  // namespace

ThreadSplit SplitThreads(const std::vector<std::string>& files, size_t threads, size_t pairs,
                         bool one_file_at_a_time) {
  size_t gzip = 0, bgzf = 0;
  bool every_gzip_splits = true;
  for (const std::string& file : files) {
    const Compression kind = CompressionOfFile(file);
    gzip += kind == Compression::Gzip;
    bgzf += kind == Compression::Bgzf;
    if (kind == Compression::Gzip && threads >= kSplitGzipFrom && every_gzip_splits)
      every_gzip_splits = WorthSplitting(file);
  }
  const bool split_gzip = gzip > 0 && bgzf == 0 && !one_file_at_a_time && every_gzip_splits;
  return SplitThreadsFor(gzip, bgzf, threads, pairs, one_file_at_a_time, split_gzip);
}

ThreadSplit SplitThreadsFor(size_t gzip_files, size_t bgzf_files, size_t threads, size_t pairs,
                            bool one_file_at_a_time, bool split_gzip) {
  if (threads < 2 || gzip_files + bgzf_files == 0)
    return ThreadSplit{std::max<size_t>(1, threads), 0, 1};
  const double hashing =
      1.0 + kHashingPerFurtherPair * static_cast<double>(std::max<size_t>(1, pairs) - 1);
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
  const ThreadSplit streams{hashers, static_cast<int>(decoders), files_at_once};
  if (split_gzip) {
    const ThreadSplit split =
        FastestGzipSplit(threads, hashing, StreamsTime(streams, gzip_files, hashing));
    if (split.decoders > 0) return split;
  }
  return streams;
}

int DecodersPerFile(const ThreadSplit& split) {
  return split.decoders / static_cast<int>(std::max<size_t>(1, split.files_at_once));
}
