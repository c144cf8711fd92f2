#pragma once

// Random reads and their text, drawn from one seed, for the differential
// test: short and long reads, N and lower-case stretches, qualities around
// every cutoff, and record layouts (wrapped lines, CRLF, blank lines) that
// move the places where the threaded readers cut the input.

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CliTestUtil.h"

namespace cli_test {

// A draw from [lo, hi]; the same on every standard library, so that a seed
// names the same case everywhere.
inline uint64_t Draw(std::mt19937_64& gen, uint64_t lo, uint64_t hi) {
  return lo + gen() % (hi - lo + 1);
}

inline bool Chance(std::mt19937_64& gen, unsigned percent) {
  return gen() % 100 < percent;
}

enum class Format { Fastq, Fasta, Mixed };
enum class Lengths { Short, Long, Both };

struct ReadStyle {
  Format format = Format::Fastq;
  Lengths lengths = Lengths::Short;
  bool huge_record = false;  // one record longer than a stream segment's furthest reach
  bool straddle = false;     // one long record over the first look of a stream's cut
  size_t text_bytes = 0;     // about this much text in all
};

// Reads cut from a random genome (so that k-mers repeat, as in real data)
// and marked with what the hashing must skip or may not treat apart.
class ReadDrawer {
 public:
  ReadDrawer(std::mt19937_64& gen, size_t genome_bases) : gen_(gen), genome_(genome_bases, 'A') {
    for (char& c : genome_) c = "ACGT"[gen_() & 3];
  }

  Read draw(size_t len, bool with_quality) {
    Read r;
    r.seq = bases(len);
    if (Chance(gen_, 12)) lowerCase(r.seq);
    if (Chance(gen_, 18)) addNs(r.seq);
    if (Chance(gen_, 2)) addAmbiguityCodes(r.seq);
    if (with_quality) r.qual = qualities(len);
    return r;
  }

  // Lengths by style: short reads, with some around the longest read the
  // eight-read pass takes (512); long ones up to tens of kilobases, past
  // the first reach of a stream segment (16 KiB).
  size_t length(Lengths lengths) {
    const bool long_read =
        lengths == Lengths::Long || (lengths == Lengths::Both && Chance(gen_, 15));
    if (long_read) return static_cast<size_t>(600.0 * std::pow(100.0, unit()));
    if (Chance(gen_, 1)) return Draw(gen_, 0, 29);
    if (Chance(gen_, 5)) return Draw(gen_, 480, 540);
    return Draw(gen_, 30, 200);
  }

 private:
  double unit() { return static_cast<double>(gen_() >> 11) / 9007199254740992.0; }

  std::string bases(size_t len) {
    std::string seq;
    if (len > genome_.size()) {
      seq.resize(len);
      for (char& c : seq) c = "ACGT"[gen_() & 3];
      return seq;
    }
    seq = genome_.substr(Draw(gen_, 0, genome_.size() - len), len);
    if (Chance(gen_, 50)) seq = ReverseComplement(seq);
    // Sequencing errors, so that some k-mers are seen once.
    for (char& c : seq)
      if (gen_() % 256 == 0) c = "ACGT"[gen_() & 3];
    return seq;
  }

  void lowerCase(std::string& seq) {
    if (seq.empty()) return;
    const size_t from = Draw(gen_, 0, seq.size() - 1);
    const size_t to = Chance(gen_, 30) ? seq.size() : Draw(gen_, from, seq.size());
    for (size_t i = from; i < to; ++i) seq[i] = static_cast<char>(seq[i] | 0x20);
  }

  void addNs(std::string& seq) {
    if (seq.empty()) return;
    for (uint64_t runs = Draw(gen_, 1, 3); runs > 0; --runs) {
      const size_t at = Draw(gen_, 0, seq.size() - 1);
      const size_t len = std::min<size_t>(Draw(gen_, 1, 30), seq.size() - at);
      const char n = Chance(gen_, 25) ? 'n' : 'N';
      seq.replace(at, len, len, n);
    }
  }

  // Codes other than N are bases like any other to the hashing.
  void addAmbiguityCodes(std::string& seq) {
    for (char& c : seq)
      if (gen_() % 64 == 0) c = "RYKMSWBDHVrykmswbdhv"[gen_() % 20];
  }

  std::string qualities(size_t len) {
    std::string qual(len, 'I');
    const uint64_t mode = gen_() % 10;
    char block = '!';
    for (size_t i = 0; i < len; ++i) {
      if (mode < 4) {
        qual[i] = static_cast<char>('!' + Draw(gen_, 0, 41));  // around every cutoff
      } else if (mode < 7) {
        if (i % 37 == 0 || gen_() % 40 == 0) block = static_cast<char>('!' + Draw(gen_, 0, 41));
        qual[i] = block;  // runs of one value
      } else if (mode < 9) {
        const bool tail = i > len * 3 / 4;  // good, then a low tail
        qual[i] = static_cast<char>('!' + (tail ? Draw(gen_, 2, 15) : Draw(gen_, 28, 41)));
      } else {
        qual[i] = static_cast<char>('!' + Draw(gen_, 0, 93));  // every character
      }
    }
    return qual;
  }

  std::mt19937_64& gen_;
  std::string genome_;
};

// How the records are written.
struct TextStyle {
  size_t fasta_wrap = 0;  // bases per line, 0: one line
  size_t fastq_wrap = 0;
  bool crlf = false;
  bool blank_lines = false;  // between some records
};

inline void AppendLines(std::string& text, const std::string& line, size_t wrap, const char* eol) {
  const size_t step = wrap ? wrap : std::max<size_t>(1, line.size());
  for (size_t p = 0; p < line.size(); p += step) text.append(line, p, step).append(eol);
  if (line.empty()) text += eol;
}

// Record `i` of a file; a read without qualities is a FASTA record, but for
// every other empty one, which is an empty FASTQ record.
inline void AppendRecord(std::string& text, const Read& r, size_t i, const TextStyle& style) {
  const char* eol = style.crlf ? "\r\n" : "\n";
  const bool fastq = !r.qual.empty() || (r.seq.empty() && i % 2 == 0);
  const std::string name = "r" + std::to_string(i);
  text += (fastq ? "@" : ">") + name + (i % 3 ? " some comment" : "") + eol;
  AppendLines(text, r.seq, fastq ? style.fastq_wrap : style.fasta_wrap, eol);
  if (fastq) {
    text += (i % 5 ? "+" : "+" + name) + eol;
    AppendLines(text, r.qual, style.fastq_wrap, eol);
  }
  if (style.blank_lines && i % 7 == 0) text += eol;
}

// Where a stream's first segment is cut at the earliest; its first look
// reaches 16 KiB further.
constexpr size_t kFirstCut = size_t{512} << 10;

// Reads and their text, about `style.text_bytes` of it.
inline void DrawRecords(std::mt19937_64& gen, const ReadStyle& style, const TextStyle& text_style,
                        std::vector<Read>& reads, std::string& text) {
  ReadDrawer drawer(gen, Draw(gen, 200000, 1000000));
  bool huge_due = style.huge_record, straddle_due = style.straddle;
  const size_t huge_at = Draw(gen, 0, style.text_bytes / 2);
  while (text.size() < style.text_bytes) {
    const bool fastq =
        style.format == Format::Fastq || (style.format == Format::Mixed && !Chance(gen, 30));
    size_t len = drawer.length(style.lengths);
    if (straddle_due && text.size() > kFirstCut - 50000) {
      // At least 72000 bytes from at most 50000 before the first cut: past
      // the first look, so that the cut must reach further.
      if (text.size() < kFirstCut) len = Draw(gen, 72000, 100000) / (fastq ? 2 : 1);
      straddle_due = false;
    }
    if (huge_due && text.size() >= huge_at) {
      len = Draw(gen, 1600000, 2200000);  // past 512 KiB + 1 MiB
      huge_due = false;
    }
    reads.push_back(drawer.draw(len, fastq));
    AppendRecord(text, reads.back(), reads.size() - 1, text_style);
  }
}

}  // namespace cli_test
