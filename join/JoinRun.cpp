#include "JoinRun.h"

#include <algorithm>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <thread>

#include "output/OutputTarget.h"

namespace join {

namespace {

// The table size the estimator uses by default; LoadSketchFile replaces it.
constexpr double kDefaultErrorRate = 0.01;

// Files read side by side: each pass over the result's table adds this many,
// which saves passes over a table larger than the cache.
constexpr size_t kFilesMergedAtOnce = 8;
constexpr size_t kMaxMergeThreads = 4;

// The kind and the option that makes it, so that a user who meets a mismatch
// knows how to make a file that fits.
const char* KindName(HashKind kind) {
  return kind == HashKind::Min ? "min (the default)" : "xor (made with --hash=xor)";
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
  AddMismatch(why, "hash kind", std::string(KindName(candidate.hash_kind)),
              std::string(KindName(first.hash_kind)));
  // Files of different kinds differ anyway; files of the xor kind never
  // record their pair.
  if (candidate.hash_kind == first.hash_kind)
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
  if (!OutputLooksWritable(options.output)) {
    std::cerr << "Error: could not write to file " << options.output << std::endl;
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
  const bool written = WriteSketchFile(result, options.output);
  const bool reported =
      !(options.verbose || options.tsv) || PrintReport(Report(result, options, pair));
  return written && reported && outcome == MergeOutcome::kAllMerged ? 0 : 1;
}

int RunJoin(const ProgramOptions& options) {
  try {
    return options.output.empty() ? RunReport(options) : RunMerge(options);
  } catch (const std::bad_alloc&) {
    std::cerr << "Error: out of memory" << std::endl;
    return 1;
  }
}

}  // namespace join
