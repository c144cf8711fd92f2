#include "run/ThreadSplit.h"

#include <algorithm>

#include "io/FileBytes.h"

ThreadSplit SplitThreads(const std::vector<std::string>& files, size_t threads) {
  size_t gzip = 0, bgzf = 0;
  for (const std::string& file : files) {
    const Compression kind = CompressionOfFile(file);
    gzip += kind == Compression::Gzip;
    bgzf += kind == Compression::Bgzf;
  }
  if (threads < 2 || gzip + bgzf == 0) return ThreadSplit{std::max<size_t>(1, threads), 0, 1};
  const size_t quarter = std::max<size_t>(1, threads / 4);
  const size_t third = std::max<size_t>(1, (threads + 1) / 3);
  if (bgzf > 0) return ThreadSplit{threads - third, static_cast<int>(third), 1};
  const size_t decoders = std::min(gzip, quarter);
  return ThreadSplit{threads - decoders, static_cast<int>(decoders), decoders};
}
