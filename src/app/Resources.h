#pragma once

#include <cstddef>

#include "app/ProgramOptions.h"

// The memory a run may use is the least of the machine's memory, the memory
// limit of the process's control group and its address-space limit.

// Hashing threads for a run: at most -t, at most the machine's cores, and no
// more than half of that memory allows (each thread keeps a sketch per pair).
size_t HashingThreads(const ProgramOptions& opt);

// True when the sketches of `sets` hasher sets fit in that memory; otherwise
// prints one "Error: " line saying how much they need and what limits them.
bool SketchesFitInMemory(const ProgramOptions& opt, size_t sets);
