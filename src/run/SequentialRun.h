#pragma once

#include <cstdint>
#include <vector>

#include "ProgramOptions.h"
#include "hash/PairGroups.h"
#include "run/MultiFileReader.h"
#include "run/Progress.h"

// Reads every file in order on the calling thread and hands each read to every
// hasher (read outer, so a read is decoded once; pairs of one k-mer size share
// the rolling hash). With
// `progress`, prints the --online line after every 100000th read. Returns false
// when a file could not be opened or lost records.
template <typename Hasher>
bool HashFilesSequentially(const ProgramOptions& opt, const SourceOpener& open, bool progress,
                           std::vector<Hasher>& hashers) {
  MultiFileReader reader(opt.files, open);
  PairGroups pairs(hashers);
  uint64_t reads = 0;
  ReadView read;
  while (reader.next(read)) {
    ++reads;
    pairs.processRead(read.seq, read.len, read.qual);
    if (progress && !hashers.empty() && reads % kProgressInterval == 0)
      PrintProgress(reads, hashers.front().counter);
  }
  return reader.ok();
}
