#include "run/ThreadSplit.h"

#include <algorithm>

#include "io/FileBytes.h"

ThreadSplit SplitThreads(const std::vector<std::string>& files, size_t threads) {
  Compression most = Compression::Plain;
  for (const std::string& file : files) {
    const Compression kind = CompressionOfFile(file);
    if (kind == Compression::Bgzf) {
      most = kind;
      break;
    }
    if (kind == Compression::Gzip) most = kind;
  }
  if (threads < 2 || most == Compression::Plain)
    return ThreadSplit{std::max<size_t>(1, threads), 0};
  const size_t decoders = most == Compression::Gzip ? 1 : std::max<size_t>(1, threads / 4);
  return ThreadSplit{threads - decoders, static_cast<int>(decoders)};
}
