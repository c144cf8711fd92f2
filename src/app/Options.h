#pragma once

#include "app/ProgramOptions.h"
#include "run/RunSettings.h"

// Fills opt from the command line with getopt_long. Numbers are read strictly
// (the whole argument must be the number); arguments that are not numbers of
// the right kind, and options that getopt_long refused (it says why on
// stderr), are recorded in opt.given for CheckOptions. Prints nothing itself.
void ParseOptions(int argc, char** argv, ProgramOptions& opt);

// True when the options allow a run; prints one message per problem to stderr.
// An option that getopt_long refused fails it too, after the other checks.
bool CheckOptions(ProgramOptions& opt);

// What the hashers and the run engines take of the options.
RunSettings RunSettingsOf(const ProgramOptions& opt);

// The usage text, on stdout.
void PrintUsage();

// "Corvane <version>", on stdout.
void PrintVersion();
