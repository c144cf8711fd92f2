/*
 * Reads an alignment file to its end and keeps what came out as plain values for tests to compare.
 * ReadAll captures stderr, opens the source and drains it into copies, then filters the captured
 * text down to its error lines.
 */
#include "BamDrain.h"

#include <gtest/gtest.h>

#include <sstream>

#include "io/bam/BamSource.h"

namespace {

// No test file holds this many reads; a source that keeps going is broken.
constexpr size_t kReadLimit = 10'000'000;

std::vector<std::string> ErrorLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Error: ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

void Drain(ReadSource& source, Drained& d) {
  ReadView read;
  while (d.reads.size() < kReadLimit && source.next(read)) {
    ReadCopy copy;
    copy.seq.assign(read.seq, read.len);
    // Keeps a read without qualities apart from one whose quality string is empty.
    copy.has_qual = read.qual != nullptr;
    if (read.qual) copy.qual.assign(read.qual, read.len);
    d.reads.push_back(std::move(copy));
  }
  EXPECT_LT(d.reads.size(), kReadLimit) << "the source never ends";
  d.failed = source.failed();
}

}  // namespace

Drained ReadAll(const std::string& path, int threads, const std::string& reference) {
  Drained d;
  testing::internal::CaptureStderr();
  {
    // The source lives only in this block, so anything it prints while being destroyed is still
    // captured.
    std::unique_ptr<ReadSource> source = OpenBamSource(path, threads, reference);
    d.opened = source != nullptr;
    if (source) Drain(*source, d);
  }
  d.errors = ErrorLines(testing::internal::GetCapturedStderr());
  return d;
}

bool OneErrorNaming(const Drained& d, const std::string& path) {
  return d.errors.size() == 1 && d.errors[0].find(path) != std::string::npos;
}
