/*
 * Inputs reach the code under test as paths that name a descriptor held by the object, so the
 * object must outlive every open of its path.
 */
#include "FuzzSupport.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

MemoryFile::MemoryFile(const uint8_t* data, size_t size) {
  fd_ = ::memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd_ < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd_, data + written, size - written);
    if (n <= 0) {
      std::perror("write");
      std::abort();
    }
    written += static_cast<size_t>(n);
  }
  // Opening this path gives a new file description at offset 0, although fd_ itself stands at the
  // end after the writes.
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
  ::close(fd_);
}

PipedInput::PipedInput(const uint8_t* data, size_t size) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    std::abort();
  }
  // Written before anyone reads: the whole input must fit.
  const int capacity =
      size > (1 << 20) ? -1 : ::fcntl(ends[1], F_SETPIPE_SZ, std::max<int>(size, 1));
  // F_SETPIPE_SZ returns the capacity set, rounded up to whole pages (5000 bytes give 8192 with 4
  // KiB pages), or -1. With too little room the blocking write below would hang, as nobody reads
  // yet.
  bool whole = capacity >= 0 && static_cast<size_t>(capacity) >= size;
  for (size_t written = 0; whole && written < size;) {
    const ssize_t n = ::write(ends[1], data + written, size - written);
    whole = n > 0;
    written += whole ? static_cast<size_t>(n) : 0;
  }
  ::close(ends[1]);
  fd_ = ends[0];
  if (whole) path_ = "/proc/self/fd/" + std::to_string(fd_);
}

PipedInput::~PipedInput() {
  ::close(fd_);
}

void SilenceStreams() {
  // A null buffer sets badbit, so output is dropped; stdio's stderr, which Expect() prints to,
  // still works.
  std::cout.rdbuf(nullptr);
  std::cerr.rdbuf(nullptr);
}

void Expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
