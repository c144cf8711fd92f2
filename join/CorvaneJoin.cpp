/*
 * Parses and checks the command line, then returns RunJoin's result as the exit status; help and
 * version requests skip the checks.
 */
#include "JoinOptions.h"
#include "JoinRun.h"
#include "output/PendingFiles.h"

int main(int argc, char** argv) {
  InstallOutputCleanup();
  join::ProgramOptions options;
  join::ParseOptions(argc, argv, options);
  if (options.help || options.version) {
    options.help ? join::PrintUsage() : join::PrintVersion();
    return 0;
  }
  if (!join::CheckOptions(options)) {
    join::PrintUsage();
    return 1;
  }
  return join::RunJoin(options);
}
