#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/source/ByteSource.h"
#include "io/source/InputFile.h"

// How a gzip file is cut for decoding on several threads.
struct GzipSplitShape {
  // Compressed bytes a thread takes at a time, at most (fewer for text that
  // compresses well, so that its symbols fit).
  uint64_t stretch_bytes = uint64_t{1} << 20;
  // Symbols one stretch may hold: 2 bytes each, with up to threads + 4
  // stretches in memory.
  size_t stretch_symbols = size_t{8} << 20;
  // Tests only: the first byte of the text of every stretch from this index
  // on (0: the first) is made wrong, as a fault of the decoding would make
  // it, before its CRC is taken, so that they can see such a fault fail the
  // read.
  uint64_t spoiled_stretch = UINT64_MAX;
};

// A file smaller than this is not worth splitting.
constexpr uint64_t kSplitGzipMinBytes = uint64_t{8} << 20;

// Text that compresses better than this many bytes to one is left to one
// thread: its decoding is cheap beside its hashing, which the split would
// leave to fewer threads, and its first stretches would not hold it.
constexpr double kSplitGzipMaxRatio = 6.0;

// Whether the text at the start of the gzip file `path` (of its first
// 256 KiB, decompressed) compresses no better than kSplitGzipMaxRatio. Yes
// for a start that cannot be read or decompressed: the split reports its
// fault as the sequential reader does.
bool GzipStartSplitsWell(const std::string& path);

// An ordinary gzip file (a regular file, one member or several)
// decompressed on `threads` threads: each takes the next stretch of the
// compressed file, finds the first deflate block in it and decodes on with
// the 32 KiB before it unknown (DeflateChunk.h); the stretches are then
// chained in order (a stretch is used only when the one before it ended
// exactly where it was found to begin, else it is decoded again from there)
// and their text filled in (MarkerWindow.h). Every member's CRC and length
// are checked. The bytes handed out are those the sequential reader hands
// out (IsalSource.h): at a fault, or whatever else is out of the ordinary
// (a member header with a checksum, data after the members, text that does
// not fit a stretch, a file in one block), the sequential reader goes on
// from the start of the member, past the bytes already handed out, so that
// the fault and the bytes before it are exactly its own; those it makes
// again must have the CRC of the bytes handed out, else the read fails (a
// fault of the decoding in stretches must never end a run well).
std::unique_ptr<ByteSource> MakeParallelGzipSource(std::unique_ptr<InputFile> file, int threads,
                                                   GzipSplitShape shape = GzipSplitShape());
