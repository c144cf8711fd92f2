// Built with the k-mer length fixed to 5, so that a k-mer spans two bytes and
// the last one has spare bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kmer/Kmer.h"

namespace {

TEST(Kmer5Test, TwinAndRepOfWorkedExample) {
  const Kmer km("ACGTA");
  EXPECT_EQ(km.bytes[0], 0xE4);
  EXPECT_EQ(km.bytes[1], 0x00);

  const Kmer tw = km.twin();
  EXPECT_EQ(tw.toString(), "TACGT");
  EXPECT_EQ(tw.bytes[0], 0x93);
  EXPECT_EQ(tw.bytes[1], 0x03);

  EXPECT_EQ(km.rep().toString(), "ACGTA");
  EXPECT_EQ(tw.rep().toString(), "ACGTA");
}

TEST(Kmer5Test, OrdersAcrossBytes) {
  const struct {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"ACGTA", "ACGTC", true},
      {"ACGTT", "ACGTA", false},
      {"ACGAT", "ACGTA", true},
      {"TAAAA", "ATTTT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Kmer(c.a) < Kmer(c.b), c.less) << c.a << " < " << c.b;
}

TEST(Kmer5Test, ShiftsCarryAcrossBytesAndDropAtEnds) {
  const struct {
    uint8_t in0, in1;
    bool forward;
    int n;
    uint8_t out0, out1;
  } cases[] = {
      {0xE4, 0x00, true, 2, 0x90, 0x03},  {0xE4, 0x00, true, 7, 0x00, 0x72},
      {0xFF, 0x03, true, 7, 0x80, 0xFF},  // bit 9 is shifted out of the top
      {0xE4, 0x03, false, 3, 0x7C, 0x00}, {0xE5, 0x00, false, 1, 0x72, 0x00},
  };
  for (const auto& c : cases) {
    Kmer km;
    km.bytes[0] = c.in0;
    km.bytes[1] = c.in1;
    km.bytes[2] = 0x5A;  // beyond the bytes in use: left alone
    if (c.forward) {
      km.shiftForward(c.n);
    } else {
      km.shiftBackward(c.n);
    }
    EXPECT_EQ(km.bytes[0], c.out0) << (c.forward ? "forward " : "backward ") << c.n;
    EXPECT_EQ(km.bytes[1], c.out1) << (c.forward ? "forward " : "backward ") << c.n;
    EXPECT_EQ(km.bytes[2], 0x5A);
  }
}

TEST(Kmer5Test, PrintBinaryShowsBytesInUseFromBitZero) {
  ::testing::internal::CaptureStdout();
  Kmer("ACGTC").printBinary();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "binary:0010011110000000\n");
}

}  // namespace
