#include <malloc.h>

#include <iostream>
#include <new>
#include <stdexcept>

#include "app/Drivers.h"
#include "app/Options.h"
#include "app/WriteResults.h"
#include "output/PendingFiles.h"
#include "run/Progress.h"

namespace {

constexpr int kMallocArenas = 4;

bool Run(const ProgramOptions& opt) {
  if (!OutputSparesInputs(opt) || !OutputsLookWritable(opt)) return false;
  if (WritesToStandardOutput(opt.output)) SendOnlineLinesTo(std::cerr);
  if (opt.bam) return RunBamStream<ReadQualityHasher>(opt);
  if (opt.threads <= 1) return RunFastqStream<ReadQualityHasher>(opt);
  return RunThreadedFastqStream<ReadQualityHasher>(opt);
}

}  // namespace

int main(int argc, char** argv) {
  // Every thread that allocates would get a malloc arena of its own, each
  // reserving 64 MiB of address space: at -t 8 most of the address space the
  // program takes, and what a limit on virtual memory (ulimit -v, a batch
  // system's memory limit) counts. The threads allocate seldom (a buffer per
  // segment or batch), so that a few arenas shared cost them nothing.
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  InstallOutputCleanup();
  ProgramOptions opt;
  ParseOptions(argc, argv, opt);
  if (opt.help || opt.version) {
    opt.help ? PrintUsage() : PrintVersion();
    return 0;
  }
  if (!CheckOptions(opt)) {
    PrintUsage();
    return 1;
  }
  try {
    return Run(opt) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    std::cerr << "Error: out of memory" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << std::endl;
  }
  return 1;
}
