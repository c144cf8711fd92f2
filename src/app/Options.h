#pragma once

#include "ProgramOptions.h"

// Fills opt from the command line with getopt_long. Numbers are read strictly
// (the whole argument must be the number); arguments that are not numbers of
// the right kind, and options that getopt_long refused (it says why on
// stderr), are recorded in opt.given for CheckOptions. Prints nothing itself.
void ParseOptions(int argc, char** argv, ProgramOptions& opt);

// True when the options allow a run; prints one message per problem to stderr.
// After an option that getopt_long refused it prints nothing more.
bool CheckOptions(ProgramOptions& opt);

// False, after one "Error: " line naming both, when a file the run would write
// (the results file, or with --binary any sketch file) is one of the input
// files, under its own name or through a link: the run would replace the reads
// with its results.
bool OutputSparesInputs(const ProgramOptions& opt);

// The usage text, on stdout.
void PrintUsage();
