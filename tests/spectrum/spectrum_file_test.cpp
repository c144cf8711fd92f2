/*
 * Pins the byte layout of a saved sample and the checks made when one is loaded. The fixture keeps
 * a sample together with its encoded bytes; tests patch fields in a copy of those bytes, write the
 * result to disk and compare the loader's message. Round trips and merges compare whole encodings,
 * so a loaded sample must carry all the state that the saved one wrote. The seed test at the end
 * puts stored files through the same load and encode path.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "SpectrumStreams.h"
#include "TempDir.h"
#include "spectrum/SpectrumFile.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

template <typename T>
T At(const std::string& bytes, size_t offset) {
  // Copied out rather than read through a cast pointer, since fields may be unaligned: the second
  // entry's 8-byte value starts at offset 76.
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

// Takes the bytes by value, so the fixture's own stay as they were and calls can be nested to
// patch several fields. The length never changes. Callers name T outright because it sets how many
// bytes are written: a plain 1 would be deduced as an int and fill only half of an 8-byte field.
template <typename T>
std::string With(std::string bytes, size_t offset, T value) {
  return bytes.replace(offset, sizeof(T), reinterpret_cast<const char*>(&value), sizeof(T));
}

class SpectrumFileTest : public ::testing::Test {
 protected:
  TempDir dir;

  // A sample that halved a few times, and its file's bytes.
  SpectrumSample sample = SampleOf(KmerLikeStream(3000, 4), 100);
  // Members are initialised in the order they are declared, so `sample` must stay above this line.
  std::string bytes = EncodeSpectrumSample(sample);

  // Loads `content` from a file; the error when refused, else "loaded".
  std::string LoadError(const std::string& content) {
    const std::string path = dir.path("hostile");
    Spit(path, content);
    std::string error;
    const std::optional<SpectrumSample> loaded = LoadSpectrumSample(path, error);
    if (loaded) return "loaded";
    // rfind from position 0 matches only at the start, so this demands the prefix and the path in
    // front of the reason.
    EXPECT_EQ(error.rfind("cannot load spectrum file " + path + ": ", 0), 0u) << error;
    // Cuts after the first ": ", which is the end of the prefix as long as the temporary path
    // holds no ": " itself.
    return error.substr(error.find(": ") + 2);
  }
};

TEST_F(SpectrumFileTest, HeaderLayout) {
  ASSERT_GT(sample.halvings(), 0u);
  // A header of 64 bytes, then 12 for each entry: 8 of value and 4 of count, with no padding. The
  // second entry therefore starts at 76.
  ASSERT_EQ(bytes.size(), 64 + 12 * sample.size());
  EXPECT_EQ(bytes.substr(0, 8), "CRVKHIST");
  EXPECT_EQ(At<uint32_t>(bytes, 8), 1u);
  EXPECT_EQ(At<uint32_t>(bytes, 12), 1u);
  EXPECT_EQ(At<int32_t>(bytes, 16), 11);
  EXPECT_EQ(At<uint32_t>(bytes, 20), sample.halvings());
  EXPECT_EQ(At<uint64_t>(bytes, 24), 20u);
  EXPECT_EQ(At<uint64_t>(bytes, 32), 31u);
  EXPECT_EQ(At<uint64_t>(bytes, 40), 100u);
  EXPECT_EQ(At<uint64_t>(bytes, 48), sample.total());
  EXPECT_EQ(At<uint64_t>(bytes, 56), sample.size());
  const std::vector<SampleEntry> entries = sample.sortedEntries();
  EXPECT_EQ(At<uint64_t>(bytes, 64), entries[0].value);
  EXPECT_EQ(At<uint32_t>(bytes, 72), entries[0].count);
  EXPECT_EQ(At<uint64_t>(bytes, 76), entries[1].value);
}

TEST_F(SpectrumFileTest, SavedAndLoadedAgainByteForByte) {
  const std::string path = dir.path("sample.khist");
  std::string error;
  ASSERT_TRUE(SaveSpectrumSample(sample, path, error)) << error;
  EXPECT_EQ(Slurp(path), bytes);
  std::optional<SpectrumSample> loaded = LoadSpectrumSample(path, error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(EncodeSpectrumSample(*loaded), bytes);
  EXPECT_EQ(loaded->identity(), sample.identity());
  EXPECT_EQ(loaded->limit(), sample.limit());
  // A loaded sample goes on as the one saved would.
  SpectrumSample more = SampleOf(KmerLikeStream(300, 9), 100);
  // `more` has the same capacity of 100, without which a merge is refused. Both samples take it
  // in, so a difference in threshold, counts or total would show in the bytes.
  ASSERT_TRUE(loaded->merge(more, error));
  ASSERT_TRUE(sample.merge(more, error));
  EXPECT_EQ(EncodeSpectrumSample(*loaded), EncodeSpectrumSample(sample));
}

TEST_F(SpectrumFileTest, EmptySampleIsItsHeader) {
  const SpectrumSample empty(TestIdentity(), 5);
  const std::string path = dir.path("empty");
  std::string error;
  ASSERT_TRUE(SaveSpectrumSample(empty, path, error));
  EXPECT_EQ(Slurp(path).size(), 64u);
  std::optional<SpectrumSample> loaded = LoadSpectrumSample(path, error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(loaded->size(), 0u);
  EXPECT_EQ(loaded->capacity(), 5u);
}

TEST_F(SpectrumFileTest, UnwritablePathIsReported) {
  std::string error;
  EXPECT_FALSE(SaveSpectrumSample(sample, dir.path("no/such/folder"), error));
  EXPECT_EQ(error, "could not write to file " + dir.path("no/such/folder"));
}

TEST_F(SpectrumFileTest, RefusesWhatIsNotAFile) {
  std::string error;
  EXPECT_FALSE(LoadSpectrumSample(dir.root(), error));
  EXPECT_EQ(error, "cannot load spectrum file " + dir.root() + ": not a readable file");
  EXPECT_FALSE(LoadSpectrumSample(dir.path("missing"), error));
}

// "CRVK" is the start of the magic, so it counts as a cut header, while empty or foreign text is
// not a spectrum file at all. The patched headers keep everything else valid, so each reaches the
// check it is meant for.
TEST_F(SpectrumFileTest, RefusesOtherFilesAndCutHeaders) {
  EXPECT_EQ(LoadError(""), "not a spectrum file");
  EXPECT_EQ(LoadError("1 3\n2 1\n"), "not a spectrum file");
  EXPECT_EQ(LoadError("CRVK"), "the file ends inside its header");
  EXPECT_EQ(LoadError(bytes.substr(0, 63)), "the file ends inside its header");
  EXPECT_EQ(LoadError(With<uint32_t>(bytes, 8, 2)), "unknown format version 2");
  EXPECT_EQ(LoadError(With<uint32_t>(bytes, 12, 7)), "unknown hash kind 7");
  EXPECT_EQ(LoadError(With<uint32_t>(bytes, 20, 65)), "65 halvings of the threshold, more than 64");
}

TEST_F(SpectrumFileTest, RefusesSizesOutOfRange) {
  EXPECT_EQ(LoadError(With<uint64_t>(bytes, 40, 1)).find("a capacity of 1 values"), 0u);
  EXPECT_EQ(LoadError(With<uint64_t>(bytes, 40, UINT64_MAX)).find("a capacity of"), 0u);
  // A sample always holds fewer values than its capacity, so a capacity equal to the number of
  // entries is already too small.
  EXPECT_EQ(LoadError(With<uint64_t>(bytes, 40, sample.size())),
            std::to_string(sample.size()) + " entries for a capacity of " +
                std::to_string(sample.size()) + " values");
  // The largest claim that passes the capacity checks: one entry fewer than the greatest capacity.
  // The file's real length must then give it away.
  const std::string huge = With<uint64_t>(With<uint64_t>(bytes, 40, SpectrumMaxCapacity()), 56,
                                          SpectrumMaxCapacity() - 1);
  EXPECT_EQ(LoadError(huge).find("expected "), 0u);
  // The length must match exactly; one byte short and one byte over are both refused.
  EXPECT_EQ(LoadError(bytes.substr(0, bytes.size() - 1)).find("expected "), 0u);
  EXPECT_EQ(LoadError(bytes + "x").find("expected "), 0u);
}

TEST_F(SpectrumFileTest, RefusesEntriesOutOfOrderRepeatedAboveOrEmpty) {
  // The first two values are swapped below, then the first is written over the second. Both break
  // the strictly rising order, and both are reported at entry 1, the later of the two.
  const uint64_t first = At<uint64_t>(bytes, 64), second = At<uint64_t>(bytes, 76);
  EXPECT_EQ(LoadError(With<uint64_t>(With<uint64_t>(bytes, 64, second), 76, first)),
            "entry 1 is out of order or repeated");
  EXPECT_EQ(LoadError(With<uint64_t>(bytes, 76, first)), "entry 1 is out of order or repeated");
  // The last entry starts 12 bytes before the end. UINT64_MAX there keeps the order rising, so
  // only the threshold, lowered by the fixture's halvings, can refuse it.
  EXPECT_EQ(LoadError(With<uint64_t>(bytes, bytes.size() - 12, UINT64_MAX)),
            "entry " + std::to_string(sample.size() - 1) + " lies above the sample's threshold");
  EXPECT_EQ(LoadError(With<uint32_t>(bytes, 72, 0)), "entry 0 has a count of 0");
  // The entries are many and each counts at least 1, so a total of 1 cannot cover them.
  EXPECT_EQ(LoadError(With<uint64_t>(bytes, 48, 1)).find("a total of 1 values"), 0u);
}

TEST_F(SpectrumFileTest, LargestCapacityLoadsOrIsRefusedForMemory) {
  // A table of 1 TiB: either the system lends the address space (pages come
  // only where values land) or the file is refused; nothing is touched.
  const std::string empty_huge = With<uint64_t>(
      With<uint64_t>(With<uint64_t>(bytes, 40, SpectrumMaxCapacity()), 56, 0), 48, 0);
  // The header now claims 0 entries, so the entry bytes have to go too, or the length would be
  // wrong.
  const std::string outcome = LoadError(empty_huge.substr(0, 64));
  EXPECT_TRUE(outcome == "loaded" || outcome.rfind("out of memory for ", 0) == 0) << outcome;
}

TEST_F(SpectrumFileTest, MergedShardFilesEqualTheOneRunFile) {
  const std::vector<uint64_t> stream = KmerLikeStream(3000, 12);
  const std::vector<uint64_t> half1(stream.begin(), stream.begin() + stream.size() / 2);
  const std::vector<uint64_t> half2(stream.begin() + stream.size() / 2, stream.end());
  std::string error;
  ASSERT_TRUE(SaveSpectrumSample(SampleOf(half1, 50), dir.path("a"), error));
  ASSERT_TRUE(SaveSpectrumSample(SampleOf(half2, 50), dir.path("b"), error));
  std::optional<SpectrumSample> a = LoadSpectrumSample(dir.path("a"), error);
  std::optional<SpectrumSample> b = LoadSpectrumSample(dir.path("b"), error);
  ASSERT_TRUE(a && b) << error;
  // The second half takes in the first, the reverse of stream order, and the result must still
  // equal one run over the whole stream.
  ASSERT_TRUE(b->merge(*a, error));
  ASSERT_TRUE(SaveSpectrumSample(*b, dir.path("ab"), error));
  EXPECT_EQ(Slurp(dir.path("ab")), EncodeSpectrumSample(SampleOf(stream, 50)));
}

}  // namespace

namespace {

// The fuzzer starts from these; each must be a sample's file, so that the
// fuzzer begins beyond the loader's checks.
TEST(SpectrumFuzzSeeds, EveryOneLoadsAndIsWrittenBackAsItWas) {
  const std::string folder = std::string(CORVANE_SOURCE_DIR) + "/fuzz/corpus/spectrum";
  const std::vector<std::string> names = EntriesOf(folder);
  // Without this, an empty folder would let the loop pass with nothing checked.
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    std::string error;
    const std::optional<SpectrumSample> sample = LoadSpectrumSample(folder + "/" + name, error);
    ASSERT_TRUE(sample) << error;
    EXPECT_EQ(EncodeSpectrumSample(*sample), Slurp(folder + "/" + name)) << name;
  }
}

}  // namespace
