#pragma once

#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/source/ByteSource.h"
#include "io/source/InputFile.h"

// The bytes of a BGZF header up to its block size field, at most.
constexpr size_t kBgzfHeaderBytes = 18;

// The size of the BGZF block (a gzip member whose extra field gives its
// length) that starts at `p`, or 0 when no such header starts there.
size_t BgzfBlockSize(const unsigned char* p, size_t size);

// A BGZF block never holds more data than this.
constexpr size_t kBgzfDataBytes = size_t{1} << 16;

// What InflateBgzfBlock returns besides ISA-L's faults (below 0).
constexpr int kBgzfBlockWhole = 0;
constexpr int kBgzfBlockNotWhole = 1;  // the member does not end where the block does

// Decompresses the block in[0, size), a gzip member, into
// out[0, kBgzfDataBytes): `made` bytes, before the fault when there is one.
int InflateBgzfBlock(inflate_state& state, const uint8_t* in, size_t size, uint8_t* out,
                     size_t& made);

// A BGZF file, its blocks decompressed with ISA-L on `threads` threads (0: on
// the reader's) and handed out in order. A block that breaks the BGZF rules
// without being damaged (a member of another kind, data after the last one)
// is read on from there as one gzip stream, so the file reads as gzip would.
// A damaged block hands out what it held before the fault, then the fault.
std::unique_ptr<ByteSource> MakeBgzfSource(std::unique_ptr<InputFile> file, int threads);
