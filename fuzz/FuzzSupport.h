#pragma once

// Helpers shared by the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <string>

// One input as a file that the code under test opens by name, as the programs
// open theirs: an anonymous file in memory, named through /proc/self/fd, so
// that no run touches the disk or leaves anything behind.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// One input in a pipe, named through /proc/self/fd as a shell's process
// substitution names one: a stream that can be read only once, written whole
// and closed before it is read. The path is empty when the pipe cannot hold
// the input.
class PipedInput {
 public:
  PipedInput(const uint8_t* data, size_t size);
  ~PipedInput();
  PipedInput(const PipedInput&) = delete;
  PipedInput& operator=(const PipedInput&) = delete;

  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Sends what the code under test prints on std::cout and std::cerr nowhere:
// most inputs are meant to draw messages, which would bury the fuzzer's own.
void SilenceStreams();

// Ends the run as a finding (libFuzzer keeps the input) when `ok` is false.
void Expect(bool ok, const char* what);
