#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "spectrum/SampleSlots.h"
#include "spectrum/SpectrumSample.h"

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

// Values that share one home line of a segmented table, found by drawing.
std::vector<uint64_t> ValuesAtHome(const SampleSlots& slots, uint64_t home, size_t n,
                                   std::mt19937_64& gen) {
  std::vector<uint64_t> values;
  while (values.size() < n) {
    const uint64_t v = gen();
    if (slots.homeOf(v) == home) values.push_back(v);
  }
  return values;
}

// The run's way in: values seen once each, in batches of one segment.
void AddOnceEach(SampleSlots& slots, const std::vector<uint64_t>& stream, uint64_t* new_at_level) {
  constexpr size_t kBatch = 64;
  for (size_t from = 0; from < stream.size(); from += kBatch) {
    const size_t n = std::min(kBatch, stream.size() - from);
    std::vector<uint64_t> homes(n);
    for (size_t i = 0; i < n; ++i) homes[i] = slots.homeOf(stream[from + i]);
    slots.addOnceEachInSegment(slots.segmentOf(stream[from]), &stream[from], homes.data(), n, n,
                               UINT64_MAX, new_at_level);
  }
}

// A line holds seven values while their counts fit a byte; a count past that
// makes it hold five with larger counts, the others going on to the next
// lines, and a drop of the large counts lets it hold seven again. Lines at a
// segment's start, middle and end (where the next line is the segment's
// first), filled through single values and through the run's batches: every
// value stays findable with its exact count throughout.
TEST(SampleSlots, CountsPastAByteKeepEveryValueOfTheirLine) {
  SampleSlots slots(SampleSlots::kSegmentedFrom);
  const uint64_t lines = slots.slots() / SampleLine::kWideSlots;
  const uint64_t segment_lines = lines / slots.segments();
  std::mt19937_64 gen(21);
  for (const uint64_t home : {segment_lines * 3, segment_lines * 3 + 7, segment_lines * 4 - 1}) {
    for (const size_t sharing : {7, 9}) {
      for (const bool batches : {false, true}) {
        SCOPED_TRACE(testing::Message() << "home " << home << ", " << sharing << " values"
                                        << (batches ? ", batches" : ", adds"));
        const std::vector<uint64_t> values = ValuesAtHome(slots, home, sharing, gen);
        const unsigned segment = slots.segmentOf(values[0]);
        // Counts on both sides of a byte's and of 16 bits' largest.
        const std::vector<uint64_t> counts = {1, 255, 256, 3, 70000, 2, 254, 600, 9};
        std::vector<uint64_t> stream;
        std::map<uint64_t, uint64_t> expected;
        for (size_t i = 0; i < values.size(); ++i) {
          stream.insert(stream.end(), counts[i], values[i]);
          expected[values[i]] = counts[i];
        }
        std::shuffle(stream.begin(), stream.end(), gen);
        uint64_t new_at_level[SpectrumSample::kMaxHalvings + 1] = {};
        if (batches) {
          AddOnceEach(slots, stream, new_at_level);
          slots.recount();
        } else {
          for (uint64_t v : stream) slots.add(v, 1);
        }
        ASSERT_EQ(Contents(slots), expected);
        ASSERT_EQ(slots.segmentSize(segment), values.size());
        if (batches) {
          uint64_t tallied = 0;
          for (uint64_t t : new_at_level) tallied += t;
          EXPECT_EQ(tallied, values.size());
        }
        // The large counts dropped, then the line filled again.
        uint64_t limit = UINT64_MAX;
        for (size_t i = 0; i < values.size(); ++i)
          if (counts[i] > 255) limit = std::min(limit, values[i] - 1);
        slots.dropAbove(limit);
        for (auto it = expected.begin(); it != expected.end();)
          it = it->first > limit ? expected.erase(it) : std::next(it);
        ASSERT_EQ(Contents(slots), expected);
        for (uint64_t v : ValuesAtHome(slots, home, 8, gen)) {
          if (v > limit) continue;
          expected[v] += 2;
          slots.add(v, 2);
        }
        ASSERT_EQ(Contents(slots), expected);
        for (auto& [value, count] : expected) ASSERT_EQ(CountThroughAdd(slots, value), count++);
        slots.dropAbove(0);
        ASSERT_EQ(slots.size(), 0u);
      }
    }
  }
}

}  // namespace
