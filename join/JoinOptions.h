#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "spectrum/SpectrumHisto.h"

namespace join {

// The join tool's command line. Kept apart from the estimator's record of the
// same name: the two programs share sketch files, not options.
struct ProgramOptions {
  std::string output;
  std::vector<std::string> files;
  bool verbose = false;
  // -h/--help and -V/--version: print the usage text or the version and stop.
  bool help = false;
  bool version = false;
  // --quiet: no progress bar on a terminal.
  bool quiet = false;
  // --tsv: the estimates as one row "Q, k, F0, f1, F1" (tab-separated), the
  // pair from the sketch file or from -q and -k.
  bool tsv = false;
  std::optional<uint64_t> q;
  std::optional<uint64_t> k;
  // --hist=FILE: the spectrum text of the merged sample files; --hist-max=N
  // its last bin, which pools the k-mers seen N times or more.
  std::optional<std::string> hist;
  uint64_t hist_max = kDefaultHistoMaxBin;
  // Text given to -q or -k that is not a number of the right range.
  std::vector<std::string> bad_numbers;
  // getopt_long met an option it does not know or one without its argument
  // (and has said so on standard error).
  bool bad_option = false;
};

// Fills `options` from the command line: -o/--output NAME (the last one wins),
// --verbose, --tsv with -q/--quality-cutoff and -k/--kmer-size, --hist=FILE and
// --hist-max=N for spectrum sample files, and every
// non-option argument as an input file. Options and files
// may be mixed and long names shortened; an unknown option, or -o without its
// name, draws the C library's own diagnostic and sets bad_option.
void ParseOptions(int argc, char** argv, ProgramOptions& options);

// True when the command line allows a run; otherwise one line per finding on
// standard error (no files, each missing file, missing output name, a bad
// number, -q or -k without --tsv), also after an option that getopt_long
// refused (which fails the check by itself).
bool CheckOptions(ProgramOptions& options);

// The usage text, on standard output.
void PrintUsage();

// "CorvaneJoin <version>", on standard output.
void PrintVersion();

}  // namespace join
