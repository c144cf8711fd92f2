#include "JoinRun.h"

#include <iostream>
#include <new>
#include <sstream>

namespace join {

namespace {

// The table size the estimator uses by default; loadBinary replaces it.
constexpr double kDefaultErrorRate = 0.01;

const char* KindName(HashKind kind) {
  return kind == HashKind::Min ? "min" : "xor";
}

template <typename T>
void AddMismatch(std::string& why, const char* field, const T& theirs, const T& ours) {
  if (theirs == ours) return;
  if (!why.empty()) why += "; ";
  std::ostringstream text;
  text << field << " " << theirs << " differs from " << ours << " of the first file";
  why += text.str();
}

}  // namespace

std::string Mismatch(const StreamCounter& first, const StreamCounter& candidate) {
  std::string why;
  AddMismatch(why, "words per level", candidate.words_per_level, first.words_per_level);
  AddMismatch(why, "seed", candidate.hash_seed, first.hash_seed);
  AddMismatch(why, "hash kind", std::string(KindName(candidate.hash_kind)),
              std::string(KindName(first.hash_kind)));
  return why;
}

MergeOutcome MergeFiles(const std::vector<std::string>& files, StreamCounter& result,
                        StreamCounter& scratch) {
  if (files.empty() || !result.loadBinary(files[0])) return MergeOutcome::kRefused;
  MergeOutcome outcome = MergeOutcome::kAllMerged;
  for (size_t i = 1; i < files.size(); ++i) {
    if (!scratch.loadBinary(files[i])) return MergeOutcome::kRefused;
    const std::string why = Mismatch(result, scratch);
    if (!why.empty()) {
      std::cerr << "Error: skipping " << files[i] << ": " << why << std::endl;
      outcome = MergeOutcome::kSomeSkipped;
      continue;
    }
    result.merge(scratch);
  }
  return outcome;
}

int RunReport(const std::string& file) {
  StreamCounter sketch(kDefaultErrorRate, 0);
  if (!sketch.loadBinary(file)) return 1;
  std::cout << sketch.report(false) << std::flush;
  return 0;
}

int RunMerge(const ProgramOptions& options) {
  StreamCounter result(kDefaultErrorRate, 0);
  StreamCounter scratch(kDefaultErrorRate, 0);
  const MergeOutcome outcome = MergeFiles(options.files, result, scratch);
  // A damaged input would make any output misleading, so nothing is written.
  if (outcome == MergeOutcome::kRefused) return 1;
  const bool written = result.writeBinary(options.output);
  if (options.verbose) std::cout << result.report(false) << std::flush;
  return written && outcome == MergeOutcome::kAllMerged ? 0 : 1;
}

int RunJoin(const ProgramOptions& options) {
  try {
    return options.output.empty() ? RunReport(options.files.at(0)) : RunMerge(options);
  } catch (const std::bad_alloc&) {
    std::cerr << "Error: out of memory" << std::endl;
    return 1;
  }
}

}  // namespace join
