#include "JoinOptions.h"

#include <getopt.h>
#include <stdint.h>
#include <sys/stat.h>

#include <iostream>

#include "cli/EarlierPrefixes.h"
#include "cli/NumberArgument.h"
#include "cli/RepeatedInputs.h"
#include "cli/Version.h"
#include "spectrum/SpectrumHisto.h"

namespace join {

namespace {

// A cutoff or k-mer size for the --tsv row; the text is kept when it is not
// one, for CheckOptions to report.
void takePairNumber(const char* name, const char* text, int64_t least, ProgramOptions& options,
                    std::optional<uint64_t>& into) {
  // Both bounds are inclusive, and `least` is 0 for -q but 1 for -k: `-q 0` is stored, while `-k
  // 0` becomes "kmer-size: 0" in bad_numbers. A rejected text leaves `into` untouched, so a valid
  // value given earlier stays there, but the run is refused all the same.
  const std::optional<int64_t> value = WholeNumber(text);
  if (value && *value >= least && *value <= INT32_MAX) {
    into = static_cast<uint64_t>(*value);
  } else {
    options.bad_numbers.push_back(std::string(name) + ": " + text);
  }
}

// These start above the range of a char, so they cannot collide with the short option letters that
// getopt_long returns through the same int.
enum LongOnly { kHistOption = 1000, kHistMaxOption };

void takeHistMax(const char* text, ProgramOptions& options) {
  const std::optional<int64_t> value = WholeNumber(text);
  // The lower bound is tested first, so the cast to unsigned only meets positive values.
  if (value && *value >= 1 && static_cast<uint64_t>(*value) <= kLargestHistoMaxBin) {
    options.hist_max = static_cast<uint64_t>(*value);
  } else {
    options.bad_numbers.push_back(std::string("hist-max: ") + text + " (a whole number from 1 to " +
                                  std::to_string(kLargestHistoMaxBin) + ")");
  }
}

}  // namespace

void ParseOptions(int argc, char** argv, ProgramOptions& options) {
  int verbose_flag = 0, tsv_flag = 0, quiet_flag = 0;
  // The first two are the options the program began with (see
  // ResolveEarlierPrefixes).
  constexpr size_t kEarlierOptions = 2;
  const option long_options[] = {
      {"verbose", no_argument, &verbose_flag, 1},
      {"output", required_argument, nullptr, 'o'},
      {"tsv", no_argument, &tsv_flag, 1},
      {"quality-cutoff", required_argument, nullptr, 'q'},
      {"kmer-size", required_argument, nullptr, 'k'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"quiet", no_argument, &quiet_flag, 1},
      {"hist", required_argument, nullptr, kHistOption},
      {"hist-max", required_argument, nullptr, kHistMaxOption},
      {nullptr, 0, nullptr, 0},
  };
  // 0 rather than 1 makes getopt_long start afresh, so a process may parse
  // more than one command line.
  optind = 0;
  const char* const short_options = "o:q:k:hV";
  ResolveEarlierPrefixes(argc, argv, short_options, long_options, kEarlierOptions);
  int c;
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
    if (c == 'o') {
      options.output = optarg;
    } else if (c == 'q') {
      takePairNumber("quality-cutoff", optarg, 0, options, options.q);
    } else if (c == 'k') {
      takePairNumber("kmer-size", optarg, 1, options, options.k);
    } else if (c == 'h') {
      options.help = true;
    } else if (c == 'V') {
      options.version = true;
    } else if (c == kHistOption) {
      options.hist = optarg;
    } else if (c == kHistMaxOption) {
      takeHistMax(optarg, options);
    } else if (c != 0) {
      // Running on would quietly do something other than what was asked.
      options.bad_option = true;
    }
  }
  if (verbose_flag) options.verbose = true;
  if (tsv_flag) options.tsv = true;
  if (quiet_flag) options.quiet = true;
  for (int i = optind; i < argc; ++i) options.files.emplace_back(argv[i]);
}

bool CheckOptions(ProgramOptions& options) {
  // An option that getopt_long refused (it has said why) fails the run; the
  // other checks still run, so that one run lists every problem.
  bool ok = !options.bad_option;
  if (options.files.empty()) {
    std::cerr << "Need to specify files for input" << std::endl;
    ok = false;
  }
  // Every name is tested so that one run lists all missing files.
  for (const std::string& file : options.files) {
    struct stat status;
    if (::stat(file.c_str(), &status) != 0) {
      std::cerr << "Error: file not found, " << file << std::endl;
      ok = false;
    }
  }
  if (!InputsAreDistinct(options.files)) ok = false;
  if (options.hist && options.hist->empty()) {
    std::cerr << "Error: --hist needs a file name" << std::endl;
    ok = false;
  }
  // Merged samples may go to --hist alone.
  if (options.output.empty() && options.files.size() != 1 && !options.hist) {
    std::cerr << "Missing output file" << std::endl;
    ok = false;
  }
  // The merged sketch is a file to keep, never text for a terminal or a pipe;
  // a file named - is ./-.
  if (options.output == "-") {
    std::cerr << "Error: the merged sketch is a file, which cannot go to standard output (-o -)"
              << std::endl;
    ok = false;
  }
  for (const std::string& bad : options.bad_numbers) {
    std::cerr << "Error, invalid value for " << bad << std::endl;
    ok = false;
  }
  if ((options.q || options.k) && !options.tsv) {
    std::cerr << "Error: -q and -k give the pair of the --tsv row; they need --tsv" << std::endl;
    ok = false;
  } else if (options.bad_numbers.empty() && options.q.has_value() != options.k.has_value()) {
    std::cerr << "Error: give both -q and -k, or neither" << std::endl;
    ok = false;
  }
  return ok;
}

// The default of --hist-max is spelled out in this text, so a change of kDefaultHistoMaxBin must
// be repeated here by hand.
void PrintUsage() {
  std::cout << "CorvaneJoin " CORVANE_VERSION << std::endl
            << std::endl
            << "Creates union of many stream estimates" << std::endl
            << std::endl
            << "Usage: CorvaneJoin -o output files ..." << std::endl
            << "       CorvaneJoin merged-file" << std::endl
            << std::endl
            << "-o, --output=STRING      Filename for output" << std::endl
            << "    --verbose            Print output at the end" << std::endl
            << "    --tsv                Print output as one tab-separated row: Q, k, F0, f1, F1 "
               "(Q and k from the file, or -q and -k)"
            << std::endl
            << "    --quiet              No progress bar on a terminal" << std::endl
            << "-h, --help               Print this help and exit" << std::endl
            << "-V, --version            Print the version and exit" << std::endl
            << "-q, --quality-cutoff=INT The cutoff of the --tsv row, with -k, for files "
               "that do not record their pair"
            << std::endl
            << "-k, --kmer-size=INT      The k-mer size of the --tsv row, with -q" << std::endl
            << "    --hist=FILE          Spectrum sample files (.spectrum): write the merged "
               "k-mer spectrum to FILE; a single sample file without -o or --hist prints it"
            << std::endl
            << "    --hist-max=INT       Last bin of the spectrum, counting k-mers seen that "
               "often or more (default value 10000)"
            << std::endl
            << std::endl;
}

void PrintVersion() {
  std::cout << "CorvaneJoin " CORVANE_VERSION << std::endl;
}

}  // namespace join
