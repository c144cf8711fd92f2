#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sketch/StreamCounter.h"

// The estimator's options. Every pair of a cutoff in `q` and a size in `k` gets
// a sketch; pair (i, j) has index i * k.size() + j.
struct ProgramOptions {
  std::vector<int32_t> k;
  bool verbose = false;
  bool online = false;
  bool bam = false;
  std::string output;
  std::vector<std::string> files;
  double e = 0.01;
  std::vector<uint64_t> q;
  int64_t q_base = 33;
  int64_t threads = 1;
  int32_t seed = 0;
  uint64_t chunk_size = 100000;
  bool binary = false;
  bool tsv = false;
  // Which strand-independent value feeds the sketches.
  HashKind hash_kind = HashKind::Xor;
  // FASTA reference for CRAM input that needs one (never fetched from the network).
  std::string reference;
};
