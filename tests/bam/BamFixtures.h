#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One alignment record of a test file. Mapped records lie on "chr1" at `pos`
// (0-based) with a CIGAR of one match run over the whole sequence; records
// flagged 0x4 have no position.
struct FixtureRecord {
  std::string name;
  uint16_t flag = 0;
  std::string seq;   // empty: SEQ "*"
  std::string qual;  // Phred+33 text; empty: QUAL "*" (0xFF stored)
  int64_t pos = 0;
};

// Writes `records` with htslib: mode "w" gives SAM text, "wb" BAM, "wc" CRAM
// against `reference` (a FASTA file whose first sequence is chr1). The header
// has one @SQ line, chr1 of length `chr1_length`.
void WriteAlignments(const std::string& path, const char* mode,
                     const std::vector<FixtureRecord>& records, int64_t chr1_length,
                     const std::string& reference = "");

// Writes a FASTA file with the one sequence chr1 and builds its .fai index.
void WriteReference(const std::string& path, const std::string& chr1);

// Random bases from a fixed seed.
std::string RandomBases(size_t n, uint32_t seed);

// Reads placed on `chr1`, every one a stretch of it with a few changes (other
// bases, N) and qualities of every kind, some on the reverse strand, followed by
// a few unmapped reads. Sorted by position.
std::vector<FixtureRecord> ReadsOn(const std::string& chr1, size_t count, uint32_t seed);

// Writes `text` to `path` as it is.
void WriteText(const std::string& path, const std::string& text);

// Writes `text` to `path` BGZF-compressed, with the end-of-file marker.
void WriteBgzfText(const std::string& path, const std::string& text);

// The first `bytes` bytes of `from`, written to `to`.
void CopyPrefix(const std::string& from, const std::string& to, uint64_t bytes);

uint64_t FileSize(const std::string& path);
