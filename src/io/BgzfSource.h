#pragma once

#include <cstddef>
#include <memory>

#include "io/ByteSource.h"
#include "io/InputFile.h"

// The bytes of a BGZF header up to its block size field, at most.
constexpr size_t kBgzfHeaderBytes = 18;

// The size of the BGZF block (a gzip member whose extra field gives its
// length) that starts at `p`, or 0 when no such header starts there.
size_t BgzfBlockSize(const unsigned char* p, size_t size);

// A BGZF file, its blocks decompressed with ISA-L on `threads` threads (0: on
// the reader's) and handed out in order. A block that breaks the BGZF rules
// without being damaged (a member of another kind, data after the last one)
// is read on from there as one gzip stream, so the file reads as gzip would.
// A damaged block hands out what it held before the fault, then the fault.
std::unique_ptr<ByteSource> MakeBgzfSource(std::unique_ptr<InputFile> file, int threads);
