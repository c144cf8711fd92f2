#pragma once

#include <cstdint>
#include <vector>

#include "hash/LanePass.h"
#include "hash/PairGroups.h"
#include "run/MultiFileReader.h"
#include "run/Progress.h"
#include "run/ReadBatch.h"
#include "run/RunSettings.h"

// Reads gathered before a bunch is hashed.
constexpr uint64_t kBunchReads = 512;

// Reads every file in order on the calling thread and hands each read to every
// hasher (pairs of one k-mer size share the rolling hash). When the hashers
// go faster that way (PairGroups::prefersBunches) the reads are hashed
// together: queued one by one where the eight-read pass takes every pair (it
// copies only the eight reads it hashes next), else gathered in small bunches.
// With `progress`, prints the --online line after every 100000th read; `bar`,
// when not null, is kept up to date. Returns false when a file could not be
// opened or lost records.
template <typename Hasher>
bool HashFilesSequentially(const RunSettings& settings, const SourceOpener& open, bool progress,
                           std::vector<Hasher>& hashers, InputProgress* bar = nullptr) {
  MultiFileReader reader(settings.files, open, bar);
  PairGroups pairs(hashers);
  const bool queue = pairs.queuesReads();
  const bool bunch = !queue && pairs.prefersBunches();
  ReadBatch bunched;
  std::vector<ReadView> views;
  auto hash_bunch = [&] {
    pairs.flushQueued();
    if (bunched.entries.empty()) return;
    bunched.views(0, bunched.entries.size(), views);
    pairs.processReads(views.data(), views.size());
    bunched.clear();
  };
  uint64_t reads = 0;
  ReadView read;
  while (reader.next(read)) {
    ++reads;
    // A read too long for the bunched pass is hashed where it lies: copying
    // a contig into the bunch would double its memory. The tables do not
    // depend on the order of the reads.
    if (queue && LanePass::takesRead(read.len)) {
      pairs.queueRead(read);
    } else if (bunch && LanePass::takesRead(read.len)) {
      bunched.add(read);
      if (bunched.reads == kBunchReads || bunched.text.size() >= kBatchTextBytes) hash_bunch();
    } else {
      pairs.processRead(read.seq, read.len, read.qual);
    }
    if (progress && !hashers.empty() && reads % kProgressInterval == 0) {
      hash_bunch();
      PrintProgress(reads, hashers.front().counter);
    }
  }
  hash_bunch();
  return reader.ok();
}
