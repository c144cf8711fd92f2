#pragma once

#include <string>
#include <vector>

#include "JoinOptions.h"
#include "JoinProgress.h"
#include "sketch/SketchFile.h"
#include "sketch/StreamCounter.h"
#include "spectrum/SpectrumSample.h"

namespace join {

enum class MergeOutcome {
  kAllMerged,    // every file went into the result
  kSomeSkipped,  // files that did not fit the first one were left out (and reported)
  kRefused,      // a file could not be loaded or added; the result must not be used
};

// Loads files[0] into `result` and merges every later file that has the same
// words per level, seed, hash kind and pair into it, several files at a time,
// each read in small pieces straight into the merge on `threads` threads, so
// memory stays at one sketch however many files there are. A file that does
// not fit is left out with one "Error: " line naming it; the first file that
// cannot be read, or whose total would overflow the merged total, ends the
// loop and refuses the merge.
// `bar`, when not null, is told after every group of files.
MergeOutcome MergeFiles(const std::vector<std::string>& files, StreamCounter& result,
                        size_t threads = 1, JoinProgress* bar = nullptr);

// Why a file with header `candidate` cannot be merged into a sketch with
// header `first` ("seed 7 differs from 5 of the first file", ...), or empty
// when it can. Pairs are compared within a hash kind; a file without one
// (format version 1) fits only files without one.
std::string Mismatch(const SketchHeader& first, const SketchHeader& candidate);

// Why a spectrum sample cannot be merged into the first one, or empty when it
// can: the seed, the hash kind, the pair and the capacity must all agree.
std::string SpectrumMismatch(const SpectrumSample& first, const SpectrumSample& candidate);

// Merges spectrum sample files: the merged sample to options.output, its
// spectrum text to options.hist, or with neither (a single file) the text on
// standard output. A file that does not fit the first is left out with one
// "Error: skipping" line; one that cannot be loaded refuses the merge and
// nothing is written. Returns the exit status, 1 when a file was refused or
// left out or an output could not be written.
int RunSpectrumJoin(const ProgramOptions& options);

// The estimates of the one sketch file on standard output (three labelled
// lines, or with --tsv one row with the pair first). Returns the exit status.
int RunReport(const ProgramOptions& options);

// Merges the files into options.output (written only when every file could be
// loaded) and prints the result's estimates with --verbose. Returns the exit
// status: 1 when a file was refused or left out or the output could not be
// written.
int RunMerge(const ProgramOptions& options);

// Picks the mode (spectrum sample files, or sketch files: no output name,
// report) and turns an allocation failure into
// an error line and status 1.
int RunJoin(const ProgramOptions& options);

}  // namespace join
