// BAM records taken in place from a decompressed block: a record is taken only
// when htslib would read it as it is, with the same flag, bases and
// qualities; anything else is left to htslib, which reports it as before.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/sam.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BamDrain.h"
#include "TempDir.h"
#include "io/bam/BamRecordInBlock.h"

namespace {

constexpr char kHeader[] = "@SQ\tSN:chr1\tLN:1000\n";
constexpr int32_t kTargets = 1;

// The fields of one record before it is encoded.
struct RawRecord {
  int32_t tid = 0;
  int32_t pos = 10;
  int32_t mtid = -1;
  uint16_t flag = 0;
  std::string name = "read1";
  bool name_nul = true;
  std::vector<uint32_t> cigar = {8 << BAM_CIGAR_SHIFT | BAM_CMATCH};
  std::string bases = "ACGTNACG";  // text, packed two to a byte
  std::string phred = std::string(8, 30);
  std::string aux;
};

void Put32(std::string& out, uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), 4);
}

// The record as BAM stores it, its length first.
std::string Encode(const RawRecord& r) {
  const std::string name = r.name + (r.name_nul ? std::string(1, '\0') : "");
  std::string body;
  Put32(body, static_cast<uint32_t>(r.tid));
  Put32(body, static_cast<uint32_t>(r.pos));
  Put32(body, 4680u << 16 | 60u << 8 | static_cast<uint32_t>(name.size()));
  Put32(body, uint32_t{r.flag} << 16 | static_cast<uint32_t>(r.cigar.size()));
  Put32(body, static_cast<uint32_t>(r.bases.size()));
  Put32(body, static_cast<uint32_t>(r.mtid));
  Put32(body, static_cast<uint32_t>(-1));
  Put32(body, 0);
  body += name;
  for (uint32_t op : r.cigar) Put32(body, op);
  for (size_t i = 0; i < r.bases.size(); i += 2) {
    const int high = seq_nt16_table[static_cast<unsigned char>(r.bases[i])];
    const int low =
        i + 1 < r.bases.size() ? seq_nt16_table[static_cast<unsigned char>(r.bases[i + 1])] : 0;
    body += static_cast<char>(high << 4 | low);
  }
  body += r.phred;
  body += r.aux;
  std::string out;
  Put32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// Overwrites the 32-bit field at `offset` of an encoded record.
void Set32(std::string& bytes, size_t offset, uint32_t value) {
  std::memcpy(&bytes[offset], &value, 4);
}

constexpr size_t kLengthAt = 0;
constexpr size_t kSeqLengthAt = 4 + 16;

// Writes a BAM file of the one-line header and `records` as they are.
bool WriteBam(const std::string& path, const std::string& records) {
  BGZF* out = bgzf_open(path.c_str(), "w");
  if (!out) return false;
  sam_hdr_t* header = sam_hdr_parse(std::strlen(kHeader), kHeader);
  bool ok = header && bam_hdr_write(out, header) == 0 &&
            bgzf_write(out, records.data(), records.size()) == static_cast<ssize_t>(records.size());
  sam_hdr_destroy(header);
  ok = bgzf_close(out) == 0 && ok;
  return ok;
}

// What htslib makes of `bytes` as the one record of a BAM file: its return
// code, and the record when it read one.
int ReadWithHtslib(const std::string& dir, const std::string& bytes, bam1_t* record) {
  const std::string path = dir + "/one.bam";
  if (!WriteBam(path, bytes)) return -100;
  samFile* in = sam_open(path.c_str(), "r");
  sam_hdr_t* header = sam_hdr_read(in);
  const int rc = sam_read1(in, header, record);
  sam_hdr_destroy(header);
  sam_close(in);
  return rc;
}

struct BlockCase {
  const char* name;
  std::function<std::string()> bytes;
  bool taken_in_place;
  bool read_by_htslib;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.name;
}

std::string With(const std::function<void(RawRecord&)>& change) {
  RawRecord r;
  change(r);
  return Encode(r);
}

const BlockCase kCases[] = {
    {"Mapped", [] { return Encode(RawRecord{}); }, true, true},
    {"UnmappedWithoutCigar",
     [] {
       return With([](RawRecord& r) { r.tid = r.pos = -1, r.flag = BAM_FUNMAP, r.cigar = {}; });
     },
     true, true},
    {"NoQualities", [] { return With([](RawRecord& r) { r.phred = std::string(8, '\xff'); }); },
     true, true},
    {"OddLengthWithAux",
     [] {
       return With([](RawRecord& r) {
         r.bases = "ACGTA", r.phred = std::string(5, 20), r.aux = std::string("NMC\x01", 4);
         r.cigar = {5 << BAM_CIGAR_SHIFT | BAM_CMATCH};
       });
     },
     true, true},
    {"NoSequence", [] { return With([](RawRecord& r) { r.bases = r.phred = "", r.cigar = {}; }); },
     true, true},
    {"NameWithoutNul", [] { return With([](RawRecord& r) { r.name_nul = false; }); }, true, true},
    {"CigarDisagreesButUnmapped",
     [] {
       return With([](RawRecord& r) { r.flag = BAM_FUNMAP, r.cigar = {3 << BAM_CIGAR_SHIFT}; });
     },
     true, true},
    {"CigarDisagreesWithSequence",
     [] { return With([](RawRecord& r) { r.cigar = {3 << BAM_CIGAR_SHIFT | BAM_CMATCH}; }); },
     false, false},
    {"ReferenceOutOfRange", [] { return With([](RawRecord& r) { r.tid = kTargets; }); }, false,
     false},
    {"MateReferenceBelowNone", [] { return With([](RawRecord& r) { r.mtid = -2; }); }, false,
     false},
    {"EmptyName", [] { return With([](RawRecord& r) { r.name = "", r.name_nul = false; }); }, false,
     false},
    {"NegativeSequenceLength",
     [] {
       std::string b = Encode(RawRecord{});
       Set32(b, kSeqLengthAt, static_cast<uint32_t>(-8));
       return b;
     },
     false, false},
    {"SequenceLongerThanRecord",
     [] {
       std::string b = Encode(RawRecord{});
       Set32(b, kSeqLengthAt, 4000);
       return b;
     },
     false, false},
    {"LengthBelowFixedFields",
     [] {
       std::string b = Encode(RawRecord{});
       Set32(b, kLengthAt, 31);
       return b;
     },
     false, false},
    // A read soft-clipped whole keeps its real CIGAR in a CG tag, which htslib
    // moves into place: left to htslib.
    {"CigarInTag",
     [] {
       return With([](RawRecord& r) {
         r.cigar = {8 << BAM_CIGAR_SHIFT | BAM_CSOFT_CLIP, 20 << BAM_CIGAR_SHIFT | BAM_CREF_SKIP};
         r.aux = std::string("CGBI\x02\0\0\0", 8);
         const uint32_t real[] = {4 << BAM_CIGAR_SHIFT | BAM_CMATCH,
                                  4 << BAM_CIGAR_SHIFT | BAM_CINS};
         r.aux.append(reinterpret_cast<const char*>(real), sizeof real);
       });
     },
     false, true},
};

class RecordInBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(RecordInBlock, TakenOnlyAsHtslibReadsIt) {
  const std::string bytes = GetParam().bytes();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  BamRecordFields fields;
  const uint64_t size = CheckRecordInPlace(data, bytes.size(), kTargets, fields);
  EXPECT_EQ(size > 0, GetParam().taken_in_place);

  TempDir dir;
  bam1_t* record = bam_init1();
  const int rc = ReadWithHtslib(dir.root(), bytes, record);
  EXPECT_EQ(rc >= 0, GetParam().read_by_htslib) << "sam_read1 returned " << rc;
  if (size > 0 && rc >= 0) {
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(fields.flag, record->core.flag);
    ASSERT_EQ(fields.read.len, static_cast<uint64_t>(record->core.l_qseq));
    const uint64_t len = fields.read.len;
    EXPECT_EQ(0, std::memcmp(fields.read.bases, bam_get_seq(record), (len + 1) / 2));
    EXPECT_EQ(0, std::memcmp(fields.read.phred, bam_get_qual(record), len));
  }
  bam_destroy1(record);
}

// A record is taken only when all of it is at hand.
TEST_P(RecordInBlock, NotTakenWhenCutShort) {
  const std::string bytes = GetParam().bytes();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  BamRecordFields fields;
  for (uint64_t available : {uint64_t{0}, uint64_t{4}, uint64_t{35}, bytes.size() - 1})
    EXPECT_EQ(CheckRecordInPlace(data, available, kTargets, fields), 0u) << available;
}

INSTANTIATE_TEST_SUITE_P(Records, RecordInBlock, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BlockCase>& info) {
                           return std::string(info.param.name);
                         });

// A damaged record among good ones in the same block: the reads before it are
// handed out, then one error names it, with and without decompression threads.
TEST(RecordInBlockFile, DamageMidBlockIsReportedAtItsRecord) {
  TempDir dir;
  const std::string path = dir.path("damaged.bam");
  std::string records;
  for (int i = 0; i < 3; ++i) records += Encode(RawRecord{});
  records += With([](RawRecord& r) { r.tid = 7; });
  records += Encode(RawRecord{});
  ASSERT_TRUE(WriteBam(path, records));
  for (int threads : {1, 4}) {
    const Drained d = ReadAll(path, threads);
    EXPECT_EQ(d.reads.size(), 3u) << "threads " << threads;
    EXPECT_TRUE(d.failed);
    ASSERT_EQ(d.errors.size(), 1u);
    EXPECT_EQ(d.errors[0],
              "Error: " + path + ": cannot read record 4: the file is damaged or truncated");
  }
}

}  // namespace
