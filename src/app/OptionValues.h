#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/ProgramOptions.h"

// The options' numbers read from their text as typed, for the parsing and for
// the checks, which quote a value that is not a number of the right kind as
// it was given. Nothing when the text is not one.

// Smallest error rate whose table size 48 / e^2 + 1 still fits in 64 bits.
constexpr double kSmallestErrorRate = 1.7e-9;
constexpr double kLargestErrorRate = 1;
// The quality threshold Q + offset is compared as a signed byte.
constexpr int64_t kLargestThreshold = 127;

// The largest cutoff that --q64 (or its absence) leaves room for.
int64_t LargestCutoff(const ProgramOptions& opt);

std::optional<int32_t> KmerSizeValue(const std::string& text);
// A cutoff from 0 to LargestCutoff(opt).
std::optional<uint64_t> CutoffValue(const std::string& text, const ProgramOptions& opt);
std::optional<int32_t> SeedValue(const std::string& text);
bool ErrorRateInRange(double e);
// A last histogram bin from 1 to kLargestHistoMaxBin.
std::optional<uint64_t> HistMaxValue(const std::string& text);
// MiB of sample per pair that make a table (SpectrumCapacityForMiB).
std::optional<uint64_t> HistMemoryValue(const std::string& text);
