/*
 * Turns the command line into a ProgramOptions record in two passes. The getopt_long loop stores
 * numeric arguments as text in opt.given and flags in local ints; once it ends, the flags are
 * applied and the text is converted into the typed fields. Rejected values are not reported here
 * but stay in opt.given, so CheckOptions has to run before the typed fields are relied on.
 * RunSettingsOf then hands the run its share of the record.
 */
#include "app/Options.h"

#include <getopt.h>

#include <sstream>

#include "app/OptionValues.h"
#include "cli/EarlierPrefixes.h"
#include "cli/NumberArgument.h"
#include "sketch/StreamCounter.h"

namespace {

// The non-empty items of a comma-separated list, as typed.
void appendListItems(const char* text, std::vector<std::string>& out) {
  // Items are appended, so -k 21 -k 31 gives the same list as -k 21,31. In "21,,31" the empty
  // middle item is dropped.
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
}

// Numbering starts at 1000, above every character code, so that these values cannot clash with a
// short option's letter or with the 0 returned for flags.
enum LongOnly {
  kHashOption = 1000,
  kReferenceOption,
  kHistOption,
  kHistMaxOption,
  kHistMemoryOption
};

// The match is exact and case-sensitive; on false, kind keeps its previous value.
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

// Turns the numbers as given into the fields of the record; values that are
// not numbers of the right kind are left out (the checks report them).
void convertNumbers(ProgramOptions& opt) {
  // With -k 21,x,31 the typed list becomes 21, 31 while opt.given.k keeps all three items, which
  // is how the check still finds the x.
  for (const std::string& text : opt.given.k) {
    if (const std::optional<int32_t> k = KmerSizeValue(text)) opt.k.push_back(*k);
  }
  for (const std::string& text : opt.given.q) {
    if (const std::optional<uint64_t> q = CutoffValue(text, opt)) opt.q.push_back(*q);
  }
  // An absent or unreadable number leaves the field's default in place, here 1 thread.
  if (opt.given.threads) {
    if (const std::optional<int64_t> t = WholeNumber(*opt.given.threads)) opt.threads = *t;
  }
  if (opt.given.seed) {
    if (const std::optional<int32_t> s = SeedValue(*opt.given.seed)) opt.seed = *s;
  }
  if (opt.given.error_rate) {
    if (const std::optional<double> e = RealNumber(*opt.given.error_rate)) opt.e = *e;
  }
  if (opt.given.hist_max) {
    if (const std::optional<uint64_t> n = HistMaxValue(*opt.given.hist_max)) opt.hist_max = *n;
  }
  if (opt.given.hist_memory) {
    if (const std::optional<uint64_t> mib = HistMemoryValue(*opt.given.hist_memory))
      opt.hist_memory = *mib;
  }
}

}  // namespace

void ParseOptions(int argc, char** argv, ProgramOptions& opt) {
  int verbose = 0, binary = 0, tsv = 0, online = 0, q64 = 0, quiet = 0;
  bool bad_hash = false;
  // The first twelve are the options the program began with (see
  // ResolveEarlierPrefixes).
  constexpr size_t kEarlierOptions = 12;
  // Entries with a pointer make getopt_long store 1 there and return 0; the others return their
  // last field. A new option must go after "output", the twelfth entry, because kEarlierOptions
  // counts from the start.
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
                                 {"hist", required_argument, nullptr, kHistOption},
                                 {"hist-max", required_argument, nullptr, kHistMaxOption},
                                 {"hist-memory", required_argument, nullptr, kHistMemoryOption},
                                 {nullptr, 0, nullptr, 0}};
  // 0 rather than 1 makes getopt_long start afresh, so a process may parse
  // more than one command line.
  optind = 0;
  const char* const short_options = "k:o:e:s:bt:q:hV";
  ResolveEarlierPrefixes(argc, argv, short_options, long_options, kEarlierOptions);
  int c;
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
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
        // The parse stands left of the || so that it runs for every --hash, and one bad name
        // sticks: --hash=foo --hash=min is still refused.
        bad_hash = !parseHashKind(optarg, opt.hash_kind) || bad_hash;
        break;
      case kReferenceOption:
        opt.reference = optarg;
        break;
      case kHistOption:
        // An empty prefix still sets the optional, which lets CheckOptions tell --hist= from no
        // --hist.
        opt.hist = optarg;
        break;
      case kHistMaxOption:
        opt.given.hist_max = optarg;
        break;
      case kHistMemoryOption:
        opt.given.hist_memory = optarg;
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
  // Matches neither Xor nor Min, the condition CheckOptions tests to report a bad hash name.
  if (bad_hash) opt.hash_kind = static_cast<HashKind>(~0u);
  for (int i = optind; i < argc; ++i) opt.files.emplace_back(argv[i]);
  // After the flags: the range of the cutoffs depends on --q64.
  convertNumbers(opt);
  // Also reached when every given cutoff was rejected; CheckOptions still fails then, as it reads
  // opt.given.q.
  if (opt.q.empty()) opt.q.push_back(0);
}

// Both lists keep their order, so pair indexes carry over: with two sizes, the second cutoff and
// first size are pair 1 * 2 + 0 = 2.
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
