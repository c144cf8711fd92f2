// Sketch files as the join tool takes them, of both kinds (plain layout, and
// with the preamble of min-strand sketches): loaded and reported as a single
// file is, then merged with themselves both ways the program merges, in
// memory and straight from the file, which must agree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "JoinRun.h"
#include "sketch/SketchFile.h"
#include "sketch/StreamCounter.h"

namespace {

// The constructor's table is replaced by the file's; small to keep runs fast.
constexpr double kPlaceholderErrorRate = 0.2;

bool SameTables(const StreamCounter& a, const StreamCounter& b) {
  return a.words_per_level == b.words_per_level &&
         std::memcmp(a.level_sums.get(), b.level_sums.get(), a.MAX_TABLE * sizeof(uint64_t)) == 0 &&
         std::memcmp(a.counters.get(), b.counters.get(), a.counterWords() * sizeof(uint64_t)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceStreams();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MemoryFile file(data, size);
  StreamCounter sketch(kPlaceholderErrorRate, 0);
  if (!LoadSketchFile(sketch, file.path())) return 0;
  (void)sketch.report(false);
  (void)sketch.report(true);

  StreamCounter again(kPlaceholderErrorRate, 0);
  Expect(LoadSketchFile(again, file.path()), "a file that loaded once loads again");
  sketch.merge(again);
  (void)sketch.report(false);

  StreamCounter from_files(kPlaceholderErrorRate, 0);
  const std::vector<std::string> twice = {file.path(), file.path()};
  const join::MergeOutcome outcome = join::MergeFiles(twice, from_files, 2);
  if (outcome == join::MergeOutcome::kRefused) return 0;
  Expect(outcome == join::MergeOutcome::kAllMerged, "a file always fits itself");
  Expect(SameTables(sketch, from_files), "merging in memory and from files agree");
  (void)from_files.report(false);
  return 0;
}
