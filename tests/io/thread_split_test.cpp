// How -t is shared between decompressing and hashing threads, by the kind of
// input and the number of pairs.
#include <gtest/gtest.h>

#include "run/ThreadSplit.h"

namespace {

// The four counts before hashers are arguments of SplitThreadsFor, and the three numbers after
// them are the split expected back. one_file_at_a_time is an argument too, but stands last so that
// rows can leave it out and get false.
struct SplitCase {
  const char* what;
  size_t gzip, bgzf, threads, pairs;
  size_t hashers;
  int decoders;
  size_t files_at_once;
  bool one_file_at_a_time = false;
};

TEST(ThreadSplit, SharesTheThreadsByTheWorkOfEachSide) {
  // Hashers and decoders need not add up to the thread count. Two gzip files at 8 threads give 5 +
  // 2 = 7, while BGZF in segments gives 8 + 4 = 12.
  const SplitCase cases[] = {
      {"plain files: every thread hashes", 0, 0, 8, 1, 8, 0, 1},
      {"one thread does everything", 2, 0, 1, 1, 1, 0, 1},
      {"two threads: one of each", 0, 1, 2, 1, 1, 1, 1, true},
      {"BGZF -t 4: two decompress, the cutting runs beside", 0, 1, 4, 1, 2, 2, 1, true},
      {"BGZF -t 8: four decompress, the cutting takes a thread", 0, 2, 8, 1, 3, 4, 1, true},
      {"BGZF -t 8, six pairs: more hashing, two decompress", 0, 2, 8, 6, 5, 2, 1, true},
      {"BGZF in segments -t 8: every thread hashes, four serve the rest", 0, 2, 8, 1, 8, 4, 1},
      {"BGZF in segments -t 2", 0, 1, 2, 1, 2, 1, 1},
      {"BGZF in segments -t 8, six pairs", 0, 1, 8, 6, 8, 2, 1},
      {"two gzip files -t 8: one stream each", 2, 0, 8, 1, 5, 2, 2},
      {"two gzip files -t 4", 2, 0, 4, 1, 2, 2, 2},
      {"two gzip files -t 6", 2, 0, 6, 1, 3, 2, 2},
      {"one gzip file -t 8: one stream", 1, 0, 8, 1, 6, 1, 1},
      {"eight gzip files -t 8: as many streams as the work asks", 8, 0, 8, 1, 3, 4, 4},
      {"gzip and BGZF: one file at a time", 1, 1, 8, 1, 3, 4, 1},
      {"three threads", 0, 1, 3, 1, 2, 1, 1, true},
      {"two gzip files read one after the other: one stream", 2, 0, 8, 1, 6, 1, 1, true},
  };
  for (const SplitCase& c : cases) {
    const ThreadSplit split =
        SplitThreadsFor(c.gzip, c.bgzf, c.threads, c.pairs, c.one_file_at_a_time);
    EXPECT_EQ(split.hashers, c.hashers) << c.what;
    EXPECT_EQ(split.decoders, c.decoders) << c.what;
    EXPECT_EQ(split.files_at_once, c.files_at_once) << c.what;
  }
}

// One large gzip file decompressed in stretches: from 4 threads on, where
// that is faster than one stream, the threads are shared by the work of each
// side, the cutting beside them.
TEST(ThreadSplit, OneLargeGzipFileTakesMostThreadsFromFourOn) {
  struct Case {
    const char* what;
    size_t threads, pairs, hashers;
    int decoders;
  };
  const Case cases[] = {
      {"-t 2: one stream, as for any gzip file", 2, 1, 1, 1},
      {"-t 3: one stream", 3, 1, 2, 1},
      {"-t 4: two decompress", 4, 1, 2, 2},
      {"-t 5: three decompress", 5, 1, 2, 3},
      {"-t 6: four decompress", 6, 1, 2, 4},
      {"-t 8: five decompress", 8, 1, 3, 5},
      {"-t 16: twelve decompress", 16, 1, 4, 12},
      {"-t 8, six pairs: more hashing", 8, 6, 5, 3},
      {"-t 4, six pairs: hashing is the larger part, one stream", 4, 6, 3, 1},
  };
  for (const Case& c : cases) {
    const ThreadSplit split = SplitThreadsFor(1, 0, c.threads, c.pairs, false, true);
    EXPECT_EQ(split.hashers, c.hashers) << c.what;
    EXPECT_EQ(split.decoders, c.decoders) << c.what;
    EXPECT_EQ(split.files_at_once, 1u) << c.what;
    EXPECT_EQ(DecodersPerFile(split), c.decoders) << c.what;
  }
  // Several gzip files: one stream each, as many files at once.
  EXPECT_EQ(DecodersPerFile(SplitThreadsFor(2, 0, 8, 1)), 1);
}

// Several gzip files that can all be decompressed in stretches are read one
// after the other, each on several threads, where that is faster than one
// stream per file side by side: a pair of read ends from 8 threads on.
TEST(ThreadSplit, GzipFilesThatAllSplitAreReadInTurnWhereThatIsFaster) {
  struct Case {
    const char* what;
    size_t gzip, threads, pairs, hashers;
    int decoders;
    size_t files_at_once;
  };
  const Case cases[] = {
      {"two files -t 4: one stream each", 2, 4, 1, 2, 2, 2},
      {"two files -t 7: one stream each", 2, 7, 1, 4, 2, 2},
      {"two files -t 8: in turn, five decompress", 2, 8, 1, 3, 5, 1},
      {"two files -t 15: in turn, eleven decompress", 2, 15, 1, 4, 11, 1},
      {"two files -t 8, six pairs: one stream each", 2, 8, 6, 5, 2, 2},
      {"two files -t 6, six pairs: in turn, two decompress", 2, 6, 6, 4, 2, 1},
      {"three files -t 12: one stream each", 3, 12, 1, 8, 3, 3},
      {"three files -t 15: in turn", 3, 15, 1, 4, 11, 1},
      {"four files -t 16: one stream each", 4, 16, 1, 11, 4, 4},
  };
  for (const Case& c : cases) {
    const ThreadSplit split = SplitThreadsFor(c.gzip, 0, c.threads, c.pairs, false, true);
    EXPECT_EQ(split.hashers, c.hashers) << c.what;
    EXPECT_EQ(split.decoders, c.decoders) << c.what;
    EXPECT_EQ(split.files_at_once, c.files_at_once) << c.what;
  }
  // Read one after the other (--online), every file keeps its one stream.
  EXPECT_EQ(SplitThreadsFor(2, 0, 8, 1, true, false).decoders, 1);
}

TEST(ThreadSplit, AtLeastOneThreadHashesWhateverThePairs) {
  // Starts at 2 because a single thread gets 0 decoders, which would fail the check on decoders
  // below.
  for (size_t threads = 2; threads <= 64; ++threads)
    for (size_t pairs : {size_t{1}, size_t{6}, size_t{64}}) {
      const ThreadSplit split = SplitThreadsFor(4, 1, threads, pairs);
      EXPECT_GE(split.hashers, 1u);
      EXPECT_GE(split.decoders, 1);
      // With gzip among the inputs, both sides together stay within the threads given.
      EXPECT_LE(split.hashers + static_cast<size_t>(split.decoders), threads);
      // With BGZF alone and the last argument left out, every thread hashes, whatever the number
      // of pairs.
      EXPECT_EQ(SplitThreadsFor(0, 1, threads, pairs).hashers, threads);
    }
}

}  // namespace
