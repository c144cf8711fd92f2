#pragma once

#include <string>
#include <vector>

#include "JoinOptions.h"
#include "sketch/StreamCounter.h"

namespace join {

enum class MergeOutcome {
  kAllMerged,    // every file went into the result
  kSomeSkipped,  // files that did not fit the first one were left out (and reported)
  kRefused,      // a file could not be loaded; the result must not be used
};

// Loads files[0] into `result` and merges every later file that has the same
// words per level, seed and hash kind into it, loading each in turn into
// `scratch`, so memory stays at two sketches however many files there are.
// A file that does not fit is left out with one "Error: " line naming it; the
// first file that cannot be loaded ends the loop.
MergeOutcome MergeFiles(const std::vector<std::string>& files, StreamCounter& result,
                        StreamCounter& scratch);

// Why `candidate` cannot be merged into `first` ("seed 7 differs from 5 of the
// first file", ...), or empty when it can.
std::string Mismatch(const StreamCounter& first, const StreamCounter& candidate);

// The estimates of one sketch file on standard output. Returns the exit status.
int RunReport(const std::string& file);

// Merges the files into options.output (written only when every file could be
// loaded) and prints the result's estimates with --verbose. Returns the exit
// status: 1 when a file was refused or left out or the output could not be
// written.
int RunMerge(const ProgramOptions& options);

// Picks the mode (no output name: report) and turns an allocation failure into
// an error line and status 1.
int RunJoin(const ProgramOptions& options);

}  // namespace join
