#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "RunProgram.h"
#include "Sequences.h"
#include "TempDir.h"

namespace cli_test {

// ---------------------------------------------------------------- files

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.flush()) << path;
}

inline void WriteGzip(const std::string& path, const std::string& text) {
  gzFile f = gzopen(path.c_str(), "wb1");  // fast: the tests make large files
  ASSERT_NE(f, nullptr) << path;
  size_t done = 0;
  while (done < text.size()) {
    const unsigned part = static_cast<unsigned>(std::min<size_t>(text.size() - done, 1 << 20));
    ASSERT_EQ(gzwrite(f, text.data() + done, part), static_cast<int>(part)) << path;
    done += part;
  }
  ASSERT_EQ(gzclose(f), Z_OK) << path;
}

// A gzip or BGZF copy of a plain file, beside it (made once).
inline std::string CompressedCopy(const std::string& plain, bool bgzf) {
  const std::string path = plain + (bgzf ? ".bgzf.gz" : ".gz");
  if (Exists(path)) return path;
  const std::string text = ReadFile(plain);
  if (!bgzf) {
    WriteGzip(path, text);
    return path;
  }
  BGZF* out = bgzf_open(path.c_str(), "w");
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(bgzf_write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(bgzf_close(out), 0);
  return path;
}

// The uncompressed text of a gzip file.
inline std::string ReadGzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  std::string text;
  if (!f) return text;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return text;
}

using ::EntriesOf;

// `text` with every `from` replaced by `to`.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Expects `dir` to hold the same files as `reference`, byte for byte.
inline void ExpectSameFiles(const std::string& dir, const std::string& reference,
                            const std::string& label) {
  const std::vector<std::string> names = EntriesOf(reference);
  EXPECT_EQ(EntriesOf(dir), names) << label;
  for (const std::string& name : names) {
    // Compared as a boolean: sketch files are large.
    EXPECT_TRUE(ReadFile(dir + "/" + name) == ReadFile(reference + "/" + name))
        << label << ": " << name << " differs";
  }
}

// A sketch file without its preamble: the default kind records its kind and
// pair in front of the table, so that files of different pairs differ there
// even when the same k-mers fed them. Files without a preamble stay whole.
inline std::string SketchBody(const std::string& bytes) {
  if (bytes.compare(0, 8, "CRVSKTCH") != 0 || bytes.size() < 12) return bytes;
  const size_t preamble = bytes[8] == 1 ? 16 : 32;  // by format version
  return bytes.substr(std::min(preamble, bytes.size()));
}

// ---------------------------------------------------------------- reads

struct Read {
  std::string seq;
  std::string qual;  // empty for FASTA
};

inline uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Deterministic reads: read i is the same in every test, so a file of the first
// n reads is a prefix of a longer one. Reads are 40 to 60 bases cut from either
// strand of a fixed random 1 Mb genome (so k-mers repeat as in real data), one
// in sixteen holds an N, and qualities are Phred 20 to 40 up to a low-quality
// tail (Phred 2 and 10) over the last part of the read.
class ReadMaker {
 public:
  static constexpr size_t kGenome = size_t{1} << 20;

  ReadMaker() : genome_(kGenome, 'A') {
    std::mt19937_64 gen(20240601);
    for (char& c : genome_) c = "ACGT"[gen() & 3];
  }

  Read read(uint64_t i) const {
    Read r;
    readInto(i, r);
    return r;
  }

  // Fills r with read i, reusing its buffers.
  void readInto(uint64_t i, Read& r) const {
    const uint64_t h = Mix(i);
    const size_t len = 40 + h % 21;
    const size_t pos = (h >> 8) % (kGenome - len);
    r.seq.assign(genome_, pos, len);
    if ((h >> 40) & 1) {
      std::reverse(r.seq.begin(), r.seq.end());
      for (char& c : r.seq) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    }
    if (((h >> 41) & 15) == 0) r.seq[(h >> 45) % len] = 'N';
    const size_t good = len / 2 + (h >> 50) % (len - len / 2 + 1);
    r.qual.resize(len);
    for (size_t j = 0; j < len; ++j) {
      const uint64_t g = Mix(h + j);
      r.qual[j] = j < good ? "5?III"[g % 5] : "#+"[g & 1];
    }
  }

  std::vector<Read> reads(uint64_t first, uint64_t count) const {
    std::vector<Read> out;
    for (uint64_t i = first; i < first + count; ++i) out.push_back(read(i));
    return out;
  }

  std::string fastq(uint64_t first, uint64_t count) const {
    std::string text;
    text.reserve(count * 125);
    Read r;
    for (uint64_t i = first; i < first + count; ++i) {
      readInto(i, r);
      text += "@r";
      text += std::to_string(i);
      text += '\n';
      text += r.seq;
      text += "\n+\n";
      text += r.qual;
      text += '\n';
    }
    return text;
  }

  // FASTA of the same reads; sequences wrapped every `width` bases (0: one line).
  std::string fasta(uint64_t first, uint64_t count, size_t width = 0) const {
    std::string text;
    for (uint64_t i = first; i < first + count; ++i) {
      const Read r = read(i);
      text += ">r" + std::to_string(i) + " some comment\n";
      const size_t step = width ? width : r.seq.size();
      for (size_t p = 0; p < r.seq.size(); p += step) text += r.seq.substr(p, step) + "\n";
    }
    return text;
  }

 private:
  std::string genome_;
};

inline const ReadMaker& Reads() {
  static const ReadMaker maker;
  return maker;
}

// How records are laid out in a file: sequence (and quality) lines wrapped
// every `wrap` characters (0: one line), lines ended by `eol`, and `gap` put
// between records.
struct Layout {
  size_t wrap = 0;
  std::string eol = "\n";
  std::string gap;
};

inline void AppendWrapped(std::string& text, const std::string& line, const Layout& layout) {
  const size_t step = layout.wrap ? layout.wrap : std::max<size_t>(1, line.size());
  for (size_t p = 0; p < line.size(); p += step) {
    text.append(line, p, step);
    text += layout.eol;
  }
}

// FASTQ text of `reads`; reads without qualities become FASTA records.
inline std::string FastxOf(const std::vector<Read>& reads, const Layout& layout = {}) {
  std::string text;
  for (size_t i = 0; i < reads.size(); ++i) {
    const bool fasta = reads[i].qual.empty();
    text += fasta ? ">x" : "@x";
    text += std::to_string(i);
    text += " comment\twith tab";
    text += layout.eol;
    AppendWrapped(text, reads[i].seq, layout);
    if (!fasta) {
      text += "+" + layout.eol;
      AppendWrapped(text, reads[i].qual, layout);
    }
    text += layout.gap;
  }
  return text;
}

inline std::string FastqOf(const std::vector<Read>& reads) {
  return FastxOf(reads);
}

// The reads with quality characters that also start records ('@' Phred 31,
// '>' 29) or quality lines ('+' 10) at every `every`-th position, so that
// many quality lines begin with one of them.
inline std::vector<Read> WithLookalikeQualities(std::vector<Read> reads, size_t every) {
  for (size_t i = 0; i < reads.size(); ++i)
    for (size_t j = 0; j < reads[i].qual.size(); j += every) reads[i].qual[j] = "@+>"[(i + j) % 3];
  return reads;
}

// Files made at most once per test program and shared by its tests (each test
// of a CTest run is a process of its own, so files are made when first asked
// for): plain FASTQ of reads [first, first + count). The text of the reads is
// made once and cut into the files asked for.
inline std::string SharedFastq(uint64_t first, uint64_t count) {
  static TempDir dir;
  static std::string text;
  static std::vector<size_t> starts = {0};  // where read i begins in text
  const std::string path =
      dir.path("reads_" + std::to_string(first) + "_" + std::to_string(count) + ".fq");
  if (Exists(path)) return path;
  const uint64_t have = starts.size() - 1;
  if (first + count > have) {
    const uint64_t more = first + count - have;
    const std::string added = Reads().fastq(have, more);
    // Records have four lines; the next begins after the fourth newline.
    for (size_t at = 0; at < added.size();) {
      for (int line = 0; line < 4; ++line) at = added.find('\n', at) + 1;
      starts.push_back(text.size() + at);
    }
    text += added;
  }
  WriteFile(path, text.substr(starts[first], starts[first + count] - starts[first]));
  return path;
}

// ---------------------------------------------------------------- results

struct ResultRow {
  uint64_t q = 0;
  int64_t k = 0;
  uint64_t F0 = 0, f1 = 0, F1 = 0;
  bool operator==(const ResultRow& o) const {
    return q == o.q && k == o.k && F0 == o.F0 && f1 == o.f1 && F1 == o.F1;
  }
};

inline std::ostream& operator<<(std::ostream& os, const ResultRow& r) {
  return os << "{Q " << r.q << ", k " << r.k << ": " << r.F0 << ", " << r.f1 << ", " << r.F1 << "}";
}

// Reads a plain decimal number (no sign, no leading zero) at text[at..] and
// moves `at` past it; false when there is none.
inline bool TakeNumber(const std::string& text, size_t& at, uint64_t& value) {
  size_t end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == at || (text[at] == '0' && end - at > 1) || end - at > 19) return false;
  value = std::stoull(text.substr(at, end - at));
  at = end;
  return true;
}

// True when text[at..] begins with `word`; moves `at` past it.
inline bool TakeText(const std::string& text, size_t& at, const std::string& word) {
  if (text.compare(at, word.size(), word) != 0) return false;
  at += word.size();
  return true;
}

// Rows of a results file from `at` on, each taken whole by
// take(text, at, row, k) or the calling test fails (`what` names the layout).
template <typename TakeRow>
std::vector<ResultRow> ParseRows(const std::string& text, size_t at, const char* what,
                                 TakeRow take) {
  std::vector<ResultRow> rows;
  while (at < text.size()) {
    ResultRow r;
    uint64_t k = 0;
    if (!take(text, at, r, k)) {
      ADD_FAILURE() << "bad " << what << " at offset " << at << " of:\n" << text;
      return rows;
    }
    r.k = static_cast<int64_t>(k);
    rows.push_back(r);
  }
  return rows;
}

// A TSV results file: the header line, then one row of five tab-separated plain
// decimal numbers per pair. Any other shape fails the calling test.
inline std::vector<ResultRow> ParseTsv(const std::string& text) {
  size_t at = 0;
  if (!TakeText(text, at, "Q\tk\tF0\tf1\tF1\n")) {
    ADD_FAILURE() << "no TSV header in:\n" << text;
    return {};
  }
  return ParseRows(text, at, "TSV row",
                   [](const std::string& t, size_t& a, ResultRow& r, uint64_t& k) {
                     return TakeNumber(t, a, r.q) && TakeText(t, a, "\t") && TakeNumber(t, a, k) &&
                            TakeText(t, a, "\t") && TakeNumber(t, a, r.F0) &&
                            TakeText(t, a, "\t") && TakeNumber(t, a, r.f1) &&
                            TakeText(t, a, "\t") && TakeNumber(t, a, r.F1) && TakeText(t, a, "\n");
                   });
}

// A plain results file: per pair "Q = <q>, k = <k>" and the three labelled
// lines, with nothing between pairs.
inline std::vector<ResultRow> ParsePlain(const std::string& text) {
  return ParseRows(
      text, 0, "plain results", [](const std::string& t, size_t& a, ResultRow& r, uint64_t& k) {
        return TakeText(t, a, "Q = ") && TakeNumber(t, a, r.q) && TakeText(t, a, ", k = ") &&
               TakeNumber(t, a, k) && TakeText(t, a, "\nF0 = ") && TakeNumber(t, a, r.F0) &&
               TakeText(t, a, "\nf1 = ") && TakeNumber(t, a, r.f1) && TakeText(t, a, "\nF1 = ") &&
               TakeNumber(t, a, r.F1) && TakeText(t, a, "\n");
      });
}

// ---------------------------------------------------------------- exact figures

struct ExactFigures {
  uint64_t F0 = 0, f1 = 0, F1 = 0;
};

// Counts by brute force what the sketch estimates: canonical k-mers whose bases
// are not N and (for reads with qualities) at least Q + 33.
inline ExactFigures CountExactly(const std::vector<Read>& reads, uint64_t q, size_t k) {
  std::unordered_map<std::string, uint64_t> seen;
  ExactFigures f;
  for (const Read& r : reads) {
    size_t run = 0;
    for (size_t i = 0; i < r.seq.size(); ++i) {
      const bool usable = r.seq[i] != 'N' && r.seq[i] != 'n' &&
                          (r.qual.empty() || static_cast<uint64_t>(r.qual[i]) >= q + 33);
      run = usable ? run + 1 : 0;
      if (run < k) continue;
      const std::string kmer = r.seq.substr(i + 1 - k, k);
      ++seen[std::min(kmer, ReverseComplement(kmer))];
      ++f.F1;
    }
  }
  f.F0 = seen.size();
  for (const auto& entry : seen) f.f1 += entry.second == 1;
  return f;
}

// Only the number of such k-mers (F1), without remembering them.
inline uint64_t CountKmers(const std::vector<Read>& reads, uint64_t q, size_t k) {
  uint64_t total = 0;
  for (const Read& r : reads) {
    size_t run = 0;
    for (size_t i = 0; i < r.seq.size(); ++i) {
      const bool usable = r.seq[i] != 'N' && r.seq[i] != 'n' &&
                          (r.qual.empty() || static_cast<uint64_t>(r.qual[i]) >= q + 33);
      run = usable ? run + 1 : 0;
      total += run >= k;
    }
  }
  return total;
}

// True when estimate lies within `share` of the exact value.
inline bool Near(uint64_t estimate, uint64_t exact, double share) {
  const double e = static_cast<double>(estimate), x = static_cast<double>(exact);
  return e >= x * (1 - share) && e <= x * (1 + share);
}

// ---------------------------------------------------------------- progress

// Numbers in the progress line: below 1024 as they are, else truncated to K, M
// or G (powers of 1024).
inline std::string Shortened(uint64_t n) {
  if (n < (uint64_t{1} << 10)) return std::to_string(n);
  if (n < (uint64_t{1} << 20)) return std::to_string(n >> 10) + "K";
  if (n < (uint64_t{1} << 30)) return std::to_string(n >> 20) + "M";
  return std::to_string(n >> 30) + "G";
}

// The --online line after `reads` reads when the first pair's sketch holds the
// figures `first`.
inline std::string ProgressLine(uint64_t reads, const ResultRow& first) {
  const uint64_t repeated = first.f1 > first.F0 ? 0 : first.F0 - first.f1;
  return std::to_string(reads / 1000) + "K reads  -- " + Shortened(repeated) + " repeated, " +
         Shortened(first.F0) + " distinct, " + Shortened(first.f1) + " singletons, " +
         Shortened(first.F1) + " total k-mers processed\n";
}

// ---------------------------------------------------------------- runs

// In the sanitizer builds the program under test is instrumented too and runs
// several times slower; the threaded tests then try fewer inputs, thread
// counts and option sets (there they look for races and memory errors; the
// plain build compares every case).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

inline std::vector<std::string> ThreadCounts(std::vector<std::string> normal,
                                             std::vector<std::string> sanitizer_build) {
  return kSanitizerBuild ? sanitizer_build : normal;
}

inline std::string Describe(const std::vector<std::string>& args) {
  std::string text = "Corvane";
  for (const std::string& a : args) text += " " + a;
  return text;
}

// A run expected to succeed quietly: exit status 0, nothing on either stream.
inline void ExpectQuietSuccess(const ProgramResult& r, const std::vector<std::string>& args) {
  EXPECT_EQ(r.status, 0) << Describe(args) << "\n" << r.err;
  EXPECT_EQ(r.err, "") << Describe(args);
  EXPECT_EQ(r.out, "") << Describe(args);
}

}  // namespace cli_test
