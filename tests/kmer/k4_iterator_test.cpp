// Built with the k-mer length fixed to 4.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kmer/KmerIterator.h"

namespace {

using Found = std::vector<std::pair<std::string, int>>;

// Collects each k-mer with its start offset until the iterator equals a default-constructed one,
// which serves as the end.
Found Walk(const char* s) {
  Found found;
  for (KmerIterator it(s), end; !(it == end); ++it)
    found.emplace_back((*it).first.toString(), it->second);
  return found;
}

TEST(KmerIterator4Test, RestartsAfterInvalidCharacter) {
  // The N at offset 4 rules out starts 1 to 4, so the walk resumes at 5.
  EXPECT_EQ(Walk("ACGTNACGTA"), (Found{{"ACGT", 0}, {"ACGT", 5}, {"CGTA", 6}}));
}

TEST(KmerIterator4Test, StringsWithoutValidKmerGiveEndIterator) {
  // These fail by being too short, by having no run of four valid letters between breaks, or by
  // using lower case.
  for (const char* s : {"", "ACG", "ACGNCGTNAC", "acgtacgt", "NNNNNNNN", "ACG-CGT"}) {
    EXPECT_TRUE(KmerIterator(s) == KmerIterator()) << '"' << s << '"';
  }
}

TEST(KmerIterator4Test, PostIncrementReturnsPreviousPosition) {
  KmerIterator it("ACGTA");
  KmerIterator before = it++;
  EXPECT_EQ(before->second, 0);
  EXPECT_EQ(it->second, 1);
  it++;
  EXPECT_TRUE(it == KmerIterator());
}

TEST(KmerIterator4Test, AdvancingEndIteratorStaysAtEnd) {
  KmerIterator it;
  ++it;
  EXPECT_TRUE(it == KmerIterator());
}

TEST(KmerIterator4Test, RaiseStoresKmerAndRepUntilEnd) {
  KmerIterator it("ACGTT");
  Kmer km, rep;
  // The iterator starts on ACGT, and raise advances before it stores, so the first result is CGTT
  // at offset 1. Its reverse complement AACG is smaller and becomes the rep.
  it.raise(km, rep);
  EXPECT_EQ(km.toString(), "CGTT");
  EXPECT_EQ(rep.toString(), "AACG");

  // This step reaches the end, where raise must leave both outputs as they were.
  it.raise(km, rep);
  EXPECT_TRUE(it == KmerIterator());
  EXPECT_EQ(km.toString(), "CGTT");
  EXPECT_EQ(rep.toString(), "AACG");
}

TEST(KmerIterator4Test, EqualWhenSameStringAndPosition) {
  const char* s = "ACGTACGT";
  const std::string copy = s;
  KmerIterator a(s), b(s);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == KmerIterator(copy.c_str()));  // same text, other string
  ++b;
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == KmerIterator());
  EXPECT_FALSE(KmerIterator() == a);
  EXPECT_TRUE(KmerIterator() == KmerIterator());
}

}  // namespace
