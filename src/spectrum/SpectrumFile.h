#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "spectrum/SpectrumSample.h"

// Spectrum sample file layout (little-endian, no padding):
//   offset 0   8 bytes  magic (below)
//   offset 8   uint32   format version (1)
//   offset 12  uint32   hash kind (HashKind)
//   offset 16  int32    hash seed
//   offset 20  uint32   halvings h (0 to 64): the values below 2^(64 - h)
//   offset 24  uint64   cutoff Q
//   offset 32  uint64   k
//   offset 40  uint64   capacity (distinct values that halve the threshold)
//   offset 48  uint64   total of values offered, sampled or not
//   offset 56  uint64   entry count n (below the capacity)
//   offset 64  n entries of 12 bytes: uint64 value, uint32 count (at least 1)
// The entries are in strictly ascending order of value, so one sample has one
// file, byte for byte, whatever order its values came in.

constexpr char kSpectrumMagic[8] = {'C', 'R', 'V', 'K', 'H', 'I', 'S', 'T'};
constexpr uint32_t kSpectrumFormatVersion = 1;
constexpr uint64_t kSpectrumHeaderBytes = 64;
constexpr uint64_t kSpectrumEntryBytes = sizeof(SampleEntry);

// The header of a sample's file.
std::string SpectrumFileHead(const SpectrumSample& sample);

// The whole file of a sample, in memory.
std::string EncodeSpectrumSample(const SpectrumSample& sample);

// Writes the sample's file through WriteFileAtomically. False, with
// "could not write to file <path>" in `error`, on any failure.
bool SaveSpectrumSample(const SpectrumSample& sample, const std::string& path, std::string& error);

// Reads a sample's file. Nothing, with "cannot load spectrum file <path>:
// <reason>" in `error`, when the file cannot be a sample's: not a regular
// file, wrong magic, unknown version or hash kind, a header or entries cut
// short, sizes out of range, entries out of order, repeated, above the
// threshold or with a count of 0, a total below the counts. Memory is only
// taken once the header and the file's size agree, and no more than the
// capacity's table (lazily filled pages).
std::optional<SpectrumSample> LoadSpectrumSample(const std::string& path, std::string& error);
