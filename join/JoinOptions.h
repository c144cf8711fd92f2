#pragma once

#include <string>
#include <vector>

namespace join {

// The join tool's command line. Kept apart from the estimator's record of the
// same name: the two programs share sketch files, not options.
struct ProgramOptions {
  std::string output;
  std::vector<std::string> files;
  bool verbose = false;
};

// Fills `options` from the command line: -o/--output NAME (the last one wins),
// --verbose, and every non-option argument as an input file. Options and files
// may be mixed and long names shortened; an unknown option draws the C
// library's own diagnostic and is ignored.
void ParseOptions(int argc, char** argv, ProgramOptions& options);

// True when the command line allows a run; otherwise one line per finding on
// standard error (no files, each missing file, missing output name).
bool CheckOptions(ProgramOptions& options);

// The usage text, on standard output.
void PrintUsage();

}  // namespace join
