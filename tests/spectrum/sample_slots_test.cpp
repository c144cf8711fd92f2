#include <gtest/gtest.h>

#include <map>
#include <random>

#include "spectrum/SampleSlots.h"

namespace {

std::map<uint64_t, uint64_t> Contents(const SampleSlots& slots) {
  std::map<uint64_t, uint64_t> seen;
  slots.forEach([&seen](const SampleEntry& e) {
    EXPECT_TRUE(seen.emplace(e.value, e.count).second) << "value held twice: " << e.value;
  });
  return seen;
}

// Finds a value's count by adding it once more, as the sample does.
uint64_t CountThroughAdd(SampleSlots& slots, uint64_t value) {
  const uint64_t before = Contents(slots).at(value);
  EXPECT_FALSE(slots.add(value, 1));
  return before;
}

TEST(SampleSlots, NewValuesTakeSlotsAndRepeatsAddUp) {
  SampleSlots slots(16);
  EXPECT_TRUE(slots.add(5, 1));
  EXPECT_TRUE(slots.add(0, 2));  // 0 is a value like any other
  EXPECT_FALSE(slots.add(5, 3));
  EXPECT_EQ(slots.size(), 2u);
  EXPECT_EQ(Contents(slots), (std::map<uint64_t, uint64_t>{{0, 2}, {5, 4}}));
}

TEST(SampleSlots, CountsStopAtTheLargestUint32) {
  SampleSlots slots(4);
  slots.add(9, kSampleCountMax - 1);
  slots.add(9, 5);
  EXPECT_EQ(Contents(slots).at(9), kSampleCountMax);
  slots.add(10, UINT64_MAX);
  EXPECT_EQ(Contents(slots).at(10), kSampleCountMax);
}

// A nearly full small table has long runs that wrap past its end; dropping
// half of them must leave every other value where a lookup finds it.
TEST(SampleSlots, DropAboveKeepsTheRestFindable) {
  std::mt19937_64 gen(3);
  for (int round = 0; round < 200; ++round) {
    const uint64_t n = 5 + round % 40;
    SampleSlots slots(n + 1 + round % 3);
    std::map<uint64_t, uint64_t> expected;
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t v = gen();
      slots.add(v, i + 1);
      expected[v] = i + 1;
    }
    const uint64_t limit = gen();
    slots.dropAbove(limit);
    for (auto it = expected.begin(); it != expected.end();)
      it = it->first > limit ? expected.erase(it) : std::next(it);
    ASSERT_EQ(Contents(slots), expected);
    ASSERT_EQ(slots.size(), expected.size());
    for (const auto& [value, count] : expected) ASSERT_EQ(CountThroughAdd(slots, value), count);
    ASSERT_EQ(slots.size(), expected.size());
  }
}

// Values whose probes all start at one line fill the lines after it (and
// past the table's end, back at its start); the first line then counts more
// values passed on than its counter holds. Every value must stay findable
// with its count as others are dropped around it, and added again after.
TEST(SampleSlots, ValuesSharingAHomeLineStayFindableThroughDrops) {
  SampleSlots slots(400);
  const uint64_t last_line = slots.slots() / SampleLine::kSlots - 1;
  std::mt19937_64 gen(11);
  std::map<uint64_t, uint64_t> expected;
  uint64_t at_last = 0;
  while (expected.size() < 300) {
    const uint64_t v = gen();
    const uint64_t home = slots.homeOf(v);
    if (home == last_line ? at_last++ >= 8 : home != 0) continue;
    const uint64_t count = expected.size() + 1;
    expected[v] = count;
    slots.add(v, count);
  }
  ASSERT_EQ(Contents(slots), expected);
  for (const uint64_t limit : {UINT64_MAX / 4 * 3, UINT64_MAX / 2, UINT64_MAX / 8}) {
    slots.dropAbove(limit);
    for (auto it = expected.begin(); it != expected.end();)
      it = it->first > limit ? expected.erase(it) : std::next(it);
    ASSERT_EQ(Contents(slots), expected);
    for (auto& [value, count] : expected) ASSERT_EQ(CountThroughAdd(slots, value), count++);
    ASSERT_EQ(slots.size(), expected.size());
  }
  slots.dropAbove(0);
  EXPECT_EQ(slots.size(), 0u);
  for (const auto& [value, count] : expected) EXPECT_TRUE(slots.add(value, count));
  EXPECT_EQ(Contents(slots), expected);
}

// Nearly full small tables, dropped again and again to lower thresholds and
// filled up in between: values that went on past full lines are dropped and
// kept side by side in the same lines, and those kept are placed again while
// others are taken off the lines they passed. Every step must leave exactly
// the values a map holds, each findable with its count.
TEST(SampleSlots, RepeatedDropsAndRefillsOfFullTablesKeepEveryValueFindable) {
  std::mt19937_64 gen(5);
  for (int round = 0; round < 300; ++round) {
    SampleSlots slots(40 + round % 25);
    const uint64_t room = slots.slots() - 1;
    std::map<uint64_t, uint64_t> expected;
    uint64_t limit = UINT64_MAX;
    for (int step = 0; step < 6; ++step) {
      while (expected.size() < room) {
        const uint64_t v = gen() & limit;
        if (expected.count(v)) continue;
        expected[v] = 1 + v % 7;
        slots.add(v, expected[v]);
      }
      limit >>= 1;
      slots.dropAbove(limit);
      for (auto it = expected.begin(); it != expected.end();)
        it = it->first > limit ? expected.erase(it) : std::next(it);
      ASSERT_EQ(Contents(slots), expected) << "round " << round << " step " << step;
      for (auto& [value, count] : expected) ASSERT_EQ(CountThroughAdd(slots, value), count++);
    }
  }
}

}  // namespace
