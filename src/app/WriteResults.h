#pragma once

#include <string>
#include <vector>

#include "app/ProgramOptions.h"
#include "hash/ReadQualityHasher.h"

// Name of the sketch file of pair (q, k): output + "_Q_" + q + "_k_" + k.
std::string SketchFileName(const std::string& output, uint64_t q, int32_t k);

// Name of the spectrum of pair (q, k) with --hist=PREFIX:
// PREFIX_Q_<q>_k_<k>.histo.
std::string HistoFileName(const std::string& prefix, uint64_t q, int32_t k);

// Name of the spectrum sample saved beside a sketch file (--binary --hist).
std::string SpectrumFileName(const std::string& output, uint64_t q, int32_t k);

// True for the output name "-": the text results go to standard output (a
// file named "-" is given as "./-").
bool WritesToStandardOutput(const std::string& output);

// The files the run will write: the results file, or with --binary the
// sketch file of every pair (none when a --binary run has no pairs, nor when
// the results go to standard output); with --hist, every pair's .histo file
// too, and with --binary its .spectrum file.
std::vector<std::string> OutputNames(const ProgramOptions& opt);

// True when every output looks writable (checked before any input is read, so
// that a bad path fails at once, without creating or changing anything);
// prints "Error: could not write to file <name>" for every one that does not.
bool OutputsLookWritable(const ProgramOptions& opt);

// False, after one "Error: " line naming both, when a file the run would write
// (the results file, or with --binary any sketch file) is one of the input
// files, under its own name or through a link: the run would replace the reads
// with its results.
bool OutputSparesInputs(const ProgramOptions& opt);

// Ends a run: one sketch file per pair with --binary, else the results file
// (plain or TSV) or with -o - the same text on standard output, pairs in pair
// index order. False when anything could not be written (each failure printed
// as "Error: could not write to file <name>", or "... to standard output").
bool WriteResults(const ProgramOptions& opt, const std::vector<ReadQualityHasher>& hashers);

// --verbose, at the end of a run, on standard error: the threads that hashed
// and decompressed, the peak resident memory, and per pair the sketch level
// its F0 was read from.
void TellRun(const ProgramOptions& opt, size_t threads, int decoders,
             const std::vector<ReadQualityHasher>& hashers);

// Gives every pair a spectrum sample of opt.hist_memory MiB, when --hist asks
// for one: each hasher copied from them then feeds it through a buffer of
// its own.
void AttachSpectrumSamples(const ProgramOptions& opt, std::vector<ReadQualityHasher>& hashers);

// With --hist, once the hashing threads are done: every pair's .histo file,
// and with --binary its .spectrum file. False, after "Error: could not write
// to file <name>" for each failure, when any could not be written.
bool WriteSpectra(const ProgramOptions& opt, std::vector<ReadQualityHasher>& hashers);
