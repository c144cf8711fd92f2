// The text of the progress bars: amounts against a known or unknown whole,
// and the time left at the pace so far.

#include <gtest/gtest.h>

#include "cli/ProgressText.h"

namespace {

TEST(ProgressText, AmountAgainstTheWholeWhereItIsKnown) {
  struct Case {
    uint64_t done, total;
    const char* text;
  } cases[] = {
      {0, 0, "0 B"},                     // a pipe, nothing read yet
      {45200000, 0, "45.2 MB"},          // a pipe
      {0, 856016, "0.0/856.0 kB (0%)"},  // the unit of the whole
      {45200000, 120000000, "45.2/120.0 MB (37%)"},
      {950000, 2500000000, "0.00/2.50 GB (0%)"},
      {130, 120, "130/120 B (100%)"},  // a file that grew is never past 100%
      {999, 1000, "1.0/1.0 kB (99%)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AmountText(c.done, c.total), c.text) << c.done << " of " << c.total;
}

TEST(ProgressText, TimeLeftAtThePaceSoFar) {
  struct Case {
    uint64_t done, total;
    double seconds;
    const char* text;
  } cases[] = {
      {0, 100, 0, "0:00 elapsed"},  // no pace yet
      {50, 0, 65, "1:05 elapsed"},  // the whole is not known
      {25, 100, 10, "0:10 elapsed, 0:30 left"},
      {100, 100, 10, "0:10 elapsed, 0:00 left"},
      {120, 100, 10, "0:10 elapsed, 0:00 left"},
      {1, 1000, 4000, "1:06:40 elapsed, 1110:00:00 left"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TimeText(c.done, c.total, c.seconds), c.text) << c.done << " of " << c.total;
}

TEST(ProgressText, CountsAndRates) {
  EXPECT_EQ(RateText(0, 0, "reads"), "0 reads at 0/s");
  EXPECT_EQ(RateText(9999, 1, "reads"), "9999 reads at 9999/s");
  EXPECT_EQ(RateText(1200000, 4.8, "reads"), "1.20M reads at 250.0K/s");
  EXPECT_EQ(RateText(3, 2, "of 40 files"), "3 of 40 files at 2/s");
  EXPECT_EQ(CountText(2500000000), "2.50G");
}

}  // namespace
