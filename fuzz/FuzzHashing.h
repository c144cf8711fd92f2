#pragma once

// The hashing end of the reader targets: a few small sketches, and a check
// that two ways of feeding them gave the same result.

#include <cstddef>
#include <vector>

#include "hash/HashSettings.h"
#include "hash/ReadQualityHasher.h"

// Two cutoffs for each of three k-mer sizes, so that both the single-pair scan
// and the shared scan of pairs with one k run; a fixed seed, so that a run can
// be repeated; a large error rate, so that each sketch is small (64 KiB).
HashSettings SmallPairs();

// The hashers of SmallPairs(), one set per `slot`: made on the first call,
// emptied on every later one. Each input then hashes into memory that is
// already mapped; fresh sketches per input cost the fuzzer more (page faults
// and zeroing under AddressSanitizer) than reading and hashing the input.
std::vector<ReadQualityHasher>& EmptySmallPairs(size_t slot);

// True when every sketch has the same counters, level sums and total.
bool SameSketches(const std::vector<ReadQualityHasher>& a, const std::vector<ReadQualityHasher>& b);
