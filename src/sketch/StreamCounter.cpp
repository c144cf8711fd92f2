#include "sketch/StreamCounter.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "sketch/CounterWords.h"

namespace {

constexpr uint64_t kMinCountersPerLevel = 8192;
constexpr uint64_t kCountersPerWord = 32;
constexpr uint64_t kLevels = 32;
// Largest word count whose size in bytes still fits in 64 bits.
constexpr uint64_t kMaxWords = (uint64_t{1} << 60) - 1;

// The size of the pages a table's own mapping is laid out for.
constexpr size_t kHugePageBytes = size_t{2} << 20;

// Small tables come from calloc. A table of whole 2 MiB pages gets an
// anonymous mapping of its own, aligned to such a page: it costs memory only
// where it is written, and is never served from the heap (once a large block
// has been freed, malloc keeps blocks of that size on the heap, where calloc
// may have to clear them). Only the tables that hashing threads fill ask for
// huge pages (mapTableOnHugePages): a huge page is taken whole where a table
// touches it, which made single-thread runs take more memory than before, and
// no less time.
uint64_t* zeroedWords(uint64_t count) {
  if (count > kMaxWords) throw std::bad_array_new_length();
  void* p = std::calloc(count, sizeof(uint64_t));
  if (!p) throw std::bad_alloc();
  return static_cast<uint64_t*>(p);
}

// Two-bit lanes take many operations per word, so the merge gains from wider
// vectors (CounterWords.h).
CORVANE_WORD_CLONES uint64_t mergeLevel(uint64_t* dst, const uint64_t* src, uint64_t words) {
  return MergeCounterWords(dst, src, words);
}
CORVANE_WORD_CLONES void addWords(uint64_t* dst, const uint64_t* src, uint64_t words) {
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

namespace {

// `bytes` (whole huge pages) of fresh, zero memory at a huge page's start:
// mapped one page longer, so that an aligned run lies within, and the rest
// given back.
uint64_t* mapAlignedTable(size_t bytes) {
  const size_t span = bytes + kHugePageBytes;
  void* const raw =
      ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = aligned + bytes;
  if (start + span > end) ::munmap(reinterpret_cast<void*>(end), start + span - end);
  return reinterpret_cast<uint64_t*>(aligned);
}

}  // namespace

void StreamCounter::mapTableOnHugePages() {
  const size_t bytes = counters.get_deleter().mapped_bytes;
  if (bytes > 0) ::madvise(counters.get(), bytes, MADV_HUGEPAGE);
}

void StreamCounter::shareUpperLevels(StreamCounter* const* others, size_t count) {
  // Tables of a mapping of their own, whose shared part starts on a piece
  // of the merge (which then reads none of a thread's own part there).
  if (counters.get_deleter().mapped_bytes == 0 ||
      kSharedFromLevel * words_per_level % kMergePieceWords != 0)
    return;
  for (size_t t = 0; t <= count; ++t) {
    StreamCounter& table = t < count ? *others[t] : *this;
    table.upper_from = kSharedFromLevel;
    table.upper = counters.get();
  }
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
  const uint64_t words = words_per_level * MAX_TABLE;
  const uint64_t bytes = words * sizeof(uint64_t);
  if (bytes >= kHugePageBytes && bytes % kHugePageBytes == 0) {
    counters = Table(mapAlignedTable(bytes), SketchTableDeleter{bytes});
  } else {
    counters = Table(zeroedWords(words));
  }
}

void StreamCounter::merge(const StreamCounter& other) {
  const StreamCounter* one[] = {&other};
  mergeAll(one, 1, 1);
}

namespace {

// Adds `count` tables of the shape of `table` to it, piece by piece, the
// pieces dealt out in `shares` runs that may be added on as many threads, and
// recounts `level_sums`. `piece_of(f, first, n, buffer)` gives the n words of
// table f from word `first` on (in `buffer`, which it may fill, or elsewhere)
// or null when it cannot.
template <typename PieceOf>
class TableAddition {
 public:
  TableAddition(uint64_t* table, uint64_t* level_sums, uint64_t words, uint64_t levels,
                size_t count, size_t shares, uint64_t piece_words, PieceOf piece_of)
      : table_(table),
        level_sums_(level_sums),
        words_(words),
        levels_(levels),
        count_(count),
        piece_words_(piece_words),
        all_(words * levels),
        pieces_((all_ + piece_words - 1) / piece_words),
        shares_(std::max<size_t>(1, std::min<uint64_t>(shares, pieces_))),
        piece_of_(piece_of),
        sums_(shares_, std::vector<uint64_t>(levels, 0)),
        failed_(count) {}

  // The runs there are: fewer than asked when the table has fewer pieces.
  size_t shares() const { return shares_; }

  // Adds run `s` of the pieces; each run recounts the parts of levels that
  // its pieces cover.
  void addShare(size_t s) {
    std::vector<uint64_t> buffer;
    for (uint64_t p = pieces_ * s / shares_; p < pieces_ * (s + 1) / shares_; ++p) {
      const uint64_t first = p * piece_words_;
      const uint64_t n = std::min(piece_words_, all_ - first);
      uint64_t* dst = table_ + first;
      for (size_t f = 0; f < count_; ++f) {
        if (failed_.load(std::memory_order_relaxed) < count_) return;
        const uint64_t* piece = piece_of_(f, first, n, buffer);
        if (!piece) {
          size_t none = count_;
          failed_.compare_exchange_strong(none, f);
          return;
        }
        if (f + 1 < count_) {
          addWords(dst, piece, n);
          continue;
        }
        // The last table's addition also recounts; a piece may end inside a
        // level or hold several.
        for (uint64_t at = 0; at < n;) {
          const uint64_t level = (first + at) / words_;
          const uint64_t run = std::min(n - at, (level + 1) * words_ - (first + at));
          sums_[s][level] += mergeLevel(dst + at, piece + at, run);
          at += run;
        }
      }
    }
  }

  // Once every run is added: the first table that could not be given, or
  // `count` when all were (the level sums are then recounted).
  size_t finish() {
    if (failed_ < count_) return failed_;
    for (uint64_t level = 0; level < levels_; ++level) {
      level_sums_[level] = 0;
      for (const std::vector<uint64_t>& part : sums_) level_sums_[level] += part[level];
    }
    return count_;
  }

 private:
  uint64_t* table_;
  uint64_t* level_sums_;
  uint64_t words_, levels_;
  size_t count_;
  uint64_t piece_words_, all_, pieces_;
  size_t shares_;
  PieceOf piece_of_;
  std::vector<std::vector<uint64_t>> sums_;
  std::atomic<size_t> failed_;
};

// run(s) for s in [0, n): s = 0 on the calling thread, the others on threads
// of their own. Shares whose thread cannot be started (the system's limit on
// threads) run on the calling thread too: a merge that could not start its
// helpers is slower, not lost.
template <typename Run>
void RunShares(size_t n, Run run) {
  std::vector<std::thread> helpers;
  size_t started = 1;
  try {
    helpers.reserve(n > 0 ? n - 1 : 0);
    for (; started < n; ++started) helpers.emplace_back(run, started);
  } catch (const std::system_error&) {
  }
  run(0);
  for (size_t s = started; s < n; ++s) run(s);
  for (std::thread& h : helpers) h.join();
}

template <typename PieceOf>
size_t AddTablesInPieces(uint64_t* table, uint64_t* level_sums, uint64_t words, uint64_t levels,
                         size_t count, size_t threads, uint64_t piece_words, PieceOf piece_of) {
  TableAddition<PieceOf> addition(table, level_sums, words, levels, count, threads, piece_words,
                                  piece_of);
  RunShares(addition.shares(), [&addition](size_t s) { addition.addShare(s); });
  return addition.finish();
}

// A piece of a table in memory; zeros for a piece of levels that the table
// leaves to another (StreamCounter::shareUpperLevels), which are not read.
struct PieceOfTables {
  const StreamCounter* const* tables;
  const uint64_t* operator()(size_t f, uint64_t first, uint64_t n,
                             std::vector<uint64_t>& buffer) const {
    const StreamCounter& table = *tables[f];
    if (table.levelElsewhere(first / table.words_per_level)) {
      buffer.assign(n, 0);
      return buffer.data();
    }
    return table.counters.get() + first;
  }
};

}  // namespace

void StreamCounter::MergeEach(const std::vector<Merge>& merges, size_t threads) {
  std::vector<std::unique_ptr<TableAddition<PieceOfTables>>> additions;
  size_t shares = 1;
  for (const Merge& m : merges) {
    if (m.parts.empty()) continue;
    StreamCounter& into = *m.into;
    additions.push_back(std::make_unique<TableAddition<PieceOfTables>>(
        into.counters.get(), into.level_sums.get(), into.words_per_level, into.MAX_TABLE,
        m.parts.size(), threads, kMergePieceWords, PieceOfTables{m.parts.data()}));
    shares = std::max(shares, additions.back()->shares());
  }
  RunShares(shares, [&additions](size_t s) {
    for (auto& addition : additions)
      if (s < addition->shares()) addition->addShare(s);
  });
  for (auto& addition : additions) addition->finish();
  for (const Merge& m : merges)
    for (const StreamCounter* part : m.parts) m.into->total += part->total;
}

void StreamCounter::mergeAll(const StreamCounter* const* others, size_t count, size_t threads) {
  MergeEach({Merge{this, {others, others + count}}}, threads);
}

size_t StreamCounter::addInPieces(size_t count, size_t threads, uint64_t piece_words,
                                  const PieceOf& piece_of) {
  return AddTablesInPieces(counters.get(), level_sums.get(), words_per_level, MAX_TABLE, count,
                           threads, piece_words, piece_of);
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
      if (tables[t]->levelElsewhere(level)) continue;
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
