#pragma once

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
