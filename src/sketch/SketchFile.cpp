#include "sketch/SketchFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Reads from `offset` on until `bytes` bytes arrived or the file ended;
// returns how many arrived.
uint64_t readAt(int fd, void* out, uint64_t bytes, uint64_t offset) {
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

SketchHeader HeaderOf(const StreamCounter& sketch) {
  SketchHeader head;
  head.hash_kind = sketch.hash_kind;
  head.hash_seed = sketch.hash_seed;
  head.words_per_level = sketch.words_per_level;
  head.error_rate = sketch.error_rate;
  head.total = sketch.total;
  return head;
}

void SketchFileReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SketchFileReader::open(const std::string& filename, uint64_t levels) {
  close();
  name_ = filename;
  header_ = SketchHeader();
  fd_ = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd_ < 0 || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    refuse(filename, "not a readable file");
    close();
    return false;
  }
  const uint64_t file_bytes = static_cast<uint64_t>(status.st_size);
  unsigned char head[kSketchPreambleBytes + kSketchHeaderBytes];
  const uint64_t got = readAt(fd_, head, sizeof(head), 0);

  HashKind kind = HashKind::Xor;
  uint64_t offset = 0;
  if (got >= kSketchPreambleBytes && std::memcmp(head, kSketchMagic, sizeof(kSketchMagic)) == 0) {
    const uint32_t version = take<uint32_t>(head + 8);
    const uint32_t stored_kind = take<uint32_t>(head + 12);
    if (version != kSketchFormatVersion || stored_kind != static_cast<uint32_t>(HashKind::Min)) {
      refuse(filename, "unknown format version " + std::to_string(version) + " or hash kind " +
                           std::to_string(stored_kind));
      close();
      return false;
    }
    kind = HashKind::Min;
    offset = kSketchPreambleBytes;
  }
  if (got < offset + kSketchHeaderBytes) {
    refuse(filename, "the file ends inside its header");
    close();
    return false;
  }
  const unsigned char* h = head + offset;
  const uint64_t words = take<uint64_t>(h + 4);
  const uint64_t stored_levels = take<uint64_t>(h + 28);

  if (stored_levels != levels) {
    std::cerr << "Error: Max table size doesn't match" << std::endl;
    std::cerr << "MAX_TABLE = " << levels << std::endl;
    std::cerr << "max_table = " << stored_levels << std::endl;
    close();
    return false;
  }
  if (!isPowerOfTwo(words) || words < kMinWordsPerLevel) {
    refuse(filename,
           "words per level " + std::to_string(words) + " is not a power of two of at least 256");
    close();
    return false;
  }
  const uint64_t body = SketchBodyBytes(words, levels);
  if (body == 0 || file_bytes != offset + body) {
    refuse(filename, "expected " + std::to_string(offset + body) + " bytes for " +
                         std::to_string(words) + " words per level, found " +
                         std::to_string(file_bytes));
    close();
    return false;
  }
  body_offset_ = offset + kSketchHeaderBytes;
  next_word_ = 0;
  header_.hash_kind = kind;
  header_.hash_seed = take<int32_t>(h);
  header_.words_per_level = words;
  header_.error_rate = take<double>(h + 12);
  header_.total = take<uint64_t>(h + 20);
  return true;
}

bool SketchFileReader::readWordsAt(uint64_t* out, uint64_t count, uint64_t first) const {
  const uint64_t bytes = count * sizeof(uint64_t);
  return fd_ >= 0 && readAt(fd_, out, bytes, body_offset_ + first * sizeof(uint64_t)) == bytes;
}

bool SketchFileReader::readWords(uint64_t* out, uint64_t count) {
  if (!readWordsAt(out, count, next_word_)) {
    reportReadError();
    return false;
  }
  next_word_ += count;
  return true;
}

void SketchFileReader::reportReadError() const {
  refuse(name_, "read error");
}

bool StreamCounter::loadBinary(const std::string& filename) {
  SketchFileReader file;
  if (!file.open(filename, MAX_TABLE)) return false;
  const SketchHeader& head = file.header();
  const uint64_t words = head.words_per_level;
  if (words != words_per_level || !counters) {
    uint64_t* sums = static_cast<uint64_t*>(std::malloc(MAX_TABLE * sizeof(uint64_t)));
    uint64_t* table = static_cast<uint64_t*>(std::malloc(words * MAX_TABLE * sizeof(uint64_t)));
    if (!sums || !table) {
      std::free(sums);
      std::free(table);
      refuse(filename,
             "out of memory for " + std::to_string(SketchBodyBytes(words, MAX_TABLE)) + " bytes");
      return false;
    }
    level_sums.reset(sums);
    counters.reset(table);
  }
  words_per_level = words;
  level_max = words * counters_per_word * counter_max;
  index_mask = words * counters_per_word - 1;
  if (!file.readWords(level_sums.get(), MAX_TABLE) ||
      !file.readWords(counters.get(), counterWords())) {
    // The arrays may hold part of the file now; leave the sketch empty rather
    // than half-loaded.
    std::memset(level_sums.get(), 0, MAX_TABLE * sizeof(uint64_t));
    std::memset(counters.get(), 0, counterWords() * sizeof(uint64_t));
    total = 0;
    return false;
  }
  hash_kind = head.hash_kind;
  hash_seed = head.hash_seed;
  error_rate = head.error_rate;
  total = head.total;
  return true;
}
