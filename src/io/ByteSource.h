#pragma once

#include <memory>
#include <string>

// Where the FASTA/FASTQ reader gets its bytes. Behind this seam a faster
// decompressor can replace zlib without touching the record reader or the runs.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into buf; 0 at the end of the input or on an error
  // (never negative: the record reader treats 0 as the end).
  virtual int read(void* buf, int size) = 0;
  // Why the input ended early (damaged or truncated stream, read error), or
  // empty when it ended normally. Meaningful once read() has returned 0.
  virtual std::string error() const = 0;
};

// Plain or gzip-compressed file through zlib; null when it cannot be opened.
std::unique_ptr<ByteSource> OpenZlibSource(const std::string& path);

// Bytes already in memory (not copied; they must outlive the source), handed
// out at most `piece` bytes per read.
std::unique_ptr<ByteSource> MakeMemorySource(const char* data, size_t size,
                                             size_t piece = size_t{1} << 30);
