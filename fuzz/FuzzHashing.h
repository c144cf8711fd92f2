#pragma once

// The hashing end of the reader targets: a few small sketches, a check that
// two ways of feeding them gave the same result, and the threaded run's
// hashing to feed them as -t above 1 does.

#include <cstddef>
#include <string>
#include <vector>

#include "hash/HashSettings.h"
#include "hash/ReadQualityHasher.h"
#include "io/source/ReadSource.h"
#include "run/BatchProducer.h"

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

// The hashing of a run at -t `threads`: batches of at most `chunk_reads`
// reads from `producer`, hashed by as many threads, each into sketches of
// its own, merged into `hashers` at the end. False when the reading failed.
bool HashOnThreads(BatchProducer& producer, size_t threads, uint64_t chunk_reads,
                   std::vector<ReadQualityHasher>& hashers);

// The hashing of a run at -t 1: the reads of `files`, opened by `open`, in
// order. False when the reading failed.
bool HashInOrder(const std::vector<std::string>& files, const SourceOpener& open,
                 std::vector<ReadQualityHasher>& hashers);
