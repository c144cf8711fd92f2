#pragma once

#include "ProgramOptions.h"

// Fills opt from the command line (getopt_long; unknown options are reported by
// getopt_long itself and otherwise ignored). Never fails.
void ParseOptions(int argc, char** argv, ProgramOptions& opt);

// True when the options allow a run; prints one message per problem to stderr.
bool CheckOptions(ProgramOptions& opt);

// The usage text, on stdout.
void PrintUsage();
