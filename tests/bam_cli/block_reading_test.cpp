// BAM files read on several threads, where the hashing threads decompress the
// blocks themselves and find the records in turn, and htslib reads on from
// anything out of the ordinary: whatever lies in the blocks, the results, the
// messages and the exit status are those of the run on one thread, where
// htslib reads every record.

#include <htslib/bgzf.h>

#include <cstring>
#include <string>
#include <vector>

#include "BamCliUtil.h"

namespace bam_cli {
namespace {

// 20,000 records after a header of 14 blocks, in about 100 blocks: several
// batches of blocks.
const std::string kSample = SharedData("sample.bam");
constexpr size_t kSampleRecords = 20000;

// ------------------------------------------------ BGZF and BAM, byte by byte

struct Block {
  size_t offset, size;
};

// The BGZF blocks of a file's bytes, from the block size in each header.
std::vector<Block> BlocksOf(const std::string& bytes) {
  std::vector<Block> blocks;
  for (size_t at = 0; at + 18 <= bytes.size();) {
    const size_t size =
        (static_cast<uint8_t>(bytes[at + 16]) | static_cast<uint8_t>(bytes[at + 17]) << 8) + 1;
    blocks.push_back({at, size});
    at += size;
  }
  return blocks;
}

// What a BGZF file holds, decompressed.
std::string Decompressed(const std::string& path) {
  BGZF* in = bgzf_open(path.c_str(), "r");
  EXPECT_NE(in, nullptr) << path;
  std::string data;
  if (!in) return data;
  char buffer[1 << 16];
  ssize_t n;
  while ((n = bgzf_read(in, buffer, sizeof buffer)) > 0) data.append(buffer, n);
  EXPECT_EQ(n, 0) << path;
  bgzf_close(in);
  return data;
}

// `data` written as BGZF blocks, with the end-of-file marker.
void WriteCompressed(const std::string& path, const std::string& data) {
  BGZF* out = bgzf_open(path.c_str(), "w");
  ASSERT_NE(out, nullptr) << path;
  ASSERT_EQ(bgzf_write(out, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(bgzf_close(out), 0);
}

uint32_t Load32(const std::string& data, size_t at) {
  uint32_t value;
  std::memcpy(&value, data.data() + at, 4);
  return value;
}

// Where every record of decompressed BAM data starts.
std::vector<size_t> RecordStarts(const std::string& data) {
  size_t at = 8 + Load32(data, 4);  // magic, header text
  const uint32_t references = Load32(data, at);
  at += 4;
  for (uint32_t i = 0; i < references; ++i) at += 4 + Load32(data, at) + 4;
  std::vector<size_t> starts;
  while (at < data.size()) {
    starts.push_back(at);
    at += 4 + Load32(data, at);
  }
  return starts;
}

// ------------------------------------------------ the cases

struct BlockCase {
  const char* name;
  void (*make)(const std::string& path);
  int status;
  const char* error;  // the error line after the file name; "" when none
  // The results are those of sample.bam as it is.
  bool as_sample;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.name;
}

// A copy of sample.bam with `change` made to the bytes of its blocks.
template <typename Change>
void ChangedSample(const std::string& path, Change change) {
  std::string bytes = ReadFile(kSample);
  const std::vector<Block> blocks = BlocksOf(bytes);
  ASSERT_GT(blocks.size(), 60u);
  change(bytes, blocks);
  WriteFile(path, bytes);
}

// sample.bam with `change` made to its decompressed data.
template <typename Change>
void RewrittenSample(const std::string& path, Change change) {
  std::string data = Decompressed(kSample);
  const std::vector<size_t> starts = RecordStarts(data);
  ASSERT_EQ(starts.size(), kSampleRecords);
  change(data, starts);
  WriteCompressed(path, data);
}

// Reads of `bases` bases, several times a batch of blocks each, between
// ordinary ones.
void LongReads(const std::string& path, size_t bases) {
  const std::string chr1 = RandomBases(bases + 1000, 99);
  std::vector<Alignment> records = ReadsOn(chr1, 300, 5);
  for (size_t i = 0; i < 3; ++i) {
    Alignment a;
    a.name = "long" + std::to_string(i);
    a.flag = 0x4;
    a.seq = chr1.substr(i * 300, bases);
    a.qual = std::string(bases, static_cast<char>('#' + i * 10));
    records.insert(records.begin() + 100 * i, a);
  }
  const std::string sam = path + ".sam";
  WriteSam(sam, records, static_cast<int64_t>(chr1.size()));
  SamToBam(sam, path);
}

const BlockCase kCases[] = {
    // htslib steps over an empty block between others.
    {"EmptyBlockAmongTheBlocks",
     [](const std::string& path) {
       ChangedSample(path, [](std::string& bytes, const std::vector<Block>& blocks) {
         const Block& last = blocks.back();  // the end-of-file marker: an empty block
         bytes.insert(blocks[40].offset, bytes.substr(last.offset, last.size));
       });
     },
     0, "", true},
    {"DamagedBlock",
     [](const std::string& path) {
       ChangedSample(path, [](std::string& bytes, const std::vector<Block>& blocks) {
         bytes[blocks[50].offset + blocks[50].size / 2] ^= 0x55;
       });
     },
     1, ": cannot read record ", false},
    // Damage only the checksum shows.
    {"BlockWithAWrongChecksum",
     [](const std::string& path) {
       ChangedSample(path, [](std::string& bytes, const std::vector<Block>& blocks) {
         bytes[blocks[60].offset + blocks[60].size - 8] ^= 1;
       });
     },
     1, ": cannot read record ", false},
    // A reference index beyond the header's: htslib refuses the record.
    {"RecordHtslibRefusesDeepInTheFile",
     [](const std::string& path) {
       RewrittenSample(path, [](std::string& data, const std::vector<size_t>& starts) {
         const uint32_t tid = 1000000;
         std::memcpy(&data[starts[15000] + 4], &tid, 4);
       });
     },
     1, ": cannot read record 15001: the file is damaged or truncated", false},
    // The data ends inside the last record, the end-of-file marker in place.
    {"LastRecordCutShort",
     [](const std::string& path) {
       RewrittenSample(path, [](std::string& data, const std::vector<size_t>&) {
         data.resize(data.size() - 10);
       });
     },
     1, ": cannot read record 20000: the file is damaged or truncated", false},
    {"LongReadsOverSeveralBatches", [](const std::string& path) { LongReads(path, 700000); }, 0, "",
     false},
};

class BamCliBlockReading : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BamCliBlockReading, ManyThreadsGiveWhatOneThreadGives) {
  const BlockCase& c = GetParam();
  TempDir dir;
  const std::string input = dir.path("input.bam");
  c.make(input);
  if (::testing::Test::HasFatalFailure()) return;

  std::string first_results, first_err;
  for (const char* t : {"1", "3", "8"}) {
    const std::vector<std::string> options = {"-q",   "0,20",  "-k", "21,31", "-e",
                                              "0.05", "--tsv", "-t", t};
    const std::string out = dir.path(std::string("t") + t);
    const ProgramResult r = RunBam(options, out, {input});
    const std::string what = Describe(options, {input});
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << what;
    if (*c.error) {
      EXPECT_TRUE(OneErrorNaming(r.err, input)) << what;
      EXPECT_NE(r.err.find("Error: " + input + c.error), std::string::npos) << what << r.err;
    } else {
      EXPECT_EQ(r.err, "") << what;
    }
    if (first_results.empty()) {
      first_results = ReadFile(out);
      first_err = r.err;
      EXPECT_EQ(cli_test::ParseTsv(first_results).size(), 4u) << what;
    } else {
      EXPECT_EQ(ReadFile(out), first_results) << what;
      EXPECT_EQ(r.err, first_err) << what;
    }
  }
  if (c.as_sample) {
    const std::vector<std::string> options = {"-q",   "0,20",  "-k", "21,31", "-e",
                                              "0.05", "--tsv", "-t", "1"};
    const std::string out = dir.path("sample");
    cli_test::ExpectQuietSuccess(RunBam(options, out, {kSample}), options);
    EXPECT_EQ(ReadFile(out), first_results);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BamCliBlockReading, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace bam_cli
