#include "JoinRun.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <thread>

#include "output/OutputFile.h"
#include "output/OutputTarget.h"
#include "spectrum/SpectrumFile.h"
#include "spectrum/SpectrumHisto.h"

namespace join {

namespace {

// The table size the estimator uses by default; LoadSketchFile replaces it.
constexpr double kDefaultErrorRate = 0.01;

// Files read side by side: each pass over the result's table adds this many,
// which saves passes over a table larger than the cache.
constexpr size_t kFilesMergedAtOnce = 8;
constexpr size_t kMaxMergeThreads = 4;

// The kind and the option that makes it, so that a user who meets a mismatch
// knows how to make a file that fits. `k` is the file's k-mer size (0 when
// it records none).
const char* KindName(HashKind kind, uint64_t k) {
  if (kind == HashKind::Xor) return "xor (made with --hash=xor)";
  if (kind == HashKind::Min && k > 64) return "min of an earlier version (make the file again)";
  return "min (the default)";
}

uint64_t KOf(const std::optional<SketchPair>& pair) {
  return pair ? pair->k : 0;
}

std::string PairName(const std::optional<SketchPair>& pair) {
  if (!pair) return "not recorded (version 1 file)";
  return "Q " + std::to_string(pair->q) + ", k " + std::to_string(pair->k);
}

template <typename T>
void AddMismatch(std::string& why, const char* field, const T& theirs, const T& ours) {
  if (theirs == ours) return;
  if (!why.empty()) why += "; ";
  std::ostringstream text;
  text << field << " " << theirs << " differs from " << ours << " of the first file";
  why += text.str();
}

// One thread per core, at most kMaxMergeThreads: reading the files from the
// page cache and adding them both gain from more cores until memory
// bandwidth runs out.
size_t MergeThreads() {
  const size_t cores = std::thread::hardware_concurrency();
  return std::max<size_t>(1, std::min(cores, kMaxMergeThreads));
}

}  // namespace

std::string Mismatch(const SketchHeader& first, const SketchHeader& candidate) {
  std::string why;
  AddMismatch(why, "words per level", candidate.words_per_level, first.words_per_level);
  AddMismatch(why, "seed", candidate.hash_seed, first.hash_seed);
  AddMismatch(why, "hash kind", std::string(KindName(candidate.hash_kind, KOf(candidate.pair))),
              std::string(KindName(first.hash_kind, KOf(first.pair))));
  // Files of the xor kind never record their pair; the two min kinds do (and
  // differ by their k).
  if (TakesSmallerStrand(candidate.hash_kind) && TakesSmallerStrand(first.hash_kind))
    AddMismatch(why, "pair", PairName(candidate.pair), PairName(first.pair));
  return why;
}

MergeOutcome MergeFiles(const std::vector<std::string>& files, StreamCounter& result,
                        size_t threads, JoinProgress* bar) {
  if (bar) bar->filesDone(0);
  if (files.empty() || !LoadSketchFile(result, files[0])) return MergeOutcome::kRefused;
  const SketchHeader first = HeaderOf(result);
  MergeOutcome outcome = MergeOutcome::kAllMerged;
  // The merged total must stay exact: it is checked before any table is added.
  uint64_t total = result.total;
  SketchFileReader readers[kFilesMergedAtOnce];
  SketchFileReader* matching[kFilesMergedAtOnce];
  for (size_t next = 1; next < files.size();) {
    size_t count = 0;
    for (; next < files.size() && count < kFilesMergedAtOnce; ++next) {
      SketchFileReader& file = readers[count];
      if (!file.open(files[next], result.MAX_TABLE)) return MergeOutcome::kRefused;
      const std::string why = Mismatch(first, file.header());
      if (!why.empty()) {
        std::cerr << "Error: skipping " << files[next] << ": " << why << std::endl;
        outcome = MergeOutcome::kSomeSkipped;
        continue;
      }
      if (__builtin_add_overflow(total, file.header().total, &total)) {
        std::cerr << "Error: cannot merge " << files[next]
                  << ": the k-mer totals (F1) add up to more than 2^64 - 1" << std::endl;
        return MergeOutcome::kRefused;
      }
      matching[count++] = &file;
    }
    if (!MergeSketchFiles(result, matching, count, threads)) return MergeOutcome::kRefused;
    if (bar) bar->filesDone(next);
  }
  return outcome;
}

namespace {

// The pair of the --tsv row: the one the sketch records, or the one given
// with -q and -k; when both are there they must agree. Empty after an
// "Error: " line otherwise.
std::optional<SketchPair> RowPair(const StreamCounter& sketch, const ProgramOptions& options,
                                  const std::string& name) {
  const bool given = options.q && options.k;
  if (!sketch.pair && !given) {
    std::cerr << "Error: " << name << " does not record its pair (made with --hash=xor or "
              << "an earlier version): give it with -q and -k" << std::endl;
    return std::nullopt;
  }
  if (!given) return sketch.pair;
  const SketchPair wanted{*options.q, *options.k};
  if (sketch.pair && *sketch.pair != wanted) {
    std::cerr << "Error: " << name << " holds pair " << PairName(sketch.pair) << ", not the "
              << PairName(wanted) << " given" << std::endl;
    return std::nullopt;
  }
  return wanted;
}

// The estimates as the command line asked for them.
std::string Report(const StreamCounter& sketch, const ProgramOptions& options,
                   const SketchPair& pair) {
  if (!options.tsv) return sketch.report(false);
  return std::to_string(pair.q) + "\t" + std::to_string(pair.k) + "\t" + sketch.report(true);
}

// Writes the report to standard output; false, after an "Error: " line, when
// it cannot be written (a closed pipe, a full disk): a report that never
// arrived is a failed run.
bool PrintReport(const std::string& report) {
  std::cout << report << std::flush;
  if (std::cout) return true;
  std::cerr << "Error: could not write to standard output" << std::endl;
  return false;
}

// False, after the line that says the output cannot be written.
bool ReportUnwritable(const std::string& output) {
  std::cerr << "Error: could not write to file " << output << std::endl;
  return false;
}

}  // namespace

int RunReport(const ProgramOptions& options) {
  const std::string& file = options.files.at(0);
  StreamCounter sketch(kDefaultErrorRate, 0);
  if (!LoadSketchFile(sketch, file)) return 1;
  SketchPair pair;
  if (options.tsv) {
    const std::optional<SketchPair> row = RowPair(sketch, options, file);
    if (!row) return 1;
    pair = *row;
  }
  return PrintReport(Report(sketch, options, pair)) ? 0 : 1;
}

int RunMerge(const ProgramOptions& options) {
  // An output that cannot be written fails the run, but the estimates asked
  // for with --verbose or --tsv are still worth the merge: they are printed
  // after the failure is told. Without them there is nothing to merge for.
  const bool writable = OutputLooksWritable(options.output);
  const bool reports = options.verbose || options.tsv;
  if (!writable && !reports) {
    ReportUnwritable(options.output);
    return 1;
  }
  StreamCounter result(kDefaultErrorRate, 0);
  JoinProgress bar(options.files, !options.quiet);
  const MergeOutcome outcome = MergeFiles(options.files, result, MergeThreads(), bar.ifShown());
  bar.finish();
  // A damaged input would make any output misleading, so nothing is written.
  if (outcome == MergeOutcome::kRefused) return 1;
  SketchPair pair;
  if (options.tsv) {
    const std::optional<SketchPair> row = RowPair(result, options, options.files.front());
    if (!row) return 1;
    pair = *row;
  }
  const bool written =
      writable ? WriteSketchFile(result, options.output) : ReportUnwritable(options.output);
  const bool reported = !reports || PrintReport(Report(result, options, pair));
  return written && reported && outcome == MergeOutcome::kAllMerged ? 0 : 1;
}

std::string SpectrumMismatch(const SpectrumSample& first, const SpectrumSample& candidate) {
  const SpectrumIdentity& ours = first.identity();
  const SpectrumIdentity& theirs = candidate.identity();
  std::string why;
  AddMismatch(why, "seed", theirs.hash_seed, ours.hash_seed);
  AddMismatch(why, "hash kind", std::string(KindName(theirs.hash_kind, theirs.pair.k)),
              std::string(KindName(ours.hash_kind, ours.pair.k)));
  AddMismatch(why, "pair", PairName(theirs.pair), PairName(ours.pair));
  AddMismatch(why, "capacity", candidate.capacity(), first.capacity());
  return why;
}

int RunSpectrumJoin(const ProgramOptions& options) {
  if (options.tsv || options.q || options.k) {
    std::cerr << "Error: --tsv, -q and -k are for sketch files, not spectrum sample files"
              << std::endl;
    return 1;
  }
  for (const std::string* name : {&options.output, options.hist ? &*options.hist : nullptr}) {
    if (!name || name->empty() || OutputLooksWritable(*name)) continue;
    std::cerr << "Error: could not write to file " << *name << std::endl;
    return 1;
  }
  std::string error;
  std::optional<SpectrumSample> merged = LoadSpectrumSample(options.files.front(), error);
  if (!merged) {
    std::cerr << "Error: " << error << std::endl;
    return 1;
  }
  bool all_merged = true;
  // One file at a time beside the merged sample: memory stays at two tables
  // however many shards there are.
  for (size_t f = 1; f < options.files.size(); ++f) {
    const std::optional<SpectrumSample> next = LoadSpectrumSample(options.files[f], error);
    if (!next) {
      std::cerr << "Error: " << error << std::endl;
      return 1;
    }
    std::string why = SpectrumMismatch(*merged, *next);
    if (why.empty() && !merged->merge(*next, why) && why.empty()) why = "the samples differ";
    if (!why.empty()) {
      std::cerr << "Error: skipping " << options.files[f] << ": " << why << std::endl;
      all_merged = false;
    }
  }
  bool written = true;
  if (!options.output.empty() && !SaveSpectrumSample(*merged, options.output, error)) {
    std::cerr << "Error: " << error << std::endl;
    written = false;
  }
  const unsigned threads = static_cast<unsigned>(MergeThreads());
  if (options.hist &&
      !WriteFileAtomically(*options.hist, HistoText(*merged, options.hist_max, threads), nullptr, 0,
                           nullptr, 0)) {
    std::cerr << "Error: could not write to file " << *options.hist << std::endl;
    written = false;
  }
  if (options.output.empty() && !options.hist)
    written = PrintReport(HistoText(*merged, options.hist_max, threads));
  return written && all_merged ? 0 : 1;
}

namespace {

enum class FileKind { kSketch, kSpectrum, kUnreadable };

// A file's kind by its first bytes; anything readable without the sample
// magic is left to the sketch loader, which says what is wrong with it.
FileKind KindOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[sizeof(kSpectrumMagic)];
  if (!in.read(magic, sizeof(magic)))
    return in.gcount() > 0 ? FileKind::kSketch : FileKind::kUnreadable;
  return std::memcmp(magic, kSpectrumMagic, sizeof(magic)) == 0 ? FileKind::kSpectrum
                                                                : FileKind::kSketch;
}

// Which join the files ask for; empty after one "Error: " line when they mix
// sketch files and sample files, or --hist is given for sketch files.
std::optional<bool> JoinsSpectra(const ProgramOptions& options) {
  const std::string* sketch = nullptr;
  const std::string* spectrum = nullptr;
  for (const std::string& file : options.files) {
    const FileKind kind = KindOfFile(file);
    if (kind == FileKind::kSketch && !sketch) sketch = &file;
    if (kind == FileKind::kSpectrum && !spectrum) spectrum = &file;
  }
  if (sketch && spectrum) {
    std::cerr << "Error: cannot merge sketch file " << *sketch << " with spectrum sample file "
              << *spectrum << std::endl;
    return std::nullopt;
  }
  if (spectrum) return true;
  if (options.hist) {
    std::cerr << "Error: --hist needs spectrum sample files (made with --binary --hist)"
              << std::endl;
    return std::nullopt;
  }
  return false;
}

}  // namespace

int RunJoin(const ProgramOptions& options) {
  try {
    const std::optional<bool> spectra = JoinsSpectra(options);
    if (!spectra) return 1;
    if (*spectra) return RunSpectrumJoin(options);
    return options.output.empty() ? RunReport(options) : RunMerge(options);
  } catch (const std::bad_alloc&) {
    std::cerr << "Error: out of memory" << std::endl;
    return 1;
  } catch (const std::exception& e) {
    // Sample files that each load but whose values together crowd one segment
    // of the table (made on purpose; hash values spread evenly).
    std::cerr << "Error: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace join
