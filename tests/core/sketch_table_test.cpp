#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "sketch/CounterWords.h"
#include "sketch/StreamCounter.h"

namespace {

TEST(RoundUpPowerOfTwo, Values) {
  EXPECT_EQ(roundUpPowerOfTwo(0), 0u);
  EXPECT_EQ(roundUpPowerOfTwo(1), 1u);
  EXPECT_EQ(roundUpPowerOfTwo(256), 256u);
  EXPECT_EQ(roundUpPowerOfTwo(15001), 16384u);
  EXPECT_EQ(roundUpPowerOfTwo((1UL << 40) + 1), 1UL << 41);
}

TEST(StreamCounterSizing, TableOfErrorRates) {
  struct Case {
    double e;
    uint64_t words;
  };
  const Case cases[] = {{0.2, 256},    {0.0767, 256},  {0.05, 1024},   {0.02, 4096},
                        {0.01, 16384}, {0.005, 65536}, {-0.01, 16384}, {1.0, 256}};
  for (const Case& c : cases) {
    EXPECT_EQ(WordsPerLevelFor(c.e), c.words) << c.e;
  }
  StreamCounter sketch(0.01, 5);
  EXPECT_EQ(sketch.words_per_level, 16384u);
  EXPECT_EQ(sketch.index_mask, 524287u);
  EXPECT_EQ(sketch.level_max, 96u * 16384u);
  EXPECT_EQ(sketch.counterWords(), 524288u);
  EXPECT_EQ(sketch.hash_seed, 5);
  EXPECT_DOUBLE_EQ(sketch.error_rate, 0.01);
}

TEST(StreamCounterSizing, RatesThatCannotSizeATable) {
  EXPECT_EQ(WordsPerLevelFor(0.0), 0u);
  EXPECT_EQ(WordsPerLevelFor(std::nan("")), 0u);
  EXPECT_EQ(WordsPerLevelFor(1e-10), 0u);
  // The sketch itself falls back to the smallest table.
  EXPECT_EQ(StreamCounter(0.0, 0).words_per_level, 256u);
}

TEST(StreamCounterAdd, RoutesValuesToLevelAndCounter) {
  struct Case {
    uint64_t value, level, counter;
  };
  const Case cases[] = {{0, 31, 0},
                        {1, 0, 0},
                        {2, 1, 0},
                        {6, 1, 1},
                        {uint64_t{5} << 32, 31, 5},
                        {(uint64_t{1} << 63) | 1, 0, 0}};
  for (const Case& c : cases) {
    StreamCounter sketch(0.2, 0);
    sketch.addHash(c.value);
    EXPECT_EQ(sketch.counterAt(c.level, c.counter), 1u) << c.value;
    EXPECT_EQ(sketch.level_sums[c.level], 1u) << c.value;
    EXPECT_EQ(sketch.total, 1u);
  }
}

TEST(StreamCounterAdd, CountersSaturateAtThree) {
  StreamCounter sketch(0.2, 0);
  for (int i = 0; i < 4; ++i) sketch.addHash(6);
  EXPECT_EQ(sketch.counterAt(1, 1), 3u);
  EXPECT_EQ(sketch.level_sums[1], 3u);
  EXPECT_EQ(sketch.total, 4u);
  sketch.addHash(6);
  EXPECT_EQ(sketch.level_sums[1], 3u);
  EXPECT_EQ(sketch.total, 5u);
  // Neighbouring counters in the same word are untouched.
  EXPECT_EQ(sketch.counterAt(1, 0), 0u);
  EXPECT_EQ(sketch.counterAt(1, 2), 0u);
}

TEST(StreamCounterAdd, SaturatedLevelOnlyCountsTotal) {
  StreamCounter sketch(0.2, 0);
  const uint64_t n = sketch.index_mask + 1;
  for (int round = 0; round < 3; ++round)
    for (uint64_t i = 0; i < n; ++i) sketch.addHash((i << 1) | 1);
  ASSERT_EQ(sketch.level_sums[0], sketch.level_max);
  const uint64_t before = sketch.counters[0];
  sketch.addHash(1);
  EXPECT_EQ(sketch.total, 3 * n + 1);
  EXPECT_EQ(sketch.counters[0], before);
}

TEST(StreamCounterCopy, CopyIsEmptyWithSameShape) {
  StreamCounter sketch(0.05, 42);
  sketch.hash_kind = HashKind::Min;
  for (uint64_t v = 1; v < 1000; ++v) sketch.addHash(v * 0x9E3779B97F4A7C15ULL);
  const StreamCounter copy(sketch);
  EXPECT_EQ(copy.total, 0u);
  EXPECT_EQ(copy.words_per_level, sketch.words_per_level);
  EXPECT_EQ(copy.hash_seed, 42);
  EXPECT_EQ(copy.hash_kind, HashKind::Min);
  EXPECT_DOUBLE_EQ(copy.error_rate, 0.05);
  for (uint64_t l = 0; l < 32; ++l) EXPECT_EQ(copy.level_sums[l], 0u);
  EXPECT_TRUE(std::all_of(copy.counters.get(), copy.counters.get() + copy.counterWords(),
                          [](uint64_t w) { return w == 0; }));
}

std::vector<uint64_t> randomValues(size_t n, size_t distinct, uint32_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<uint64_t> pool(distinct);
  for (uint64_t& v : pool) v = gen();
  std::vector<uint64_t> values(n);
  for (uint64_t& v : values) v = pool[gen() % distinct];
  return values;
}

bool sameTable(const StreamCounter& a, const StreamCounter& b) {
  return a.total == b.total &&
         std::equal(a.level_sums.get(), a.level_sums.get() + 32, b.level_sums.get()) &&
         std::equal(a.counters.get(), a.counters.get() + a.counterWords(), b.counters.get());
}

TEST(StreamCounterAdd, TableDoesNotDependOnOrder) {
  std::vector<uint64_t> values = randomValues(50000, 20000, 1);
  StreamCounter in_order(0.05, 0), shuffled(0.05, 0);
  for (uint64_t v : values) in_order.addHash(v);
  std::shuffle(values.begin(), values.end(), std::mt19937(2));
  for (uint64_t v : values) shuffled.addHash(v);
  EXPECT_TRUE(sameTable(in_order, shuffled));
}

// Adds held back a few values to fetch their words first end in the same
// table as adds made at once, saturated levels included, whether a stream is
// flushed after fewer values than are held back, exactly as many, or more.
TEST(StreamCounterAdd, DeferredAddsEndInTheSameTable) {
  const std::vector<uint64_t> values = randomValues(400000, 400000, 5);
  const size_t depth = StreamCounter::kDeferredAdds;
  for (size_t stream : {size_t{1}, depth - 1, depth, depth + 1, size_t{150}, values.size()}) {
    StreamCounter direct(0.2, 0), deferred(0.2, 0);
    for (size_t from = 0; from < values.size(); from += stream) {
      StreamCounter::DeferredAdds adds(StreamCounter::Shape(deferred), deferred.counters.get(),
                                       deferred.level_sums.get());
      const size_t to = std::min(values.size(), from + stream);
      for (size_t i = from; i < to; ++i) {
        direct.addHash(values[i]);
        adds.push(values[i]);
      }
      adds.flush();
    }
    deferred.total = direct.total;
    EXPECT_EQ(direct.level_sums[0], direct.level_max) << "the test saturates a level";
    EXPECT_TRUE(sameTable(direct, deferred)) << "streams of " << stream;
  }
}

// A sketch emptied after a saturating stream and fed another ends as a new
// sketch fed only the second: no counter, level sum or total is left over.
TEST(StreamCounterClear, ClearedSketchEqualsANewOne) {
  StreamCounter reused(0.2, 4), fresh(0.2, 4);
  for (uint64_t v : randomValues(400000, 400000, 8)) reused.addHash(v);
  EXPECT_EQ(reused.level_sums[0], reused.level_max) << "the test saturates a level";
  reused.clear();
  for (uint64_t v : randomValues(3000, 2000, 9)) {
    reused.addHash(v);
    fresh.addHash(v);
  }
  EXPECT_TRUE(sameTable(reused, fresh));
}

// Tables that hashing threads fill move to a mapping of their own laid out for
// 2 MiB pages: zeroed, filled and merged as before. A table already written to,
// or smaller than such a page, stays where it is.
TEST(StreamCounterHugePages, LargeTablesAreMappedAlignedAndFillAsBefore) {
  const std::vector<uint64_t> values = randomValues(200000, 100000, 11);
  StreamCounter huge(0.01, 1), plain(0.01, 1);
  ASSERT_GE(huge.counterWords() * sizeof(uint64_t), size_t{2} << 20);
  const StreamCounter copy(huge);
  for (const StreamCounter* s : {static_cast<const StreamCounter*>(&huge), &copy}) {
    EXPECT_EQ(s->counters.get_deleter().mapped_bytes, s->counterWords() * sizeof(uint64_t));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->counters.get()) % (uintptr_t{2} << 20), 0u);
    EXPECT_TRUE(std::all_of(s->counters.get(), s->counters.get() + s->counterWords(),
                            [](uint64_t w) { return w == 0; }));
  }
  const uint64_t* const before = huge.counters.get();
  huge.mapTableOnHugePages();
  EXPECT_EQ(huge.counters.get(), before);
  for (uint64_t v : values) {
    huge.addHash(v);
    plain.addHash(v);
  }
  EXPECT_TRUE(sameTable(huge, plain));

  StreamCounter merged(0.01, 1);
  merged.mapTableOnHugePages();
  merged.merge(huge);
  EXPECT_TRUE(sameTable(merged, plain));
}

TEST(StreamCounterHugePages, SmallTablesComeFromTheHeap) {
  StreamCounter small(0.1, 1);
  ASSERT_LT(small.counterWords() * sizeof(uint64_t), size_t{2} << 20);
  EXPECT_EQ(small.counters.get_deleter().mapped_bytes, 0u);
  const uint64_t* const small_table = small.counters.get();
  small.mapTableOnHugePages();
  EXPECT_EQ(small.counters.get(), small_table);
  small.addHash(0x9E3779B97F4A7C15ULL);
  EXPECT_EQ(small.total, 1u);
}

// Several merges on one set of threads: each sketch ends as if merged on its
// own; a merge without parts leaves its sketch as it was.
TEST(StreamCounterMerge, MergeEachEqualsOneMergeAtATime) {
  for (size_t threads : {1, 3, 8}) {
    std::vector<StreamCounter> into, expected, parts;
    for (int s = 0; s < 3; ++s) {
      into.emplace_back(0.05, 3);
      for (uint64_t v : randomValues(5000, 4000, 100 + s)) into.back().addHash(v);
      expected.push_back(StreamCounter(0.05, 3));
      expected.back().merge(into.back());
    }
    for (int p = 0; p < 4; ++p) {
      parts.emplace_back(0.05, 3);
      for (uint64_t v : randomValues(30000, 20000, 200 + p)) parts.back().addHash(v);
    }
    std::vector<StreamCounter::Merge> merges = {
        {&into[0], {&parts[0], &parts[1], &parts[2]}}, {&into[1], {}}, {&into[2], {&parts[3]}}};
    StreamCounter::MergeEach(merges, threads);
    for (size_t s = 0; s < merges.size(); ++s) {
      for (const StreamCounter* part : merges[s].parts) expected[s].merge(*part);
      EXPECT_TRUE(sameTable(into[s], expected[s])) << "sketch " << s << ", threads " << threads;
      EXPECT_EQ(into[s].total, expected[s].total);
      for (uint64_t l = 0; l < into[s].MAX_TABLE; ++l)
        EXPECT_EQ(into[s].level_sums[l], expected[s].level_sums[l]);
    }
  }
}

TEST(StreamCounterMerge, MergeOfSplitStreamEqualsWholeStream) {
  const std::vector<uint64_t> values = randomValues(80000, 30000, 7);
  StreamCounter whole(0.05, 3), first(0.05, 3), second(0.05, 3);
  for (size_t i = 0; i < values.size(); ++i) {
    whole.addHash(values[i]);
    (i % 3 == 0 ? first : second).addHash(values[i]);
  }
  first.merge(second);
  EXPECT_TRUE(sameTable(whole, first));
}

// Where no thread may be started (a user's limit on processes reached), a
// merge runs every share on the calling thread and ends as it would on many.
// Checked in a child process that drops to user "nobody" (root ignores the
// limit) and allows itself no further thread.
TEST(StreamCounterMerge, MergeWithoutThreadsToStartEqualsMergeOnThreads) {
  StreamCounter expected(0.05, 3), part(0.05, 3);
  for (uint64_t v : randomValues(30000, 20000, 31)) part.addHash(v);
  expected.merge(part);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const struct rlimit none = {1, 1};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(2);
    StreamCounter merged(0.05, 3);
    std::vector<StreamCounter::Merge> merges = {{&merged, {&part}}};
    StreamCounter::MergeEach(merges, 8);
    _exit(sameTable(merged, expected) && merged.total == expected.total ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot lower the limit on processes here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CounterWords, CappedSumMatchesPerCounterSum) {
  std::mt19937_64 gen(9);
  for (int trial = 0; trial < 2000; ++trial) {
    const uint64_t a = gen(), b = gen();
    const uint64_t sum = CappedCounterSum(a, b);
    uint64_t expected_total = 0;
    for (int p = 0; p < 32; ++p) {
      const uint64_t ca = (a >> (2 * p)) & 3, cb = (b >> (2 * p)) & 3;
      const uint64_t expected = std::min<uint64_t>(ca + cb, 3);
      ASSERT_EQ((sum >> (2 * p)) & 3, expected);
      expected_total += expected;
    }
    ASSERT_EQ(CounterWordSum(sum), expected_total);
  }
}

}  // namespace

// Level 0 is full in the union of three tables when every counter's hits,
// spread over the tables in any way, add up to 3 or more; one counter short
// of that in all of them together leaves it not full.
TEST(StreamCounterUnion, LevelIsFullWhenEveryCounterSumsToThree) {
  const std::vector<std::vector<int>> spreads = {{3, 0, 0}, {0, 0, 3}, {1, 1, 1}, {2, 1, 0},
                                                 {0, 1, 2}, {1, 0, 2}, {2, 2, 2}};
  for (bool one_short : {false, true}) {
    std::vector<StreamCounter> tables(3, StreamCounter(0.2, 0));
    const uint64_t n = tables[0].index_mask + 1;
    for (uint64_t i = 0; i < n; ++i) {
      std::vector<int> spread = spreads[i % spreads.size()];
      if (one_short && i == n / 2) spread = {1, 0, 1};
      for (size_t t = 0; t < tables.size(); ++t)
        for (int h = 0; h < spread[t]; ++h) tables[t].addHash((i << 1) | 1);
    }
    const StreamCounter* parts[] = {&tables[0], &tables[1], &tables[2]};
    EXPECT_EQ(StreamCounter::LevelFullInUnion(parts, 3, 0), !one_short);
    EXPECT_FALSE(StreamCounter::LevelFullInUnion(parts, 3, 1));
    EXPECT_FALSE(StreamCounter::LevelFullInUnion(parts, 1, 0));
  }
}
