// Records found in BAM data decompressed in jobs of blocks, handed over in any
// order: every record once, in file order, wherever the jobs and blocks cut
// them (inside the length, the fixed fields or the bases); and the walk ends
// where htslib must read on, at the record or block it has to deal with.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "BamFixtures.h"
#include "TempDir.h"
#include "io/bam/BamRecordChain.h"
#include "io/bam/BamRecordText.h"

namespace {

constexpr int64_t kChr1Length = 100000;
// Where the (made-up) blocks lie in the file: block i at kFirstBlock + 1000 i.
constexpr uint64_t kFirstBlock = 5000;
constexpr uint64_t kBlockSpacing = 1000;

uint64_t BlockOffset(size_t block) {
  return kFirstBlock + kBlockSpacing * block;
}

uint64_t VirtualOffset(size_t block, uint64_t within) {
  return BlockOffset(block) << 16 | within;
}

// The records of a BAM file written by htslib, as the bytes that follow its
// header, and where each record starts in them.
struct RecordBytes {
  std::string bytes;
  std::vector<size_t> starts;
};

uint32_t Load32(const std::string& data, size_t at) {
  uint32_t value;
  std::memcpy(&value, data.data() + at, 4);
  return value;
}

RecordBytes Encoded(const std::vector<FixtureRecord>& records) {
  TempDir dir;
  const std::string path = dir.path("records.bam");
  WriteAlignments(path, "wb", records, kChr1Length);
  BGZF* in = bgzf_open(path.c_str(), "r");
  std::string data;
  char buffer[4096];
  ssize_t n;
  while ((n = bgzf_read(in, buffer, sizeof buffer)) > 0) data.append(buffer, n);
  bgzf_close(in);
  size_t at = 8 + Load32(data, 4);
  const uint32_t references = Load32(data, at);
  at += 4;
  for (uint32_t i = 0; i < references; ++i) at += 4 + Load32(data, at) + 4;
  RecordBytes out{data.substr(at), {}};
  for (size_t p = 0; p < out.bytes.size(); p += 4 + Load32(out.bytes, p)) out.starts.push_back(p);
  return out;
}

std::vector<FixtureRecord> Reads() {
  return {{"a", 0, "ACGTACGTAC", "IIIIIIIIII", 5},
          {"long", 0, std::string(300, 'G') + "TTAC", std::string(304, '5'), 9},
          {"dup", 0x400, "CCCCCCCC", "IIIIIIII", 12},
          {"b", 0, "NACGT", "", 20},
          {"c", 0, "TTTTGGGGA", "+++++++++", 30}};
}

// `bytes` cut into blocks at `cuts` (positions, ascending), and the blocks
// into jobs of `per_job` blocks.
std::vector<InflatedJobPtr> Jobs(const std::string& bytes, const std::vector<size_t>& cuts,
                                 size_t per_job) {
  std::vector<size_t> ends = cuts;
  ends.push_back(bytes.size());
  std::vector<InflatedJobPtr> jobs;
  size_t begin = 0;
  for (size_t block = 0; block < ends.size(); ++block) {
    if (block % per_job == 0) {
      jobs.push_back(std::make_unique<InflatedJob>());
      jobs.back()->sequence = jobs.size() - 1;
      jobs.back()->starts = {0};
    }
    InflatedJob& job = *jobs.back();
    const size_t size = ends[block] - begin;
    BgzfBlock b;
    b.offset = BlockOffset(block);
    b.data_size = static_cast<uint32_t>(size);
    job.blocks.push_back(b);
    job.data.insert(job.data.end(), bytes.begin() + begin, bytes.begin() + ends[block]);
    job.starts.push_back(static_cast<uint32_t>(job.data.size()));
    job.whole = job.blocks.size();
    begin = ends[block];
  }
  return jobs;
}

struct Walked {
  std::vector<std::string> bases;  // of the reads found, in file order
  BamRecordChain::Resume resume;
};

// Hands the jobs over in `order` and takes every job found.
Walked Walk(std::vector<InflatedJobPtr> jobs, const std::vector<size_t>& order) {
  BamRecordChain chain(BlockOffset(0), 0, 1);
  const std::atomic<bool> give_up{false};
  std::vector<std::vector<std::string>> by_job(jobs.size());
  uint64_t blocks = 0;
  for (const InflatedJobPtr& j : jobs) blocks += j->blocks.size();
  for (size_t i : order) {
    chain.handOver(std::move(jobs[i]), give_up);
    while (InflatedJobPtr found = chain.nextFound()) {
      for (const PackedRead& r : found->reads) {
        std::string text(r.len, ' ');
        DecodeBases(r.bases, r.len, &text[0]);
        by_job[found->sequence].push_back(text);
      }
      chain.recycle(std::move(found));
    }
  }
  Walked w;
  EXPECT_TRUE(chain.end(by_job.size(), BlockOffset(blocks), w.resume));
  for (const auto& reads : by_job) w.bases.insert(w.bases.end(), reads.begin(), reads.end());
  return w;
}

const std::vector<std::string> kFound = {"ACGTACGTAC", std::string(300, 'G') + "TTAC", "NACGT",
                                         "TTTTGGGGA"};

// Two jobs of one block each, cut at every place, handed over in both
// orders; and three one-block jobs, the middle one inside the long record.
TEST(RecordChain, FindsEveryRecordOnceWhereverTheJobsCutThem) {
  const RecordBytes r = Encoded(Reads());
  ASSERT_EQ(r.starts.size(), 5u);
  const uint64_t end = VirtualOffset(2, 0);  // just past the two blocks
  for (size_t cut = 1; cut < r.bytes.size(); ++cut) {
    for (const std::vector<size_t>& order : {std::vector<size_t>{0, 1}, {1, 0}}) {
      const Walked w = Walk(Jobs(r.bytes, {cut}, 1), order);
      ASSERT_EQ(w.bases, kFound) << "cut at " << cut << ", job " << order[0] << " first";
      ASSERT_EQ(w.resume.virtual_offset, end) << cut;
      ASSERT_EQ(w.resume.records, 5u) << cut;
    }
  }
  const size_t in_long = r.starts[1] + 40;
  const Walked w = Walk(Jobs(r.bytes, {in_long, in_long + 200}, 1), {2, 1, 0});
  EXPECT_EQ(w.bases, kFound);
  EXPECT_EQ(w.resume.records, 5u);
}

// Where the walk ends, and after how many records: the place htslib reads on
// from.
struct StopCase {
  const char* name;
  // Where the blocks end (but the last), and how many blocks make a job.
  std::vector<size_t> (*cuts)(const RecordBytes& r);
  size_t blocks_per_job;
  // Damage, a record htslib refuses.
  void (*change)(std::vector<InflatedJobPtr>& jobs, const RecordBytes& r);
  size_t found;  // reads found
  uint64_t records;
  // Where htslib reads on: a block, and a place in its data.
  size_t block;
  size_t (*within)(const RecordBytes& r);
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

void NoChange(std::vector<InflatedJobPtr>&, const RecordBytes&) {}

void SecondBlockDamaged(std::vector<InflatedJobPtr>& jobs, const RecordBytes&) {
  jobs[0]->whole = 1;
}

size_t BlockStart(const RecordBytes&) {
  return 0;
}

const StopCase kStops[] = {
    // The third record reaches into a damaged block: htslib reads on from its
    // start.
    {"DamagedBlockInsideARecord",
     [](const RecordBytes& r) { return std::vector<size_t>{r.starts[2] + 10}; }, 2,
     SecondBlockDamaged, 2, 2, 0, [](const RecordBytes& r) { return r.starts[2]; }},
    {"DamagedBlockAtARecord", [](const RecordBytes& r) { return std::vector<size_t>{r.starts[3]}; },
     2, SecondBlockDamaged, 2, 3, 1, BlockStart},
    // An empty block between two others: htslib decides what it means.
    {"EmptyBlock",
     [](const RecordBytes& r) {
       return std::vector<size_t>{r.starts[3], r.starts[3]};
     },
     3, NoChange, 2, 3, 1, BlockStart},
    // The fourth record names a reference the header lacks.
    {"RecordHtslibRefuses",
     [](const RecordBytes& r) { return std::vector<size_t>{r.starts[1] + 7}; }, 2,
     [](std::vector<InflatedJobPtr>& jobs, const RecordBytes& r) {
       const uint32_t tid = 5;
       std::memcpy(jobs[0]->data.data() + r.starts[3] + 4, &tid, 4);
     },
     2, 3, 1, [](const RecordBytes& r) { return r.starts[3] - (r.starts[1] + 7); }},
    // A length too short for the fixed fields, cut in two by a job's end.
    {"ShortLengthAcrossJobs",
     [](const RecordBytes& r) { return std::vector<size_t>{r.starts[3] + 2}; }, 1,
     [](std::vector<InflatedJobPtr>& jobs, const RecordBytes&) {
       const uint16_t length = 20;
       std::memcpy(jobs[0]->data.data() + jobs[0]->data.size() - 2, &length, 2);
     },
     2, 3, 0, [](const RecordBytes& r) { return r.starts[3]; }},
};

class RecordChainStop : public ::testing::TestWithParam<StopCase> {};

// The jobs handed over last first.
TEST_P(RecordChainStop, EndsWhereHtslibMustReadOn) {
  const StopCase& c = GetParam();
  const RecordBytes r = Encoded(Reads());
  std::vector<InflatedJobPtr> jobs = Jobs(r.bytes, c.cuts(r), c.blocks_per_job);
  c.change(jobs, r);
  std::vector<size_t> order;
  for (size_t i = jobs.size(); i-- > 0;) order.push_back(i);
  const Walked w = Walk(std::move(jobs), order);
  EXPECT_EQ(w.bases.size(), c.found);
  EXPECT_EQ(w.resume.records, c.records);
  EXPECT_EQ(w.resume.virtual_offset, VirtualOffset(c.block, c.within(r)));
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordChainStop, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
