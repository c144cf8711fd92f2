// Helpers for the tests of the FASTA/FASTQ reader and of the ways its input is
// cut up: the records a reader gives, and random text that hits the record
// grammar's awkward cases.
#pragma once

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "io/source/ReadSource.h"

struct Parsed {
  std::vector<std::string> records;  // sequence, '|', quality (or '-')
  bool failed = false;
  std::string errors;
};

inline void readAll(ReadSource& source, Parsed& out) {
  ReadView r;
  while (source.next(r)) {
    std::string record(r.seq, r.len);
    record += r.qual ? "|" + std::string(r.qual, r.len) : "-";
    out.records.push_back(record);
  }
  out.failed = out.failed || source.failed();
}

// Random FASTA/FASTQ-like text with the awkward cases: multi-line records,
// empty lines, carriage returns anywhere (lines of nothing else included),
// quality lines starting with '@' or '+', quality of the wrong length, FASTQ
// records cut short, FASTA records with a quality part, text before the first
// header, no final newline.
inline std::string RandomFastxText(std::mt19937& gen) {
  auto pick = [&](int n) { return static_cast<int>(gen() % n); };
  auto chars = [&](const char* alphabet, int max) {
    std::string s;
    const int n = pick(max + 1);
    const size_t a = std::char_traits<char>::length(alphabet);
    for (int i = 0; i < n; ++i) s += alphabet[gen() % a];
    return s;
  };
  auto eol = [&] {
    const int e = pick(8);
    return e == 0 ? std::string("\r\n") : e == 1 ? std::string("\r\r\n") : std::string("\n");
  };
  std::string text;
  if (pick(8) == 0) text += chars("xy \r\n", 6);
  const int records = 1 + pick(8);
  for (int r = 0; r < records; ++r) {
    const bool fastq = pick(3) != 0;
    text += fastq ? "@" : ">";
    if (pick(20) == 0) break;  // a header character, and nothing after it
    text += chars("ab \t\r", 5) + eol();
    std::string seq;
    const int lines = pick(4);
    for (int l = 0; l < lines; ++l) {
      if (pick(6) == 0) {
        text += pick(2) ? "\r" + eol() : eol();
        continue;
      }
      const std::string line = chars("ACGTN\r", 12);
      seq += line;
      text += line + eol();
    }
    seq.erase(std::remove(seq.begin(), seq.end(), '\r'), seq.end());
    if (fastq ? pick(12) == 0 : pick(8) != 0) continue;  // FASTQ cut short; plain FASTA
    text += "+" + chars("ab", 2) + eol();
    int length = static_cast<int>(seq.size());
    if (pick(10) == 0) length += pick(5) - 2;
    const int qual_lines = 1 + pick(2);
    for (int l = 0; l < qual_lines && length >= 0; ++l) {
      const int part = l + 1 == qual_lines ? length : pick(length + 1);
      std::string q;
      for (int i = 0; i < part; ++i) q += "@+>I#"[gen() % 5];
      if (pick(4) == 0 && !q.empty()) q.insert(pick(static_cast<int>(q.size())), "\r");
      length -= part;
      text += q + eol();
    }
  }
  if (!text.empty() && pick(4) == 0) text.pop_back();
  return text;
}
