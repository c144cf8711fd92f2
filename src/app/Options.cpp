#include "app/Options.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "sketch/StreamCounter.h"

namespace {

// Numbers are read without error detection: text that is not a number gives 0.
int32_t toInt32(const char* text) {
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

template <typename T>
void appendList(const char* text, std::vector<T>& out) {
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item.empty()) continue;
    // Cutoffs are widened with sign extension, so -1 becomes 2^64 - 1.
    out.push_back(static_cast<T>(static_cast<int64_t>(toInt32(item.c_str()))));
  }
}

enum LongOnly { kHashOption = 1000, kReferenceOption };

bool parseHashKind(const char* text, HashKind& kind) {
  const std::string name = text;
  if (name == "xor")
    kind = HashKind::Xor;
  else if (name == "min")
    kind = HashKind::Min;
  else
    return false;
  return true;
}

// Smallest |e| whose table size 48 / e^2 + 1 still fits in 64 bits.
constexpr double kSmallestErrorRate = 1.7e-9;
// The quality threshold Q + offset is compared as a signed byte.
constexpr int64_t kLargestThreshold = 127;

}  // namespace

void ParseOptions(int argc, char** argv, ProgramOptions& opt) {
  int verbose = 0, binary = 0, tsv = 0, online = 0, q64 = 0;
  bool bad_hash = false;
  const option long_options[] = {{"verbose", no_argument, &verbose, 1},
                                 {"binary", no_argument, &binary, 1},
                                 {"tsv", no_argument, &tsv, 1},
                                 {"online", no_argument, &online, 1},
                                 {"q64", no_argument, &q64, 1},
                                 {"bam", no_argument, nullptr, 'b'},
                                 {"threads", required_argument, nullptr, 't'},
                                 {"quality-cutoff", required_argument, nullptr, 'q'},
                                 {"kmer-size", required_argument, nullptr, 'k'},
                                 {"error-rate", required_argument, nullptr, 'e'},
                                 {"seed", required_argument, nullptr, 's'},
                                 {"output", required_argument, nullptr, 'o'},
                                 {"hash", required_argument, nullptr, kHashOption},
                                 {"reference", required_argument, nullptr, kReferenceOption},
                                 {nullptr, 0, nullptr, 0}};
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "k:o:e:s:bt:q:", long_options, nullptr)) != -1) {
    switch (c) {
      case 'k':
        appendList(optarg, opt.k);
        break;
      case 'q':
        appendList(optarg, opt.q);
        break;
      case 'o':
        opt.output = optarg;
        break;
      case 'e':
        opt.e = std::strtod(optarg, nullptr);
        break;
      case 's':
        opt.seed = toInt32(optarg);
        break;
      case 't':
        opt.threads = toInt32(optarg);
        break;
      case 'b':
        opt.bam = true;
        break;
      case kHashOption:
        bad_hash = !parseHashKind(optarg, opt.hash_kind) || bad_hash;
        break;
      case kReferenceOption:
        opt.reference = optarg;
        break;
      default:
        break;  // getopt_long has already said what was wrong
    }
  }
  if (verbose) opt.verbose = true;
  if (binary) opt.binary = true;
  if (tsv) opt.tsv = true;
  if (online) opt.online = true;
  if (q64) opt.q_base = 64;
  if (bad_hash) opt.hash_kind = static_cast<HashKind>(~0u);
  for (int i = optind; i < argc; ++i) opt.files.emplace_back(argv[i]);
  if (opt.q.empty()) opt.q.push_back(0);
}

bool CheckOptions(ProgramOptions& opt) {
  bool ok = true;
  for (int32_t k : opt.k) {
    if (k <= 0) {
      std::cerr << "Error, invalid value for kmer-size: " << k << std::endl;
      std::cerr << "Value must be at least 1" << std::endl;
      ok = false;
    }
  }
  if (opt.files.empty()) {
    std::cerr << "Need to specify files for input" << std::endl;
    ok = false;
  } else {
    for (const std::string& name : opt.files) {
      struct stat status;
      if (stat(name.c_str(), &status) != 0) {
        std::cerr << "Error: file not found, " << name << std::endl;
        ok = false;
      }
    }
  }
  if (opt.threads < 1) {
    std::cerr << "Threads need to be positive" << std::endl;
    ok = false;
  }
  const int64_t largest_cutoff = kLargestThreshold - opt.q_base;
  for (uint64_t q : opt.q) {
    if (q > static_cast<uint64_t>(largest_cutoff)) {
      std::cerr << "Error, invalid value for quality-cutoff: " << static_cast<int64_t>(q)
                << std::endl;
      std::cerr << "Value must be between 0 and " << largest_cutoff << std::endl;
      ok = false;
    }
  }
  if (WordsPerLevelFor(opt.e) == 0) {
    std::cerr << "Error, invalid value for error-rate: " << opt.e << std::endl;
    std::cerr << "Value must be a number other than 0, at least " << kSmallestErrorRate
              << " in magnitude" << std::endl;
    ok = false;
  }
  if (opt.hash_kind != HashKind::Xor && opt.hash_kind != HashKind::Min) {
    std::cerr << "Error, invalid value for hash: value must be xor or min" << std::endl;
    ok = false;
  }
  if (opt.output.empty() && !opt.binary) {
    std::cerr << "Missing output file" << std::endl;
    ok = false;
  }
  return ok;
}

void PrintUsage() {
  static const char* const kLines[] = {
      "Corvane 1.1",
      "",
      "Estimates occurrences of k-mers in fastq or fasta files and saves results",
      "",
      "Usage: Corvane [options] ... FASTQ files",
      "",
      "-k, --kmer-size=INT      Size of k-mers, either a single value or comma separated list",
      "-q, --quality-cutoff=INT Comma separated list, keep k-mers with bases above quality "
      "threshold in PHRED (default 0)",
      "-o, --output=STRING      Filename for output",
      "-e, --error-rate=FLOAT   Error rate guaranteed (default value 0.01)",
      "-t, --threads=INT        SNumber of threads to use (default value 1)",
      "-s, --seed=INT           Seed value for the randomness (default value 0, use time based "
      "randomness)",
      "-b, --bam                Input is in BAM format (default false)",
      "    --binary             Output is written in binary format (default false)",
      "    --tsv                Output is written in TSV format (default false)",
      "    --verbose            Print lots of messages during run",
      "    --online             Prints out estimates every 100K reads",
      "    --q64                set if PHRED+64 scores are used (@...h) default used PHRED+33",
      "    --hash=STRING        xor (default) or min: strand-independent value of a k-mer; min "
      "avoids collisions of xor",
      ""};
  for (const char* line : kLines) std::cout << line << std::endl;
}
