#include "app/Options.h"

#include <getopt.h>
#include <sys/stat.h>

#include <climits>
#include <iostream>
#include <sstream>

#include "app/WriteResults.h"
#include "cli/NumberArgument.h"
#include "cli/Version.h"
#include "io/source/InputName.h"
#include "sketch/StreamCounter.h"

namespace {

// The non-empty items of a comma-separated list, as typed.
void appendListItems(const char* text, std::vector<std::string>& out) {
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (!item.empty()) out.push_back(item);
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

// Smallest error rate whose table size 48 / e^2 + 1 still fits in 64 bits.
constexpr double kSmallestErrorRate = 1.7e-9;
constexpr double kLargestErrorRate = 1;
// The quality threshold Q + offset is compared as a signed byte.
constexpr int64_t kLargestThreshold = 127;

int64_t largestCutoff(const ProgramOptions& opt) {
  return kLargestThreshold - opt.q_base;
}

std::optional<int32_t> kmerSize(const std::string& text) {
  const std::optional<int64_t> k = WholeNumber(text);
  if (!k || *k > INT32_MAX || *k < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(*k);
}

std::optional<uint64_t> cutoff(const std::string& text, const ProgramOptions& opt) {
  const std::optional<int64_t> q = WholeNumber(text);
  if (!q || *q < 0 || *q > largestCutoff(opt)) return std::nullopt;
  return static_cast<uint64_t>(*q);
}

std::optional<int32_t> seed(const std::string& text) {
  const std::optional<int64_t> s = WholeNumber(text);
  if (!s || *s > INT32_MAX || *s < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(*s);
}

bool errorRateInRange(double e) {
  return e >= kSmallestErrorRate && e <= kLargestErrorRate;
}

// Turns the numbers as given into the fields of the record; values that are
// not numbers of the right kind are left out (the checks report them).
void convertNumbers(ProgramOptions& opt) {
  for (const std::string& text : opt.given.k) {
    if (const std::optional<int32_t> k = kmerSize(text)) opt.k.push_back(*k);
  }
  for (const std::string& text : opt.given.q) {
    if (const std::optional<uint64_t> q = cutoff(text, opt)) opt.q.push_back(*q);
  }
  if (opt.given.threads) {
    if (const std::optional<int64_t> t = WholeNumber(*opt.given.threads)) opt.threads = *t;
  }
  if (opt.given.seed) {
    if (const std::optional<int32_t> s = seed(*opt.given.seed)) opt.seed = *s;
  }
  if (opt.given.error_rate) {
    if (const std::optional<double> e = RealNumber(*opt.given.error_rate)) opt.e = *e;
  }
}

void reportInvalid(const char* name, const std::string& text, const std::string& allowed) {
  std::cerr << "Error, invalid value for " << name << ": " << text << std::endl;
  std::cerr << allowed << std::endl;
}

bool checkKmerSizes(const ProgramOptions& opt) {
  bool ok = true;
  for (const std::string& text : opt.given.k) {
    const std::optional<int32_t> k = kmerSize(text);
    if (!k) {
      reportInvalid("kmer-size", text, "Value must be a whole number from 1 to 2147483647");
      ok = false;
    } else if (*k <= 0) {
      reportInvalid("kmer-size", std::to_string(*k), "Value must be at least 1");
      ok = false;
    }
  }
  return ok;
}

bool checkFiles(const ProgramOptions& opt) {
  if (opt.files.empty()) {
    std::cerr << "Need to specify files for input" << std::endl;
    return false;
  }
  bool ok = true;
  size_t standard_inputs = 0;
  for (const std::string& name : opt.files) {
    struct stat status;
    if (IsStandardInput(name)) {
      ++standard_inputs;
    } else if (stat(name.c_str(), &status) != 0) {
      std::cerr << "Error: file not found, " << name << std::endl;
      ok = false;
    }
  }
  // A second "-" would find standard input already drained.
  if (standard_inputs > 1) {
    std::cerr << "Error, - (standard input) may be given only once; a file named - is ./-"
              << std::endl;
    ok = false;
  }
  return ok;
}

bool checkOutput(const ProgramOptions& opt) {
  if (opt.output.empty() && !opt.binary) {
    std::cerr << "Missing output file" << std::endl;
    return false;
  }
  if (WritesToStandardOutput(opt.output) && opt.binary) {
    std::cerr << "Error: --binary writes sketch files, which cannot go to standard output (-o -)"
              << std::endl;
    return false;
  }
  return true;
}

bool checkThreads(const ProgramOptions& opt) {
  if (opt.given.threads && !WholeNumber(*opt.given.threads)) {
    reportInvalid("threads", *opt.given.threads, "Value must be a whole number of at least 1");
    return false;
  }
  if (opt.threads < 1) {
    std::cerr << "Threads need to be positive" << std::endl;
    return false;
  }
  return true;
}

bool checkCutoffs(const ProgramOptions& opt) {
  bool ok = true;
  for (const std::string& text : opt.given.q) {
    if (!cutoff(text, opt)) {
      reportInvalid("quality-cutoff", text,
                    "Value must be between 0 and " + std::to_string(largestCutoff(opt)));
      ok = false;
    }
  }
  return ok;
}

bool checkErrorRate(const ProgramOptions& opt) {
  std::optional<double> e = opt.e;
  std::ostringstream text;
  if (opt.given.error_rate) {
    e = RealNumber(*opt.given.error_rate);
    text << *opt.given.error_rate;
  } else {
    text << opt.e;
  }
  if (e && errorRateInRange(*e)) return true;
  std::ostringstream allowed;
  allowed << "Value must be a number from " << kSmallestErrorRate << " to " << kLargestErrorRate;
  reportInvalid("error-rate", text.str(), allowed.str());
  return false;
}

bool checkSeed(const ProgramOptions& opt) {
  if (!opt.given.seed || seed(*opt.given.seed)) return true;
  reportInvalid("seed", *opt.given.seed,
                "Value must be a whole number from -2147483648 to 2147483647");
  return false;
}

}  // namespace

void ParseOptions(int argc, char** argv, ProgramOptions& opt) {
  int verbose = 0, binary = 0, tsv = 0, online = 0, q64 = 0, quiet = 0;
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
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {"quiet", no_argument, &quiet, 1},
                                 {nullptr, 0, nullptr, 0}};
  // 0 rather than 1 makes getopt_long start afresh, so a process may parse
  // more than one command line.
  optind = 0;
  int c;
  while ((c = getopt_long(argc, argv, "k:o:e:s:bt:q:hV", long_options, nullptr)) != -1) {
    switch (c) {
      case 'k':
        appendListItems(optarg, opt.given.k);
        break;
      case 'q':
        appendListItems(optarg, opt.given.q);
        break;
      case 'o':
        opt.output = optarg;
        break;
      case 'e':
        opt.given.error_rate = optarg;
        break;
      case 's':
        opt.given.seed = optarg;
        break;
      case 't':
        opt.given.threads = optarg;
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
      case 'h':
        opt.help = true;
        break;
      case 'V':
        opt.version = true;
        break;
      case 0:
        break;  // a flag, applied below
      default:
        // getopt_long has already said what was wrong; running on would
        // quietly do something other than what was asked.
        opt.given.bad_option = true;
        break;
    }
  }
  if (verbose) opt.verbose = true;
  if (binary) opt.binary = true;
  if (tsv) opt.tsv = true;
  if (online) opt.online = true;
  if (q64) opt.q_base = 64;
  if (quiet) opt.quiet = true;
  if (bad_hash) opt.hash_kind = static_cast<HashKind>(~0u);
  for (int i = optind; i < argc; ++i) opt.files.emplace_back(argv[i]);
  // After the flags: the range of the cutoffs depends on --q64.
  convertNumbers(opt);
  if (opt.q.empty()) opt.q.push_back(0);
}

bool CheckOptions(ProgramOptions& opt) {
  // getopt_long's own diagnostic says what is wrong.
  if (opt.given.bad_option) return false;
  // Every check runs, so that one run lists every problem.
  bool ok = checkKmerSizes(opt);
  ok = checkFiles(opt) && ok;
  ok = checkThreads(opt) && ok;
  ok = checkCutoffs(opt) && ok;
  ok = checkErrorRate(opt) && ok;
  ok = checkSeed(opt) && ok;
  if (opt.hash_kind != HashKind::Xor && opt.hash_kind != HashKind::Min) {
    std::cerr << "Error, invalid value for hash: value must be xor or min" << std::endl;
    ok = false;
  }
  ok = checkOutput(opt) && ok;
  return ok;
}

RunSettings RunSettingsOf(const ProgramOptions& opt) {
  RunSettings settings;
  settings.k = opt.k;
  settings.q = opt.q;
  settings.q_base = opt.q_base;
  settings.e = opt.e;
  settings.seed = opt.seed;
  settings.hash_kind = opt.hash_kind;
  settings.files = opt.files;
  settings.chunk_size = opt.chunk_size;
  return settings;
}

void PrintUsage() {
  static const char* const kLines[] = {
      "Corvane " CORVANE_VERSION,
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
      "    --hash=STRING        Strand-independent value of a k-mer, min or xor (default value "
      "min); xor reproduces the results and sketch files of earlier versions",
      "    --reference=FILE     FASTA reference for CRAM input that needs one (local files only)",
      "    --quiet              No progress bar on a terminal",
      "-h, --help               Print this help and exit",
      "-V, --version            Print the version and exit",
      ""};
  for (const char* line : kLines) std::cout << line << std::endl;
}

void PrintVersion() {
  std::cout << "Corvane " CORVANE_VERSION << std::endl;
}
