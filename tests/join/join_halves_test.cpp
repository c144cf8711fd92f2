/*
 * Sketches the reads of a gzipped FASTQ file in two halves and in one pass, joins the half files
 * with the tool, and compares the result byte for byte with the single pass. ReadAll loads the
 * reads and Feed hands a range of them to each hasher. The three hasher vectors come from the same
 * settings, so one index stands for the same Q and k in all of them.
 */
#include <htslib/kseq.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "JoinTestUtil.h"
#include "hash/HashSettings.h"
#include "hash/ReadQualityHasher.h"

KSEQ_INIT(gzFile, gzread)

// Readable parameter values in the test listing.
static void PrintTo(HashKind kind, std::ostream* os) {
  *os << (kind == HashKind::Min ? "min" : "xor");
}

namespace join_test {
namespace {

struct Read {
  std::string seq, qual;
};

std::vector<Read> ReadAll(const std::string& path) {
  std::vector<Read> reads;
  gzFile file = gzopen(path.c_str(), "rb");
  // A file that cannot be opened gives no reads, which the count check in the test then reports.
  if (!file) return reads;
  kseq_t* record = kseq_init(file);
  // Zero is a valid length, so an empty read does not stop the loop; end of file and read errors
  // are both negative.
  while (kseq_read(record) >= 0) {
    // kseq reuses its buffers for the next record, so the text is copied out here.
    reads.push_back(
        {std::string(record->seq.s, record->seq.l), std::string(record->qual.s, record->qual.l)});
  }
  kseq_destroy(record);
  gzclose(file);
  return reads;
}

void Feed(std::vector<ReadQualityHasher>& hashers, const std::vector<Read>& reads, size_t from,
          size_t to) {
  for (size_t i = from; i < to; ++i) {
    for (ReadQualityHasher& h : hashers) {
      h.processRead(reads[i].seq.data(), reads[i].seq.size(), reads[i].qual.data());
    }
  }
}

class JoinHalves : public JoinToolTest, public ::testing::WithParamInterface<HashKind> {};

// A data set split over two runs with the same seed and table size, merged,
// must give exactly the sketch of one run over all of it.
TEST_P(JoinHalves, MergedHalvesEqualOneRunOverEverything) {
  const std::vector<Read> reads = ReadAll(CORVANE_SHARED_DATA "/sample.fq.gz");
  ASSERT_EQ(reads.size(), 20000u);
  HashSettings options;
  options.q = {0, 20};
  options.k = {21, 31};
  options.seed = 1234;
  options.hash_kind = GetParam();
  std::vector<ReadQualityHasher> first = makeHashers(options);
  std::vector<ReadQualityHasher> second = makeHashers(options);
  std::vector<ReadQualityHasher> whole = makeHashers(options);
  const size_t half = reads.size() / 2;
  Feed(first, reads, 0, half);
  Feed(second, reads, half, reads.size());
  Feed(whole, reads, 0, reads.size());

  for (size_t pair = 0; pair < whole.size(); ++pair) {
    const std::string suffix =
        "_Q_" + std::to_string(whole[pair].q_cutoff) + "_k_" + std::to_string(whole[pair].k);
    write(first[pair].counter, "run1" + suffix);
    write(second[pair].counter, "run2" + suffix);
    write(whole[pair].counter, "whole" + suffix);
    // If the second half changed nothing, a tool that merely copied run1 would pass.
    ASSERT_NE(bytes("run1" + suffix), bytes("whole" + suffix)) << "the halves must differ";

    const ToolResult r =
        run({"--verbose", "-o", "merged" + suffix, "run1" + suffix, "run2" + suffix});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, whole[pair].counter.report(false)) << suffix;
    // Comparing inside EXPECT_TRUE keeps the binary file contents out of the failure message.
    EXPECT_TRUE(bytes("merged" + suffix) == bytes("whole" + suffix)) << suffix;
  }
}

INSTANTIATE_TEST_SUITE_P(BothHashKinds, JoinHalves, ::testing::Values(HashKind::Xor, HashKind::Min),
                         [](const ::testing::TestParamInfo<HashKind>& info) {
                           return std::string(info.param == HashKind::Min ? "Min" : "Xor");
                         });

}  // namespace
}  // namespace join_test
