#include "io/fastx/FastxScan.h"

#include <cstring>

namespace {

// Index of the first '\n' at or after i, or n.
uint64_t lineEnd(const char* p, uint64_t i, uint64_t n) {
  const void* q = std::memchr(p + i, '\n', n - i);
  return q ? static_cast<uint64_t>(static_cast<const char*>(q) - p) : n;
}

}  // namespace

RecordScan ScanFastxRecord(const char* p, uint64_t n, uint64_t from, bool at_end,
                           uint64_t bases_limit, ScannedRecord& record) {
  // Where the input runs out: the verdict then rests on its end, if known.
  auto out_of_bytes = [&](RecordScan verdict_at_end) {
    record.used_end = true;
    return at_end ? verdict_at_end : RecordScan::NeedMore;
  };

  uint64_t i = from;
  while (i < n && p[i] != '>' && p[i] != '@') ++i;
  if (i == n) return at_end ? out_of_bytes(RecordScan::End) : RecordScan::NoHeader;
  record.start = i;
  const bool fastq = p[i] == '@';
  uint64_t e = lineEnd(p, i, n);
  if (e == n) return out_of_bytes(fastq ? RecordScan::Malformed : RecordScan::End);
  i = e + 1;

  // Sequence lines, until a line starts with '>', '+' or '@' or the input ends.
  uint64_t seq = 0;
  for (;;) {
    if (i == n) {
      if (!at_end) return RecordScan::NeedMore;
      record.used_end = true;
      break;
    }
    const char c = p[i];
    if (c == '>' || c == '+' || c == '@') break;
    if (c == '\n') {
      ++i;
      continue;
    }
    e = lineEnd(p, i, n);
    record.in_place = seq == 0;
    if (seq == 0) record.seq_at = i;
    seq += e - i;
    if (seq >= bases_limit) return RecordScan::TooLong;
    if (e == n) {
      if (!at_end) return RecordScan::NeedMore;
      record.used_end = true;
      i = n;
      break;
    }
    i = e + 1;
  }
  if (i == n || p[i] != '+') {
    if (fastq) return RecordScan::Malformed;
    record.cut = i;  // at the '>' or '@' that starts the next record, or the end
    record.length = seq;
    return RecordScan::Record;
  }

  record.quality = true;
  // The rest of the '+' line is skipped; then at least one quality line, and
  // more until there are as many quality characters as bases. More than that
  // is malformed however the line goes on.
  e = lineEnd(p, i, n);
  if (e == n) return out_of_bytes(RecordScan::Malformed);
  i = e + 1;
  record.qual_at = i;
  uint64_t qual = 0;
  do {
    record.in_place = record.in_place && i == record.qual_at;
    if (i == n) {
      if (!at_end) return RecordScan::NeedMore;
      record.used_end = true;
      break;
    }
    e = lineEnd(p, i, n);
    qual += e - i;
    if (qual > seq) return RecordScan::Malformed;
    if (e == n) {
      if (!at_end) return RecordScan::NeedMore;
      record.used_end = true;
      i = n;
    } else {
      i = e + 1;
    }
  } while (qual < seq);
  if (qual != seq) return RecordScan::Malformed;
  record.cut = i;
  record.length = seq;
  return RecordScan::Record;
}
