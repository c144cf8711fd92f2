/*
 * Checks the byte-level helpers for packed bases: the table that reverses four two-bit bases and
 * the routine that writes a byte as binary digits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kmer/Kmer.h"
#include "kmer/base_swap.h"

namespace {

TEST(BaseSwapTest, ReversesTheFourBasesOfAByte) {
  EXPECT_EQ(base_swap[0xE4], 0x1B);  // ACGT -> TGCA
  EXPECT_EQ(base_swap[0x01], 0x40);
  EXPECT_EQ(base_swap[0xC0], 0x03);
  for (unsigned x = 0; x < 256; ++x) EXPECT_EQ(base_swap[base_swap[x]], x);
}

TEST(Int2binTest, WritesLowEightBitsFromBitZeroWithoutTerminator) {
  char buf[10] = "xxxxxxxxx";
  int2bin(0xE4, buf, 0);  // the size is not consulted
  EXPECT_EQ(std::string(buf, 9), "00100111x");
  // 0x1E4 differs from 0xE4 only in bit 8, so the digits stay the same.
  int2bin(0x1E4, buf, 0);
  EXPECT_EQ(std::string(buf, 9), "00100111x");
}

}  // namespace
