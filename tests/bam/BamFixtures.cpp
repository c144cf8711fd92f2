/*
 * Makes the input files of the alignment tests with htslib: records, references, compressed text
 * and cut copies. Every step that fails throws through Check, so a test never goes on with a
 * half-made fixture. Random content comes from a seeded generator, which makes the same arguments
 * give the same bases and reads.
 */
#include "BamFixtures.h"

#include <htslib/bgzf.h>
#include <htslib/faidx.h>
#include <htslib/sam.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace {

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("fixture: " + what);
}

std::string HeaderText(int64_t chr1_length) {
  return "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:" + std::to_string(chr1_length) + "\n";
}

void Fill(bam1_t* b, const FixtureRecord& r) {
  const bool unmapped = r.flag & BAM_FUNMAP;
  // One match run over the whole read, such as 50M for 50 bases. It is passed with a count of 0
  // operations, and so not used, when the read is unmapped or has no sequence.
  const uint32_t cigar = bam_cigar_gen(r.seq.size(), BAM_CMATCH);
  std::string raw_qual;
  // BAM stores the bare Phred value: 'I' (73) becomes 40.
  for (char c : r.qual) raw_qual.push_back(static_cast<char>(static_cast<uint8_t>(c) - 33));
  // Unmapped records get reference and position -1 and mapping quality 0, whatever `pos` says. A
  // null quality pointer makes htslib store 0xFF for every base.
  const int rc =
      bam_set1(b, r.name.size(), r.name.c_str(), r.flag, unmapped ? -1 : 0, unmapped ? -1 : r.pos,
               unmapped ? 0 : 60, unmapped || r.seq.empty() ? 0 : 1, &cigar, -1, -1, 0,
               r.seq.size(), r.seq.c_str(), r.qual.empty() ? nullptr : raw_qual.c_str(), 0);
  Check(rc >= 0, "bam_set1 for " + r.name);
}

}  // namespace

void WriteAlignments(const std::string& path, const char* mode,
                     const std::vector<FixtureRecord>& records, int64_t chr1_length,
                     const std::string& reference) {
  samFile* out = sam_open(path.c_str(), mode);
  Check(out != nullptr, "open " + path);
  // The reference has to be known before the header and records are written, as CRAM encodes reads
  // against it.
  if (!reference.empty()) Check(hts_set_fai_filename(out, reference.c_str()) == 0, "reference");
  const std::string text = HeaderText(chr1_length);
  sam_hdr_t* header = sam_hdr_parse(text.size(), text.c_str());
  Check(header && sam_hdr_write(out, header) == 0, "header of " + path);
  bam1_t* b = bam_init1();
  for (const FixtureRecord& r : records) {
    Fill(b, r);
    Check(sam_write1(out, header, b) >= 0, "record " + r.name);
  }
  bam_destroy1(b);
  sam_hdr_destroy(header);
  // Closing writes out what is still buffered, so a write error may show only here.
  Check(sam_close(out) == 0, "close " + path);
}

void WriteReference(const std::string& path, const std::string& chr1) {
  std::string text = ">chr1\n";
  // The index needs equal line lengths within a sequence; only the last line may be shorter.
  for (size_t i = 0; i < chr1.size(); i += 60) text += chr1.substr(i, 60) + "\n";
  WriteText(path, text);
  Check(fai_build(path.c_str()) == 0, "index of " + path);
}

std::string RandomBases(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[gen() & 3];
  return s;
}

std::vector<FixtureRecord> ReadsOn(const std::string& chr1, size_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<FixtureRecord> reads;
  for (size_t i = 0; i < count; ++i) {
    FixtureRecord r;
    r.name = "m" + std::to_string(i);
    const size_t len = 40 + gen() % 41;
    // Spreads the starts evenly and keeps each read inside chr1: with 3000 bases, 60 reads and
    // length 40, the last starts at 59 * 2960 / 60 = 2910 and ends at 2950.
    r.pos = static_cast<int64_t>(i * (chr1.size() - len) / count);
    r.seq = chr1.substr(r.pos, len);
    // Up to two changes; one may draw the base already there and so change nothing.
    for (int changes = gen() % 3; changes > 0; --changes) r.seq[gen() % len] = "ACGTN"[gen() % 5];
    for (size_t j = 0; j < len; ++j) r.qual.push_back(static_cast<char>(33 + 2 + gen() % 40));
    r.flag = (i % 3 == 0) ? BAM_FREVERSE : 0;
    reads.push_back(r);
  }
  for (size_t i = 0; i < 4; ++i) {
    reads.push_back(
        {"u" + std::to_string(i), BAM_FUNMAP, RandomBases(50, seed + i), std::string(50, 'I'), 0});
  }
  return reads;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  Check(static_cast<bool>(out), "write " + path);
}

void WriteBgzfText(const std::string& path, const std::string& text) {
  BGZF* out = bgzf_open(path.c_str(), "w");
  Check(out != nullptr, "open " + path);
  Check(bgzf_write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
        "write " + path);
  Check(bgzf_close(out) == 0, "close " + path);
}

void CopyPrefix(const std::string& from, const std::string& to, uint64_t bytes) {
  std::ifstream in(from, std::ios::binary);
  std::string data(bytes, '\0');
  in.read(&data[0], static_cast<std::streamsize>(bytes));
  // A source shorter than `bytes` is an error, or the copy would be padded with zeros.
  Check(static_cast<uint64_t>(in.gcount()) == bytes, "read " + from);
  WriteText(to, data);
}

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  Check(::stat(path.c_str(), &st) == 0, "stat " + path);
  return static_cast<uint64_t>(st.st_size);
}
