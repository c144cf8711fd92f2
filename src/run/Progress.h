#pragma once

#include <cstdint>

#include "sketch/StreamCounter.h"

// The --online line, from the first pair's sketch:
// "<reads/1000>K reads  -- <repeated> repeated, <distinct> distinct, <singletons>
// singletons, <total> total k-mers processed", from the sketch's estimates()
// (so repeated = F0 - f1 is never negative).
void PrintProgress(uint64_t reads, const StreamCounter& first_pair);

// The line is printed after every this many reads.
constexpr uint64_t kProgressInterval = 100000;
