#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sketch/StreamCounter.h"
#include "spectrum/SpectrumHisto.h"
#include "spectrum/SpectrumSample.h"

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
  // Which strand-independent value feeds the sketches: min by default; xor
  // reproduces the results and sketch files of the earlier default.
  HashKind hash_kind = HashKind::Min;
  // FASTA reference for CRAM input that needs one (never fetched from the network).
  std::string reference;
  // -h/--help and -V/--version: print the usage text or the version and stop.
  bool help = false;
  bool version = false;
  // --quiet: no progress bar on a terminal.
  bool quiet = false;
  // --hist=PREFIX: the k-mer spectrum of every pair, PREFIX_Q_<Q>_k_<k>.histo,
  // estimated from a sample of hist_memory MiB per pair; the last bin,
  // hist_max, pools the k-mers seen that often or more. Empty: no spectrum.
  std::optional<std::string> hist;
  uint64_t hist_max = kDefaultHistoMaxBin;
  uint64_t hist_memory = kDefaultSpectrumMiB;

  // What the command line said, kept for the checks so that they can quote a
  // value that is not a number of the right kind as it was typed: the items
  // of the -k and -q lists in order (empty items are skipped), the last -t,
  // -s and -e, and whether getopt_long met an option it does not know or one
  // without its argument (it has printed why). Only values that are numbers
  // of the right kind reach the fields above.
  struct Given {
    std::vector<std::string> k, q;
    std::optional<std::string> threads, seed, error_rate, hist_max, hist_memory;
    bool bad_option = false;
  } given;
};
