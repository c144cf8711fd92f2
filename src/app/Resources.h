#pragma once

#include <cstddef>

#include "ProgramOptions.h"

// Hashing threads for a run: at most -t, at most the machine's cores, and no
// more than the memory allows (each thread keeps a sketch per pair).
size_t HashingThreads(const ProgramOptions& opt);

// True when the sketches of `sets` hasher sets fit in memory; otherwise prints
// one "Error: " line saying how much they need.
bool SketchesFitInMemory(const ProgramOptions& opt, size_t sets);
