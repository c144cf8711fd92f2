// Tests that need a different k-mer length each. The length is process-wide
// and may be set only once, so every length runs in a child process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kmer/Kmer.h"
#include "kmer/KmerIterator.h"
#include "kmer/kmer_test_util.h"

namespace {

using kmer_test::AssertionPattern;
using kmer_test::ReverseComplement;

// Runs check in a child with the length set to k. The child prints what went
// wrong to stderr (shown by the death test on failure) and exits 1.
template <typename Check>
void ExpectInChildWithLength(unsigned k, Check check) {
  EXPECT_EXIT(
      {
        Kmer::set_k(k);
        const std::string problem = check();
        std::fputs(problem.c_str(), stderr);
        std::exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "k = " << k;
}

TEST(SetKDeathTest, RejectsLengthsOutOfRange) {
  EXPECT_DEATH(Kmer::set_k(0), AssertionPattern("set_k", "_k > 0"));
  EXPECT_DEATH(Kmer::set_k(64), AssertionPattern("set_k", "_k < MAX_K"));
  EXPECT_DEATH(Kmer::set_k(1000), AssertionPattern("set_k", "_k < MAX_K"));
}

TEST(SetKDeathTest, RejectsSecondCall) {
  EXPECT_DEATH(
      {
        Kmer::set_k(4);
        Kmer::set_k(4);
      },
      AssertionPattern("set_k", "k_bytes == 0"));
}

TEST(SetKTest, DerivesByteCountAndLastByteMask) {
  const struct {
    unsigned k, bytes, modmask;
  } cases[] = {
      {1, 1, 0x03}, {2, 1, 0x0F}, {3, 1, 0x3F},   {4, 1, 0xFF},
      {5, 2, 0x03}, {8, 2, 0xFF}, {62, 16, 0x0F}, {63, 16, 0x3F},
  };
  for (const auto& c : cases) {
    ExpectInChildWithLength(c.k, [&c] {
      std::ostringstream problem;
      if (Kmer::k != c.k) problem << "k " << Kmer::k << '\n';
      if (Kmer::k_bytes != c.bytes) problem << "k_bytes " << Kmer::k_bytes << '\n';
      if (Kmer::k_modmask != c.modmask) problem << "k_modmask " << Kmer::k_modmask << '\n';
      return problem.str();
    });
  }
}

// Deterministic texts over ACGT that are not their own reverse complements.
std::vector<std::string> SampleTexts(unsigned k) {
  std::vector<std::string> texts;
  for (unsigned seed : {1u, 7u, 12345u}) {
    std::string t;
    for (unsigned i = 0, x = seed; i < k; ++i) {
      x = x * 1103515245u + 12345u;
      t += "ACGT"[(x >> 16) & 3];
    }
    texts.push_back(t);
  }
  texts.push_back(std::string(k, 'T'));
  return texts;
}

// Collects what went wrong with one text into problem.
void CheckText(const std::string& t, std::ostringstream& problem) {
  const Kmer km(t.c_str());
  const std::string rc = ReverseComplement(t);
  const auto expect = [&](bool ok, const char* what) {
    if (!ok) problem << what << " for " << t << '\n';
  };
  const Kmer tw = km.twin();
  expect(km.toString() == t, "toString");
  expect(tw.toString() == rc, "toString of twin");
  expect(tw == Kmer(rc.c_str()), "bytes of twin");  // spare bits must be 0
  expect(tw.twin() == km, "twin of twin");
  expect(km.rep() == tw.rep(), "rep of twin");
  expect(km.rep() == Kmer(std::min(t, rc).c_str()), "rep is the smaller strand");
  expect((km < tw) == (t < rc) && (tw < km) == (rc < t), "order against twin");
  expect(!(km < km), "k-mer less than itself");
  for (char b : std::string("ACGT")) {
    const std::string fwd = t.substr(1) + b;
    const std::string bwd = b + t.substr(0, t.size() - 1);
    expect(km.forwardBase(b) == Kmer(fwd.c_str()), "forwardBase");
    expect(km.backwardBase(b) == Kmer(bwd.c_str()), "backwardBase");
  }
  for (unsigned i = Kmer::k_bytes; i < sizeof km.bytes; ++i) {
    expect(tw.bytes[i] == 0, "unused byte of twin");
  }
}

// Every k-mer of upper-case A, C, G, T only, by brute force.
std::vector<std::pair<std::string, int>> ValidKmers(const std::string& s, unsigned k) {
  std::vector<std::pair<std::string, int>> out;
  for (size_t i = 0; i + k <= s.size(); ++i) {
    const std::string w = s.substr(i, k);
    if (w.find_first_not_of("ACGT") == std::string::npos) out.emplace_back(w, static_cast<int>(i));
  }
  return out;
}

void CheckIterator(const std::string& s, std::ostringstream& problem) {
  std::vector<std::pair<std::string, int>> seen;
  for (KmerIterator it(s.c_str()), end; !(it == end) && seen.size() <= s.size(); ++it) {
    seen.emplace_back(it->first.toString(), it->second);
  }
  if (seen != ValidKmers(s, Kmer::k)) problem << "iterator over " << s << '\n';
}

TEST(KmerEveryLengthTest, MatchesTextModel) {
  for (unsigned k = 1; k < Kmer::MAX_K; ++k) {
    ExpectInChildWithLength(k, [k] {
      std::ostringstream problem;
      const std::vector<std::string> texts = SampleTexts(k);
      for (const std::string& t : texts) CheckText(t, problem);
      CheckIterator(texts[0] + "N" + texts[1] + "acgt" + texts[2] + texts[3], problem);
      return problem.str();
    });
  }
}

}  // namespace
