#include "sketch/SketchFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "sketch/StreamCounter.h"

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "sketch files are read and written as raw little-endian words"
#endif

namespace {

template <typename T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

template <typename T>
T take(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

bool isPowerOfTwo(uint64_t x) {
  return x != 0 && (x & (x - 1)) == 0;
}

constexpr uint64_t kMinWordsPerLevel = 256;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

void refuse(const std::string& name, const std::string& why) {
  std::cerr << "Error: cannot load sketch file " << name << ": " << why << std::endl;
}

}  // namespace

uint64_t SketchBodyBytes(uint64_t words_per_level, uint64_t levels) {
  const __uint128_t bytes =
      kSketchHeaderBytes + __uint128_t{8} * levels * (__uint128_t{words_per_level} + 1);
  return bytes > UINT64_MAX ? 0 : static_cast<uint64_t>(bytes);
}

bool StreamCounter::writeBinary(const std::string& filename) const {
  std::string head;
  if (hash_kind != HashKind::Xor) {
    head.append(kSketchMagic, sizeof(kSketchMagic));
    put<uint32_t>(head, kSketchFormatVersion);
    put<uint32_t>(head, static_cast<uint32_t>(hash_kind));
  }
  put<int32_t>(head, hash_seed);
  put<uint64_t>(head, words_per_level);
  put<double>(head, error_rate);
  put<uint64_t>(head, total);
  put<uint64_t>(head, MAX_TABLE);
  if (!WriteFileAtomically(filename, head, level_sums.get(), MAX_TABLE * sizeof(uint64_t),
                           counters.get(), counterWords() * sizeof(uint64_t))) {
    std::cerr << "Error: could not write to file " << filename << std::endl;
    return false;
  }
  return true;
}

bool StreamCounter::loadBinary(const std::string& filename) {
  File file(std::fopen(filename.c_str(), "rb"));
  struct stat status;
  if (!file || ::fstat(::fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
    refuse(filename, "not a readable file");
    return false;
  }
  const uint64_t file_bytes = static_cast<uint64_t>(status.st_size);
  unsigned char head[kSketchPreambleBytes + kSketchHeaderBytes];
  const size_t got = std::fread(head, 1, sizeof(head), file.get());

  HashKind kind = HashKind::Xor;
  uint64_t offset = 0;
  if (got >= kSketchPreambleBytes && std::memcmp(head, kSketchMagic, sizeof(kSketchMagic)) == 0) {
    const uint32_t version = take<uint32_t>(head + 8);
    const uint32_t stored_kind = take<uint32_t>(head + 12);
    if (version != kSketchFormatVersion || stored_kind != static_cast<uint32_t>(HashKind::Min)) {
      refuse(filename, "unknown format version " + std::to_string(version) + " or hash kind " +
                           std::to_string(stored_kind));
      return false;
    }
    kind = HashKind::Min;
    offset = kSketchPreambleBytes;
  }
  if (got < offset + kSketchHeaderBytes) {
    refuse(filename, "the file ends inside its header");
    return false;
  }
  const unsigned char* h = head + offset;
  const int32_t seed = take<int32_t>(h);
  const uint64_t words = take<uint64_t>(h + 4);
  const double rate = take<double>(h + 12);
  const uint64_t stored_total = take<uint64_t>(h + 20);
  const uint64_t max_table = take<uint64_t>(h + 28);

  if (max_table != MAX_TABLE) {
    std::cerr << "Error: Max table size doesn't match" << std::endl;
    std::cerr << "MAX_TABLE = " << MAX_TABLE << std::endl;
    std::cerr << "max_table = " << max_table << std::endl;
    return false;
  }
  if (!isPowerOfTwo(words) || words < kMinWordsPerLevel) {
    refuse(filename,
           "words per level " + std::to_string(words) + " is not a power of two of at least 256");
    return false;
  }
  const uint64_t body = SketchBodyBytes(words, MAX_TABLE);
  if (body == 0 || file_bytes != offset + body) {
    refuse(filename, "expected " + std::to_string(offset + body) + " bytes for " +
                         std::to_string(words) + " words per level, found " +
                         std::to_string(file_bytes));
    return false;
  }

  if (words != words_per_level || !counters) {
    uint64_t* sums = static_cast<uint64_t*>(std::malloc(MAX_TABLE * sizeof(uint64_t)));
    uint64_t* table = static_cast<uint64_t*>(std::malloc(words * MAX_TABLE * sizeof(uint64_t)));
    if (!sums || !table) {
      std::free(sums);
      std::free(table);
      refuse(filename, "out of memory for " + std::to_string(body) + " bytes");
      return false;
    }
    level_sums.reset(sums);
    counters.reset(table);
  }
  if (std::fseek(file.get(), static_cast<long>(offset + kSketchHeaderBytes), SEEK_SET) != 0 ||
      std::fread(level_sums.get(), sizeof(uint64_t), MAX_TABLE, file.get()) != MAX_TABLE ||
      std::fread(counters.get(), sizeof(uint64_t), words * MAX_TABLE, file.get()) !=
          words * MAX_TABLE) {
    // The arrays may hold part of the file now; leave the sketch empty rather
    // than half-loaded.
    std::memset(level_sums.get(), 0, MAX_TABLE * sizeof(uint64_t));
    words_per_level = words;
    level_max = words * counters_per_word * counter_max;
    index_mask = words * counters_per_word - 1;
    std::memset(counters.get(), 0, counterWords() * sizeof(uint64_t));
    total = 0;
    refuse(filename, "read error");
    return false;
  }
  hash_kind = kind;
  hash_seed = seed;
  words_per_level = words;
  error_rate = rate;
  total = stored_total;
  index_mask = words * counters_per_word - 1;
  level_max = words * counters_per_word * counter_max;
  return true;
}
