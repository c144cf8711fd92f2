#include "sketch/StreamCounter.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "sketch/CounterWords.h"
#include "sketch/SketchFile.h"

namespace {

constexpr uint64_t kMinCountersPerLevel = 8192;
constexpr uint64_t kCountersPerWord = 32;
constexpr uint64_t kLevels = 32;
// Largest word count whose size in bytes still fits in 64 bits.
constexpr uint64_t kMaxWords = (uint64_t{1} << 60) - 1;

// The size of the pages a table's own mapping is laid out for.
constexpr size_t kHugePageBytes = size_t{2} << 20;

// Tables come from calloc, whose large blocks are fresh pages: a sketch
// costs memory only where it is written. Only the tables that hashing threads
// fill take huge pages (mapTableOnHugePages): a huge page is taken whole where
// a table touches it, which made single-thread runs take more memory than
// before, and no less time.
uint64_t* zeroedWords(uint64_t count) {
  if (count > kMaxWords) throw std::bad_array_new_length();
  void* p = std::calloc(count, sizeof(uint64_t));
  if (!p) throw std::bad_alloc();
  return static_cast<uint64_t*>(p);
}

// Two-bit lanes take many operations per word, so the merge gains from wider
// vectors: a copy for processors with AVX2 is chosen when the program is loaded.
// ThreadSanitizer cannot run such load-time choices (they run before it is set
// up), so its builds keep the one portable copy.
#if defined(__SANITIZE_THREAD__)
#define CORVANE_MERGE_CLONES
#else
#define CORVANE_MERGE_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
CORVANE_MERGE_CLONES uint64_t mergeLevel(uint64_t* dst, const uint64_t* src, uint64_t words) {
  return MergeCounterWords(dst, src, words);
}
CORVANE_MERGE_CLONES void addWords(uint64_t* dst, const uint64_t* src, uint64_t words) {
  AddCounterWords(dst, src, words);
}

}  // namespace

unsigned long roundUpPowerOfTwo(unsigned long x) {
  uint64_t y = x - 1;
  y |= y >> 1;
  y |= y >> 2;
  y |= y >> 4;
  y |= y >> 8;
  y |= y >> 16;
  y |= y >> 32;
  return y + 1;
}

uint64_t WordsPerLevelFor(double e) {
  const double wanted = 48.0 / (e * e) + 1.0;
  // Rejects 0 (infinite quotient), NaN and quotients beyond 64 bits.
  if (!(wanted < 18446744073709551616.0)) return 0;
  uint64_t x = static_cast<uint64_t>(wanted);
  if (x < kMinCountersPerLevel) x = kMinCountersPerLevel;
  return roundUpPowerOfTwo((x + 31) >> 5);
}

double SketchBytesFor(double e) {
  return (static_cast<double>(WordsPerLevelFor(e)) + 1.0) * kLevels * sizeof(uint64_t);
}

StreamCounter::StreamCounter(double e, int seed) : hash_seed(seed), error_rate(e) {
  words_per_level = WordsPerLevelFor(e);
  // Rates that cannot size a table get the smallest one; the command line
  // refuses them before a sketch is ever built.
  if (words_per_level == 0) words_per_level = kMinCountersPerLevel / kCountersPerWord;
  allocate();
}

StreamCounter::StreamCounter(const StreamCounter& other)
    : hash_seed(other.hash_seed),
      error_rate(other.error_rate),
      words_per_level(other.words_per_level),
      MAX_TABLE(other.MAX_TABLE),
      counter_bits(other.counter_bits),
      counters_per_word(other.counters_per_word),
      counter_max(other.counter_max),
      hash_kind(other.hash_kind),
      pair(other.pair) {
  allocate();
}

void SketchTableDeleter::operator()(uint64_t* p) const {
  if (mapped_bytes > 0)
    ::munmap(p, mapped_bytes);
  else
    std::free(p);
}

void StreamCounter::mapTableOnHugePages() {
  const uint64_t bytes = counterWords() * sizeof(uint64_t);
  if (bytes < kHugePageBytes || bytes % kHugePageBytes != 0 || total != 0) return;
  for (uint64_t l = 0; l < MAX_TABLE; ++l)
    if (level_sums[l] != 0) return;
  // Fresh anonymous memory is zero. Mapped one page longer, so that an
  // aligned run of `bytes` lies within; the rest is given back.
  const size_t span = bytes + kHugePageBytes;
  void* const raw =
      ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = aligned + bytes;
  if (start + span > end) ::munmap(reinterpret_cast<void*>(end), start + span - end);
  void* const table = reinterpret_cast<void*>(aligned);
  ::madvise(table, bytes, MADV_HUGEPAGE);
  counters = Table(static_cast<uint64_t*>(table), SketchTableDeleter{bytes});
}

StreamCounter::~StreamCounter() {
  counters.reset();
  level_sums.reset();
}

void StreamCounter::clear() {
  std::memset(counters.get(), 0, counterWords() * sizeof(uint64_t));
  std::memset(level_sums.get(), 0, MAX_TABLE * sizeof(uint64_t));
  total = 0;
}

void StreamCounter::allocate() {
  level_max = words_per_level * counters_per_word * counter_max;
  index_mask = words_per_level * counters_per_word - 1;
  total = 0;
  level_sums.reset(zeroedWords(MAX_TABLE));
  counters.reset();
  if (words_per_level > kMaxWords / MAX_TABLE) throw std::bad_array_new_length();
  counters = Table(zeroedWords(words_per_level * MAX_TABLE));
}

void StreamCounter::merge(const StreamCounter& other) {
  const StreamCounter* one[] = {&other};
  mergeAll(one, 1, 1);
}

namespace {

// Adds `count` tables of the shape of `table` to it, piece by piece, pieces
// shared out between `threads` threads in runs, and recounts `level_sums`.
// `piece_of(f, first, n, buffer)` gives the n words of table f from word
// `first` on (in `buffer`, which it may fill, or elsewhere) or null when it
// cannot. Returns the first table that could not be given, or `count`.
template <typename PieceOf>
size_t AddTablesInPieces(uint64_t* table, uint64_t* level_sums, uint64_t words, uint64_t levels,
                         size_t count, size_t threads, uint64_t piece_words, PieceOf piece_of) {
  const uint64_t all = words * levels;
  const uint64_t pieces = (all + piece_words - 1) / piece_words;
  threads = std::max<size_t>(1, std::min<uint64_t>(threads, pieces));
  // Each thread recounts the parts of levels that its pieces cover.
  std::vector<std::vector<uint64_t>> sums(threads, std::vector<uint64_t>(levels, 0));
  std::atomic<size_t> failed{count};
  auto add_pieces = [&](size_t t) {
    std::vector<uint64_t> buffer;
    for (uint64_t p = pieces * t / threads; p < pieces * (t + 1) / threads; ++p) {
      const uint64_t first = p * piece_words;
      const uint64_t n = std::min(piece_words, all - first);
      uint64_t* dst = table + first;
      for (size_t f = 0; f < count; ++f) {
        if (failed.load(std::memory_order_relaxed) < count) return;
        const uint64_t* piece = piece_of(f, first, n, buffer);
        if (!piece) {
          size_t none = count;
          failed.compare_exchange_strong(none, f);
          return;
        }
        if (f + 1 < count) {
          addWords(dst, piece, n);
          continue;
        }
        // The last table's addition also recounts; a piece may end inside a
        // level or hold several.
        for (uint64_t at = 0; at < n;) {
          const uint64_t level = (first + at) / words;
          const uint64_t run = std::min(n - at, (level + 1) * words - (first + at));
          sums[t][level] += mergeLevel(dst + at, piece + at, run);
          at += run;
        }
      }
    }
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(add_pieces, t);
  add_pieces(0);
  for (std::thread& h : helpers) h.join();
  if (failed < count) return failed;
  for (uint64_t level = 0; level < levels; ++level) {
    level_sums[level] = 0;
    for (const std::vector<uint64_t>& part : sums) level_sums[level] += part[level];
  }
  return count;
}

}  // namespace

void StreamCounter::mergeAll(const StreamCounter* const* others, size_t count, size_t threads) {
  if (count == 0) return;
  AddTablesInPieces(counters.get(), level_sums.get(), words_per_level, MAX_TABLE, count, threads,
                    kMergePieceWords,
                    [others](size_t f, uint64_t first, uint64_t, std::vector<uint64_t>&) {
                      return static_cast<const uint64_t*>(others[f]->counters.get() + first);
                    });
  for (size_t f = 0; f < count; ++f) total += others[f]->total;
}

bool StreamCounter::mergeFiles(SketchFileReader* const* files, size_t count, size_t threads,
                               uint64_t piece_words) {
  if (count == 0) return true;
  if (piece_words == 0) return false;
  for (size_t f = 0; f < count; ++f)
    if (files[f]->header().words_per_level != words_per_level) return false;
  const uint64_t levels = MAX_TABLE;
  const size_t failed = AddTablesInPieces(
      counters.get(), level_sums.get(), words_per_level, levels, count, threads, piece_words,
      [files, levels](size_t f, uint64_t first, uint64_t n, std::vector<uint64_t>& buffer) {
        if (buffer.size() < n) buffer.resize(n);
        const bool read = files[f]->readWordsAt(buffer.data(), n, levels + first);
        return read ? static_cast<const uint64_t*>(buffer.data()) : nullptr;
      });
  if (failed < count) {
    files[failed]->reportReadError();
    return false;
  }
  for (size_t f = 0; f < count; ++f) total += files[f]->header().total;
  return true;
}

// Per lane of 2-bit counters, whether the sum over the tables reaches 1, 2
// and 3, kept as one bit per lane: a word of the union is full when the
// "reaches 3" bits are all set.
bool StreamCounter::LevelFullInUnion(const StreamCounter* const* tables, size_t count,
                                     uint64_t level) {
  constexpr uint64_t kLow = 0x5555555555555555ULL;
  const uint64_t words = tables[0]->words_per_level;
  const uint64_t first = level * words;
  for (uint64_t w = first; w < first + words; ++w) {
    uint64_t one = 0, two = 0, three = 0;
    for (size_t t = 0; t < count && three != kLow; ++t) {
      const uint64_t x = loadWord(&tables[t]->counters[w]);
      const uint64_t x1 = (x | x >> 1) & kLow, x2 = (x >> 1) & kLow, x3 = x & (x >> 1) & kLow;
      three |= x3 | (two & x1) | (one & x2);
      two |= x2 | (one & x1);
      one |= x1;
    }
    if (three != kLow) return false;
  }
  return true;
}
