#pragma once

// src/io/gzip/: a file's bytes as they were before compression. Plain, gzip
// (ISA-L, IsalSource.h; one file on several threads, ParallelGzipSource.h,
// over the deflate stretch decoder DeflateChunk.h, DeflateCodes.h,
// DeflateInput.h and MarkerWindow.h) or BGZF (blocks decompressed on
// several threads, BgzfSource.h), told apart here by the first bytes; the BGZF block index
// (BgzfBlocks.h), the feed of compressed blocks that BAM hashing threads
// decompress themselves (BgzfBlockFeed.h) and the window of decompressed
// blocks that the segment reader uses (BgzfWindow.h); zlib's words for a
// damaged member (ZlibFault.h), so that every decompressor reports a fault
// alike; reading ahead on a thread of its own. It includes io/source/, ISA-L
// and zlib, never the record readers above it (io/fastx/, io/bam/).

#include <memory>
#include <string>

#include "io/source/ByteSource.h"
#include "io/source/InputFile.h"

// How a file is compressed, from its first bytes: BGZF is gzip whose first
// member carries the block size in its extra field.
enum class Compression { Plain, Gzip, Bgzf };
Compression CompressionOfStart(const unsigned char* start, size_t size);
// Plain when the file cannot be read (opening it later says why) and for
// anything but a regular file, which is not opened at all.
Compression CompressionOfFile(const std::string& path);

// A plain, gzip or BGZF file. `decoders` threads of their own decompress it
// ahead of the reader: a gzip stream on one (a regular gzip file of at least
// kSplitGzipMinBytes on all of them when there are two or more,
// ParallelGzipSource.h), BGZF blocks on all of them at once; with 0
// everything is done on the reader's thread. The bytes and the
// error are the same for every count. Null, with errno set, when the file
// cannot be opened or is a folder.
std::unique_ptr<ByteSource> OpenFileBytes(const std::string& path, int decoders);

// The same over a file already open (standard input, say). BGZF is read in
// parallel only from a regular file; from a pipe it is read as gzip.
std::unique_ptr<ByteSource> ReadFileBytes(std::unique_ptr<InputFile> file, int decoders);

// Reads `inner` on a thread of its own, a few blocks ahead of the caller.
std::unique_ptr<ByteSource> ReadAhead(std::unique_ptr<ByteSource> inner);
