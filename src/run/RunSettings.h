#pragma once

// src/run/: the run engines. Every file's reads on the calling thread
// (SequentialRun.h) or batches hashed on several threads (ParallelRun.h, over
// ParallelHashing.h and BatchPool.h), the producers that fill the batches from
// FASTA/FASTQ (BatchProducer.h) and BAM (BamBlockProducer.h), the split of the
// threads (ThreadSplit.h) and the --online line (Progress.h). The engines take
// RunSettings (here) and tell a progress bar through InputProgress.h; they
// include src/hash/, src/sketch/ and src/io/, never src/app/ or src/cli/.

#include <cstdint>
#include <string>
#include <vector>

#include "hash/HashSettings.h"

// What the run engines read: the hashers' settings, the input files in order
// and the reads per batch that the hashing threads are handed. Filled from
// the command line by the program (app/Options.h), so that nothing below it
// depends on how the options were given.
struct RunSettings : HashSettings {
  std::vector<std::string> files;
  uint64_t chunk_size = 100000;
};
