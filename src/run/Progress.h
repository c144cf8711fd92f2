#pragma once

#include <cstdint>
#include <ostream>

#include "sketch/StreamCounter.h"

// The --online line, from the first pair's sketch:
// "<reads/1000>K reads  -- <repeated> repeated, <distinct> distinct, <singletons>
// singletons, <total> total k-mers processed", from the sketch's estimates()
// (so repeated = F0 - f1 is never negative). Printed on standard output unless
// SendOnlineLinesTo chose another stream.
void PrintProgress(uint64_t reads, const StreamCounter& first_pair);

// Where the --online lines go: standard error when the results take standard
// output (-o -), so that nothing but the results reaches it.
void SendOnlineLinesTo(std::ostream& out);

// The line is printed after every this many reads.
constexpr uint64_t kProgressInterval = 100000;
