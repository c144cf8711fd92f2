#pragma once

// src/io/source/: what every reader stands on. ByteSource hands out bytes and
// ReadSource (ReadSource.h) hands out reads; InputFile reads a file through
// one buffer, with the descriptor checks (InputDescriptor.h) and the names
// messages give an input (InputName.h); sources of bytes in memory, a prefix
// put back before a stream, and the filter that drops carriage returns. It
// includes the standard library and the system's headers only: the other
// io/ folders, and everything above them, include it.

#include <cstdint>
#include <memory>
#include <string>

// Where the FASTA/FASTQ reader gets its bytes. Behind this seam the files are
// opened and decompressed (FileBytes.h) apart from the record reader and the
// runs.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into buf; 0 at the end of the input or on an error
  // (never negative: the record reader treats 0 as the end). Throws
  // std::bad_alloc when memory runs out.
  virtual int read(void* buf, int size) = 0;
  // Why the input ended before its proper end (damaged or truncated stream,
  // read error, data after the end of a gzip stream) as the rest of an error
  // line after "NAME: ", or empty when it ended normally. Set only by a read()
  // that returns 0.
  virtual std::string error() const = 0;
  // Bytes taken from the underlying file so far (compressed bytes for a
  // compressed file), for the progress bar; 0 when the source cannot tell.
  // Safe to call from another thread than the reader's.
  virtual uint64_t consumed() const { return 0; }
};

// Bytes already in memory (not copied; they must outlive the source), handed
// out at most `piece` bytes per read.
std::unique_ptr<ByteSource> MakeMemorySource(const char* data, size_t size,
                                             size_t piece = size_t{1} << 30);

// The bytes of `bytes` without any carriage return: a '\r' is part of a line
// ending wherever it stands, so the record grammar sees lines ended by '\n'
// alone.
std::unique_ptr<ByteSource> DropCarriageReturns(std::unique_ptr<ByteSource> bytes);

// `prefix` (bytes taken from `rest` earlier), then the rest of `rest`; errors
// and bytes consumed are those of `rest`.
std::unique_ptr<ByteSource> PrefixBytes(std::string prefix, std::unique_ptr<ByteSource> rest);
