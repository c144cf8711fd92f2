#pragma once

// src/io/fastx/: FASTA and FASTQ records. The record grammar (FastxScan.h)
// and the reader that follows it over a stream of bytes (here), the cutting
// of a stream into chunks of whole records for several threads
// (FastxChunker.h), the reading of one file in segments by several threads at
// once (FastxSplit.h), and the opening of an input with a look at what its
// first bytes hold (FastxInput.h). It includes io/source/ and io/gzip/, never
// io/bam/.

#include <cstdint>
#include <memory>
#include <string>

#include "io/source/ByteSource.h"
#include "io/source/ReadSource.h"

// A record's sequence holds fewer bases than this: every copy of a record is
// held whole in memory (and hashed whole), and a longer one is refused rather
// than allowed to take the machine's memory.
constexpr uint64_t kRecordBasesLimit = uint64_t{1} << 31;

// Damaged compressed data can decode to garbage for a while before the
// decompressor finds the damage. When a malformed record is met, the input is
// read on (unparsed) up to this many bytes past the record's first byte; if
// the byte source fails within them, its fault is what gets reported. Every
// reader measures this on the same bytes, so the verdict is the same at
// every -t.
constexpr uint64_t kDamageReach = uint64_t{16} << 20;

// FASTA and FASTQ records (any mix, multi-line sequences and qualities allowed)
// from a byte source; carriage returns are dropped wherever they stand.
//
// A record starts with a line beginning with '>' or '@' (anything before it is
// skipped); its sequence lines follow, up to a line beginning with '>', '@' or
// '+'. After a '+' line come quality lines until there are at least as many
// quality characters as bases. A record that starts with '@' must have the
// '+' line and exactly one quality character per base; otherwise it is a
// malformed record. Records with an empty sequence are skipped.
//
// A malformed record, a record of `bases_limit` bases or more, or a damaged
// stream ends the file with one "Error: " line naming it; records before it
// are kept (so is the text before a malformed record that damage turned into
// records). Running out of memory throws std::bad_alloc.
// `records_before` is how many records of the file came before the stream
// (for the record numbers of messages).
std::unique_ptr<ReadSource> MakeFastxSource(std::unique_ptr<ByteSource> bytes,
                                            const std::string& name,
                                            uint64_t bases_limit = kRecordBasesLimit,
                                            uint64_t records_before = 0);

// Opens a plain or gzip-compressed FASTA/FASTQ file; null (after one "Error: "
// line) when it cannot be opened or is not FASTA/FASTQ by its content.
// `decoders` threads decompress it ahead of the reader; `quality_offset`:
// see OpenFastxInput.
std::unique_ptr<ReadSource> OpenFastxSource(const std::string& path, int decoders = 0,
                                            int64_t quality_offset = 33);
