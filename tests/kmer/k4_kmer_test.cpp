// Built with the k-mer length fixed to 4.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kmer/Kmer.h"
#include "kmer/kmer_test_util.h"

namespace {

using kmer_test::AssertionPattern;

TEST(Kmer4Test, PacksFirstBaseIntoLowBits) {
  const Kmer km("ACGT");
  // Bases take two bits each, A 0, C 1, G 2, T 3, so ACGT is 0 + 1*4 + 2*16 + 3*64 = 228 = 0xE4.
  EXPECT_EQ(km.bytes[0], 0xE4);
  for (size_t i = 1; i < sizeof km.bytes; ++i) EXPECT_EQ(km.bytes[i], 0) << "byte " << i;
  EXPECT_EQ(km.hash(), 0xAE302119055C00CAULL);
}

// Letters are not validated: in aCgT the lower-case a and g both pack as A, giving ACAT. Text past
// the fourth letter is ignored.
TEST(Kmer4Test, ReadsAnythingButUpperCaseCGTAsA) {
  const struct {
    const char* text;
    const char* read;
  } cases[] = {
      {"acgt", "AAAA"},
      {"NNNN", "AAAA"},
      {"aCgT", "ACAT"},
      {"ACGTTTTT", "ACGT"},
  };
  for (const auto& c : cases) {
    Kmer km;
    km.set_kmer(c.text);
    EXPECT_EQ(km.toString(), c.read) << c.text;
    EXPECT_TRUE(km == Kmer(c.read)) << c.text;
  }
}

TEST(Kmer4Test, ToStringWritesKLettersAndNul) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  Kmer("GATC").toString(buf);
  // The explicit length 6 keeps the NUL and the x after it in the comparison; the x shows that
  // nothing is written past the terminator.
  EXPECT_EQ(std::string(buf, 6), std::string("GATC\0x", 6));
}

TEST(Kmer4Test, LinksExtendAtEitherEnd) {
  const Kmer km("ACGT");
  // Links 0 to 3 drop the first base and append A, C, G or T; links 4 to 7 drop the last base and
  // prepend one.
  const char* const expected[8] = {"CGTA", "CGTC", "CGTG", "CGTT", "AACG", "CACG", "GACG", "TACG"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(km.getLink(i).toString(), expected[i]) << i;
  EXPECT_TRUE(km.getLink(5) == km.backwardBase('C'));
}

TEST(Kmer4Test, OtherBasesExtendWithA) {
  const Kmer km("ACGT");
  EXPECT_EQ(km.forwardBase('N').toString(), "CGTA");
  EXPECT_EQ(km.forwardBase('g').toString(), "CGTA");
  EXPECT_EQ(km.backwardBase('N').toString(), "AACG");
}

// The first base decides even though it sits in the lowest bits.
TEST(Kmer4Test, OrdersByFirstDifferingBase) {
  // Comparing packed bytes as numbers would fail here: GTTT packs to 0xFE and TAAA to 0x03, yet
  // GTTT must come first.
  const struct {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"AAAA", "AAAC", true}, {"AAAC", "AAAA", false}, {"CAAA", "AAAT", false},
      {"AAAT", "CAAA", true}, {"GTTT", "TAAA", true},  {"ACGT", "ACGT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Kmer(c.a) < Kmer(c.b), c.less) << c.a << " < " << c.b;
}

TEST(Kmer4Test, DeletedMarkerDiffersFromEveryText) {
  Kmer km("TTTT");
  km.set_deleted();
  // TTTT also fills byte 0 with 0xFF but leaves the later bytes 0, so equality has to look beyond
  // the one byte in use to tell the two apart.
  for (size_t i = 0; i < sizeof km.bytes; ++i) EXPECT_EQ(km.bytes[i], 0xFF) << "byte " << i;
  EXPECT_FALSE(km == Kmer("TTTT"));
}

TEST(Kmer4Test, ShiftByLessThanOneDoesNothing) {
  Kmer km("ACGT");
  km.shiftForward(0);
  km.shiftBackward(-3);
  EXPECT_TRUE(km == Kmer("ACGT"));
}

TEST(Kmer4DeathTest, AssertionFailures) {
  Kmer km;
  EXPECT_DEATH(km.set_kmer("ACG"), AssertionPattern("set_kmer", "*s != '\\0'"));
  EXPECT_DEATH(Kmer(""), AssertionPattern("set_kmer", "*s != '\\0'"));
  EXPECT_DEATH(km.getLink(8), AssertionPattern("getLink", "index >= 0 && index < 8"));
  EXPECT_DEATH(km.shiftForward(8), AssertionPattern("shiftForward", "0"));
  EXPECT_DEATH(km.shiftBackward(8), AssertionPattern("shiftBackward", "0"));
  // The length was already fixed before the tests ran, so even a length within range is refused.
  EXPECT_DEATH(Kmer::set_k(5), AssertionPattern("set_k", "k_bytes == 0"));
}

}  // namespace
