#include "kmer/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Murmur128Case {
  std::string key;
  uint64_t h1, h2;
};

// Seed 0. The empty key has no block at all, abc a single tail block, and the
// seventeen bytes one whole block followed by a one-byte tail.
const Murmur128Case kMurmur128Cases[] = {
    {"", 0x94031E01D8B84F36ULL, 0x07BB2FFD0801FEB5ULL},
    {"abc", 0x1FAEF6E7DB00E69EULL, 0xB213A7481C3D95F6ULL},
    {"abcdefghijklmnopq", 0x7A0FDE8097F94759ULL, 0x5DBA046A70251DB1ULL},
};

TEST(MurmurHash3x64Test, KnownVectorsWithSeedZero) {
  for (const auto& c : kMurmur128Cases) {
    uint64_t out[2] = {0, 0};
    MurmurHash3_x64_128(c.key.data(), static_cast<int>(c.key.size()), 0, out);
    EXPECT_EQ(out[0], c.h1) << '"' << c.key << '"';
    EXPECT_EQ(out[1], c.h2) << '"' << c.key << '"';
  }
}

TEST(MurmurHash3x64Test, ReadsUnalignedKeys) {
  const std::string key = "abcdefghijklmnopq";
  std::vector<char> buf(key.size() + 1);
  std::memcpy(buf.data() + 1, key.data(), key.size());
  uint64_t out[2];
  MurmurHash3_x64_128(buf.data() + 1, static_cast<int>(key.size()), 0, out);
  EXPECT_EQ(out[0], 0x7A0FDE8097F94759ULL);
  EXPECT_EQ(out[1], 0x5DBA046A70251DB1ULL);
}

// The narrow variants must write only their own bytes.
TEST(MurmurHash3x64Test, NarrowVariantsWriteOnlyTheirWidth) {
  unsigned char out64[16];
  std::memset(out64, 0xAA, sizeof out64);
  MurmurHash3_x64_64("abc", 3, 0, out64);
  uint64_t h64;
  std::memcpy(&h64, out64, sizeof h64);
  EXPECT_EQ(h64, 0x1FAEF6E7DB00E69EULL);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(out64[i], 0xAA) << "byte " << i;

  unsigned char out32[8];
  std::memset(out32, 0xAA, sizeof out32);
  MurmurHash3_x64_32("abc", 3, 0, out32);
  uint32_t h32;
  std::memcpy(&h32, out32, sizeof h32);
  EXPECT_EQ(h32, 0xDB00E69EU);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(out32[i], 0xAA) << "byte " << i;
}

TEST(SuperFastHashTest, NothingToHashGivesZero) {
  EXPECT_EQ(SuperFastHash("abcd", 0), 0u);
  EXPECT_EQ(SuperFastHash("abcd", -1), 0u);
  EXPECT_EQ(SuperFastHash(nullptr, 4), 0u);
}

struct SuperFastCase {
  std::string data;
  uint32_t hash;
};

// Values from a separate transcription of the published algorithm. They cover
// every tail length, and tail bytes with the high bit set, which are mixed in
// as signed values.
const SuperFastCase kSuperFastCases[] = {
    {"a", 0x115EA782U},
    {"ab", 0x516B8B44U},
    {"abc", 0xD2BE198AU},
    {"abcd", 0xDAD8B8DBU},
    {"abcdefg", 0xF071C3EDU},
    {"\x80", 0xF30533C4U},
    {"\xFF\xFE\xFD", 0x547A507EU},
};

TEST(SuperFastHashTest, KnownValues) {
  for (const auto& c : kSuperFastCases) {
    EXPECT_EQ(SuperFastHash(c.data.data(), static_cast<int>(c.data.size())), c.hash)
        << "length " << c.data.size();
  }
}

}  // namespace
