#pragma once

#include <string>
#include <vector>

// Copies of the reads a source handed out.
struct ReadCopy {
  std::string seq;
  std::string qual;
  bool has_qual = false;

  bool operator==(const ReadCopy& o) const {
    return seq == o.seq && qual == o.qual && has_qual == o.has_qual;
  }
};

// What reading one file gave: whether it opened, its reads, whether it ended
// failed, and every "Error: " line it printed.
struct Drained {
  bool opened = false;
  std::vector<ReadCopy> reads;
  bool failed = false;
  std::vector<std::string> errors;
};

// Opens `path` with OpenBamSource and reads it to the end, capturing stderr.
Drained ReadAll(const std::string& path, int threads = 1, const std::string& reference = "");

// True when there is exactly one error line and it names `path`.
bool OneErrorNaming(const Drained& d, const std::string& path);
