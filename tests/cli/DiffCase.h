#pragma once

// One case of the differential test, drawn whole from (seed, index): the
// reads and their text, the options of the runs, and the containers the
// text is given in. A failure names the seed and the index, which draw the
// same case again.

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Containers.h"
#include "RandomReads.h"

namespace cli_test {

struct RunOptions {
  std::vector<uint64_t> q;
  std::vector<uint64_t> k;
  bool xor_hash = false;
  std::string error_rate;  // empty: the default
  int32_t seed = 1;
  bool binary = false;  // sketch files are compared too

  // The options without -t, the output and the input.
  std::vector<std::string> args() const {
    auto list = [](const std::vector<uint64_t>& values) {
      std::string text;
      for (uint64_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
      return text;
    };
    std::vector<std::string> a = {"-q", list(q), "-k", list(k), "-s", std::to_string(seed)};
    if (!error_rate.empty()) a.insert(a.end(), {"-e", error_rate});
    if (xor_hash) a.push_back("--hash=xor");
    return a;
  }
};

struct DiffCase {
  uint64_t base_seed = 0;
  uint64_t index = 0;
  ReadStyle read_style;
  TextStyle text_style;
  RunOptions options;
  std::vector<Container> containers;  // the plain file first
  std::vector<Read> reads;
  std::string text;

  std::string describe() const {
    static const char* const formats[] = {"FASTQ", "FASTA", "FASTA and FASTQ"};
    static const char* const lengths[] = {"short", "long", "short and long"};
    std::ostringstream d;
    d << "case " << index << " of seed " << base_seed << " (again: CORVANE_DIFF_SEED=" << base_seed
      << " CORVANE_DIFF_FIRST=" << index
      << " CORVANE_DIFF_CASES=1): " << formats[static_cast<int>(read_style.format)] << ", "
      << lengths[static_cast<int>(read_style.lengths)] << " reads"
      << (read_style.huge_record ? " and one of about 2 Mb" : "")
      << (read_style.straddle ? ", one long over the first cut" : "") << ", " << reads.size()
      << " records, " << text.size() << " bytes, FASTA lines of " << text_style.fasta_wrap
      << ", FASTQ lines of " << text_style.fastq_wrap << (text_style.crlf ? ", CRLF" : "")
      << (text_style.blank_lines ? ", blank lines" : "") << "; options:";
    for (const std::string& a : options.args()) d << " " << a;
    d << (options.binary ? "; sketch files compared" : "") << "; in:";
    for (const Container& c : containers) d << " [" << Describe(c) << "]";
    return d.str();
  }
};

// The format and, in DrawOptions, the error rate and the containers follow
// the case index, so that a handful of cases gives each of them.
inline ReadStyle DrawReadStyle(std::mt19937_64& gen, uint64_t index) {
  ReadStyle s;
  const uint64_t l = gen() % 100;
  s.format = static_cast<Format>(index % 3);
  s.lengths = l < 35 ? Lengths::Short : l < 65 ? Lengths::Long : Lengths::Both;
  s.huge_record = s.lengths != Lengths::Short && Chance(gen, 10);
  s.straddle = s.lengths != Lengths::Short && Chance(gen, 75);
  // Above three segments of a plain file (1.5 MiB) and, packed, of BGZF
  // (384 KiB of compressed bytes).
  s.text_bytes = Draw(gen, 1700000, 2600000);
  return s;
}

inline TextStyle DrawTextStyle(std::mt19937_64& gen) {
  TextStyle s;
  const uint64_t w = gen() % 100;
  s.fasta_wrap = w < 25 ? 0 : w < 55 ? 60 : w < 85 ? 80 : Draw(gen, 1, 200);
  s.fastq_wrap = Chance(gen, 10) ? Draw(gen, 20, 120) : 0;
  s.crlf = Chance(gen, 15);
  s.blank_lines = Chance(gen, 10);
  return s;
}

// Several cutoffs for every k (one group per k, or two past eight cutoffs);
// a k of at most 31, one above, sometimes one past the eight-read pass
// (255); error rates whose tables share their upper levels between threads
// (0.015 and the default) and tiny ones that fill (0.9, 1).
inline RunOptions DrawOptions(std::mt19937_64& gen, uint64_t index) {
  RunOptions o;
  o.k = {Chance(gen, 10) ? Draw(gen, 1, 8) : Draw(gen, 9, 31),
         Chance(gen, 70) ? Draw(gen, 32, 100) : Draw(gen, 101, 255)};
  if (Chance(gen, 20)) o.k.push_back(Draw(gen, 256, 400));
  if (Chance(gen, 5)) {
    o.q = {0, 5, 10, 15, 20, 25, 30, 35, 40};
    o.k = {o.k[gen() % o.k.size()]};
  } else if (Chance(gen, 40)) {
    o.q = {0, 10, 20, 30};
  } else {
    for (uint64_t n = Draw(gen, 2, 4); o.q.size() < n;) {
      const uint64_t q = Draw(gen, 0, 41);
      if (std::find(o.q.begin(), o.q.end(), q) == o.q.end()) o.q.push_back(q);
    }
  }
  o.xor_hash = Chance(gen, 30);
  o.error_rate = std::vector<std::string>{"0.015", "0.9", "", "1"}[index % 4];
  o.seed = static_cast<int32_t>(Draw(gen, 1, 1000000));
  o.binary = Chance(gen, 50);
  return o;
}

// The plain file, then two other containers.
inline std::vector<Container> DrawContainers(std::mt19937_64& gen, uint64_t index) {
  const Delivery others[] = {Delivery::File,         Delivery::File,     Delivery::Dash,
                             Delivery::DashFromFile, Delivery::DevStdin, Delivery::FdLink,
                             Delivery::Fifo};
  const size_t n = sizeof(others) / sizeof(others[0]);
  std::vector<Container> chosen = {{Delivery::File, Packing::Plain}};
  for (uint64_t at : {2 * index % n, (2 * index + 1) % n}) {
    Container c{others[at], Packing::Plain};
    const uint64_t p = gen() % 100;
    if (at < 2)
      c.packing = at == 0 ? Packing::Gzip : Packing::Bgzf;
    else
      c.packing = p < 45 ? Packing::Plain : p < 85 ? Packing::Gzip : Packing::Bgzf;
    chosen.push_back(c);
  }
  return chosen;
}

inline DiffCase DrawCase(uint64_t base_seed, uint64_t index) {
  DiffCase c;
  c.base_seed = base_seed;
  c.index = index;
  std::mt19937_64 gen(Mix(base_seed) ^ Mix(~index));
  c.read_style = DrawReadStyle(gen, index);
  c.text_style = DrawTextStyle(gen);
  c.options = DrawOptions(gen, index);
  c.containers = DrawContainers(gen, index);
  DrawRecords(gen, c.read_style, c.text_style, c.reads, c.text);
  return c;
}

}  // namespace cli_test
