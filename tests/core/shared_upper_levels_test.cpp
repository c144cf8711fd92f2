// The tables that hashing threads fill for one pair raise the counters of
// their upper levels in the run's own table, all threads at once: merged,
// they must equal the table of one thread fed every value.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "sketch/StreamCounter.h"

namespace {

// The value that goes to counter `counter` of `level`.
uint64_t valueAt(uint64_t level, uint64_t counter) {
  return (counter << (level + 1)) | (uint64_t{1} << level);
}

bool sameTable(const StreamCounter& a, const StreamCounter& b) {
  return std::equal(a.counters.get(), a.counters.get() + a.counterWords(), b.counters.get()) &&
         std::equal(a.level_sums.get(), a.level_sums.get() + 32, b.level_sums.get());
}

TEST(SharedUpperLevels, ThreadTablesMergeIntoTheTableOfOneThread) {
  constexpr size_t kThreads = 4;
  StreamCounter whole(0.01, 7), owner(0.01, 7);
  std::vector<StreamCounter> copies(kThreads - 1, owner);
  std::vector<StreamCounter*> others;
  for (StreamCounter& c : copies) others.push_back(&c);
  owner.shareUpperLevels(others.data(), others.size());
  constexpr uint64_t kShared = StreamCounter::kSharedFromLevel;
  ASSERT_TRUE(copies[0].levelElsewhere(kShared));
  ASSERT_FALSE(copies[0].levelElsewhere(kShared - 1));
  ASSERT_FALSE(owner.levelElsewhere(31));

  // Random counters on every level, and every counter of the top level three
  // times over all threads: full in the union alone.
  std::mt19937_64 gen(3);
  const uint64_t per_level = whole.words_per_level * 32;
  std::vector<uint64_t> values;
  for (uint64_t level = 0; level < 31; ++level)
    for (int j = 0; j < 20000; ++j) values.push_back(valueAt(level, gen() % per_level));
  for (int round = 0; round < 3; ++round)
    for (uint64_t c = 0; c < per_level; ++c) values.push_back(valueAt(31, c));
  std::shuffle(values.begin(), values.end(), gen);
  for (uint64_t v : values) whole.addHash(v);

  // Each thread takes every kThreads-th value, in turns through both ways of
  // adding.
  StreamCounter* tables[kThreads] = {&owner};
  for (size_t t = 1; t < kThreads; ++t) tables[t] = others[t - 1];
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&values, &tables, t] {
      StreamCounter& table = *tables[t];
      const StreamCounter::Shape shape(table);
      StreamCounter::DeferredAdds adds(shape, table.counters.get(), table.level_sums.get());
      std::vector<uint64_t> places;
      for (size_t i = t; i < values.size(); i += kThreads) {
        if (i / kThreads % 2)
          adds.push(values[i]);
        else
          places.push_back(StreamCounter::placeOf(shape, values[i]));
      }
      adds.flush();
      StreamCounter::addAtPlaces(shape, table.counters.get(), table.level_sums.get(), places.data(),
                                 places.size());
    });
  for (std::thread& t : threads) t.join();

  EXPECT_TRUE(StreamCounter::LevelFullInUnion(tables, kThreads, 31));
  EXPECT_FALSE(StreamCounter::LevelFullInUnion(tables, kThreads, kShared));
  const uint64_t* const start = copies[0].counters.get();
  const uint64_t* upper = start + kShared * copies[0].words_per_level;
  EXPECT_TRUE(std::all_of(upper, start + copies[0].counterWords(), [](uint64_t w) {
    return w == 0;
  })) << "a thread's own upper levels stay untouched";

  owner.keepUpperLevels();
  owner.mergeAll(others.data(), others.size(), 2);
  EXPECT_TRUE(sameTable(owner, whole));
}

// Tables too small for a mapping of their own keep all their levels.
TEST(SharedUpperLevels, SmallTablesKeepTheirUpperLevels) {
  StreamCounter owner(0.05, 7);
  StreamCounter copy(owner);
  StreamCounter* others[] = {&copy};
  owner.shareUpperLevels(others, 1);
  EXPECT_FALSE(copy.levelElsewhere(31));
  EXPECT_EQ(StreamCounter::Shape(copy).upper, nullptr);
}

}  // namespace
