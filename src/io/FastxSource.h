#pragma once

#include <memory>
#include <string>

#include "io/ByteSource.h"
#include "io/ReadSource.h"

// FASTA and FASTQ records (any mix, multi-line sequences allowed) from a byte
// source. Records with an empty sequence are skipped. A malformed FASTQ record
// (quality line missing or of another length than the sequence) or a damaged
// stream ends the file with one "Error: " line naming it; records before it are
// kept.
std::unique_ptr<ReadSource> MakeFastxSource(std::unique_ptr<ByteSource> bytes,
                                            const std::string& name);

// Opens a plain or gzip-compressed FASTA/FASTQ file; null (after an "Error: "
// line) when it cannot be opened.
std::unique_ptr<ReadSource> OpenFastxSource(const std::string& path);
