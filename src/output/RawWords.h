#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

// The file formats (sketch files, spectrum sample files) are the machine's
// words as they lie in memory: little-endian, checked when compiled.
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "sketch and spectrum files are read and written as raw little-endian words"
#endif

// Appends `value`'s bytes to `out`.
template <typename T>
void PutRawWord(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// A value from the bytes at `bytes`, which need not be aligned.
template <typename T>
T TakeRawWord(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

// Reads from `offset` on until `bytes` bytes arrived or the file ended;
// returns how many arrived.
inline uint64_t ReadRawBytesAt(int fd, void* out, uint64_t bytes, uint64_t offset) {
  char* p = static_cast<char*>(out);
  uint64_t got = 0;
  while (got < bytes) {
    const size_t piece = std::min<uint64_t>(bytes - got, uint64_t{1} << 30);
    const ssize_t n = ::pread(fd, p + got, piece, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  return got;
}
