#pragma once

#include <string>
#include <vector>

#include "ProgramOptions.h"
#include "hash/ReadQualityHasher.h"

// Name of the sketch file of pair (q, k): output + "_Q_" + q + "_k_" + k.
std::string SketchFileName(const std::string& output, uint64_t q, int32_t k);

// The name the run will write first: the results file, or with --binary the
// sketch file of the first pair (empty when a --binary run has no pairs).
std::string FirstOutputName(const ProgramOptions& opt);

// True when a file can be created beside `name` (checked before any input is
// read, so that a bad path fails at once); prints the write error otherwise.
bool CanCreate(const std::string& name);

// Ends a run: one sketch file per pair with --binary, else the results file
// (plain or TSV), pairs in pair index order. False when anything could not be
// written (each failure printed as "Error: could not write to file <name>").
bool WriteResults(const ProgramOptions& opt, const std::vector<ReadQualityHasher>& hashers);
