#pragma once

// src/sketch/: the sketch. The table of 2-bit counters and its merges (here),
// its estimators (Estimators.cpp) and the word operations they share
// (CounterWords.h); the sketch file format (SketchFile.h), which writes, loads
// and merges a table, while the table knows nothing of files. It includes
// src/output/ (from the file side only), never the readers, the hashers or
// the run engines.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Smallest power of two not below x (x itself when it is one); 0 for 0.
unsigned long roundUpPowerOfTwo(unsigned long x);

// Which strand-independent value fed a sketch. `Min` (the default) takes the
// smaller strand hash; its files carry a small versioned preamble so that the
// kinds are never merged by mistake. `Xor` is the earlier default (high word of
// fwd XOR rev) and keeps the plain file layout of the sketches made with it.
// `MinLong` is the smaller strand hash of k-mers longer than 64 folded so that
// k-mers 64 apart stay apart (RepHash::minStrandValue); the sketches of such
// k-mers made before it folded them as `Min` and never merge with it.
enum class HashKind : uint32_t { Xor = 0, Min = 1, MinLong = 2 };

// The kind a sketch of k-mers of size `k` gets when the run asks for `asked`.
inline HashKind HashKindFor(HashKind asked, uint64_t k) {
  return asked == HashKind::Min && k > 64 ? HashKind::MinLong : asked;
}

// Whether a kind takes the smaller strand hash.
inline bool TakesSmallerStrand(HashKind kind) {
  return kind == HashKind::Min || kind == HashKind::MinLong;
}

// The quality cutoff and k-mer size whose k-mers fed a sketch.
struct SketchPair {
  uint64_t q = 0;
  uint64_t k = 0;
  bool operator==(const SketchPair& other) const { return q == other.q && k == other.k; }
  bool operator!=(const SketchPair& other) const { return !(*this == other); }
};

// Frees a sketch's table from malloc, or unmaps one that has a mapping of its
// own (mapped_bytes: tables of whole 2 MiB pages).
struct SketchTableDeleter {
  size_t mapped_bytes = 0;
  void operator()(uint64_t* p) const;
};

// A table of 2-bit saturating counters on 32 sampling levels. A value goes to
// level l = trailing zeros of its low 32 bits (capped at 31) and, within it, to
// counter (value >> (l + 1)) & index_mask. Level l samples 2^-(l+1) of the
// values, which the estimators undo.
//
// Counter i of level l lives in word l * words_per_level + i / 32, bits
// 2 * (i % 32) and 2 * (i % 32) + 1.
class StreamCounter {
 public:
  StreamCounter(double e, int seed);
  // A copy has the source's size, seed and error rate but empty counters: every
  // read hasher is copied from one prototype and needs a sketch of its own.
  StreamCounter(const StreamCounter& other);
  StreamCounter(StreamCounter&&) noexcept = default;
  StreamCounter& operator=(StreamCounter&&) noexcept = default;
  StreamCounter& operator=(const StreamCounter&) = delete;
  ~StreamCounter();

  // The sizes that place a value in the table. The counter layout (2-bit
  // counters, 32 to a word, 32 levels) never changes, so it is spelled out as
  // constants, which spares the hot loop loads and shifts by variables; the
  // table's size comes from the sketch's fields.
  struct Shape {
    static constexpr uint64_t kTopLevel = 31;
    static constexpr uint64_t kWordShift = 5;
    static constexpr uint64_t kCounterBits = 2;
    static constexpr uint64_t kCounterMax = 3;
    explicit Shape(const StreamCounter& s)
        : words_per_level(s.words_per_level),
          index_mask(s.index_mask),
          level_max(s.level_max),
          upper_from(s.upper_from),
          upper(s.upper) {}
    uint64_t words_per_level, index_mask, level_max;
    // Levels from upper_from on are raised in `upper` (raiseShared).
    uint64_t upper_from;
    uint64_t* upper;
  };

  // Counter words are read and written whole (relaxed atomic accesses, plain
  // moves on x86): another thread may look at a table while it is filled
  // (LevelFullInUnion).
  static inline uint64_t loadWord(const uint64_t* word) {
    return __atomic_load_n(word, __ATOMIC_RELAXED);
  }
  static inline void storeWord(uint64_t* word, uint64_t value) {
    __atomic_store_n(word, value, __ATOMIC_RELAXED);
  }

  // Raises the counter at `shift` of a word that other threads raise too,
  // unless it is 3; 1 when it was raised, else 0.
  static inline uint64_t raiseShared(uint64_t* word, uint64_t shift) {
    uint64_t w = loadWord(word);
    do {
      if (((w >> shift) & Shape::kCounterMax) == Shape::kCounterMax) return 0;
    } while (!__atomic_compare_exchange_n(word, &w, w + (uint64_t{1} << shift), true,
                                          __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    return 1;
  }

  // Whether every counter of `level` is 3 in the union of the `count` tables
  // (all of one size): values of that level change nothing in the merged
  // table any more, whichever table they would go to. Safe while other
  // threads fill the tables: counters only grow, so a stale look says no.
  static bool LevelFullInUnion(const StreamCounter* const* tables, size_t count, uint64_t level);

  // Raises the counter of `value` by one unless it or its whole level is
  // saturated (the total is the caller's).
  static inline void addToTable(const Shape& shape, uint64_t* __restrict counters,
                                uint64_t* __restrict level_sums, uint64_t value) {
    // The trailing zeros of the low 32 bits, capped at the top level: the bit
    // set at the top level's position does both at once.
    const uint64_t level = __builtin_ctzll(value | (uint64_t{1} << Shape::kTopLevel));
    if (level_sums[level] == shape.level_max) return;
    const uint64_t i = (value >> (level + 1)) & shape.index_mask;
    const uint64_t index = level * shape.words_per_level + (i >> Shape::kWordShift);
    const uint64_t shift = (i & ((uint64_t{1} << Shape::kWordShift) - 1)) * Shape::kCounterBits;
    if (level >= shape.upper_from) {
      level_sums[level] += raiseShared(&shape.upper[index], shift);
      return;
    }
    uint64_t* word = &counters[index];
    const uint64_t w = loadWord(word);
    if (((w >> shift) & Shape::kCounterMax) == Shape::kCounterMax) return;
    storeWord(word, w + (uint64_t{1} << shift));
    ++level_sums[level];
  }

  // addToTable for a stream of values, each applied kDeferredAdds values
  // after it arrives, its counter word fetched into cache in the meantime: the
  // random accesses to a table larger than the core's caches then overlap
  // rather than wait one after the other (a tenth to a fifth of the hot
  // loop's time at the default error rate). Values are applied in the order
  // they come, so the table ends exactly as with addToTable; flush() applies
  // the last ones.
  static constexpr unsigned kDeferredAdds = 16;
  class DeferredAdds {
   public:
    DeferredAdds(const Shape& shape, uint64_t* counters, uint64_t* level_sums)
        : shape_(shape), counters_(counters), level_sums_(level_sums) {}
    inline void push(uint64_t value) {
      const uint64_t level = __builtin_ctzll(value | (uint64_t{1} << Shape::kTopLevel));
      // A full level stays full: its values change nothing, now or later, and
      // fetching their words would only push useful ones out of the cache.
      if (level_sums_[level] == shape_.level_max) return;
      const uint64_t i = (value >> (level + 1)) & shape_.index_mask;
      const uint64_t* table = level >= shape_.upper_from ? shape_.upper : counters_;
      __builtin_prefetch(&table[level * shape_.words_per_level + (i >> Shape::kWordShift)], 1);
      const uint64_t due = pending_[at_];
      pending_[at_] = value;
      at_ = (at_ + 1) & (kDeferredAdds - 1);
      if (count_ >= kDeferredAdds) addToTable(shape_, counters_, level_sums_, due);
      ++count_;
    }
    inline void flush() {
      const uint64_t waiting = count_ < kDeferredAdds ? count_ : kDeferredAdds;
      for (uint64_t j = kDeferredAdds - waiting; j < kDeferredAdds; ++j)
        addToTable(shape_, counters_, level_sums_, pending_[(at_ + j) & (kDeferredAdds - 1)]);
      count_ = 0;
      at_ = 0;
    }

   private:
    Shape shape_;
    uint64_t* counters_;
    uint64_t* level_sums_;
    uint64_t pending_[kDeferredAdds];
    unsigned at_ = 0;
    uint64_t count_ = 0;
  };

  // Where a value lands, as one number: its counter word's index times 64
  // plus the counter's bit offset within the word.
  static inline uint64_t placeOf(const Shape& shape, uint64_t value) {
    const uint64_t level = __builtin_ctzll(value | (uint64_t{1} << Shape::kTopLevel));
    const uint64_t i = (value >> (level + 1)) & shape.index_mask;
    const uint64_t word = level * shape.words_per_level + (i >> Shape::kWordShift);
    return word << 6 | (i & ((uint64_t{1} << Shape::kWordShift) - 1)) * Shape::kCounterBits;
  }

  // addToTable for each of n values given by their places (placeOf), none of
  // them on a level that was full when they were taken (a level that fills
  // meanwhile only has counters at 3, which stay). Each word is fetched
  // kAddAhead places before its update, and the update has no branch (whether
  // a counter is already 3 is a coin flip that a branch would mispredict);
  // the level sums grow in a local table, out of the way of the stores.
  static constexpr size_t kAddAhead = 64;
  static inline void addAtPlaces(const Shape& shape, uint64_t* __restrict counters,
                                 uint64_t* __restrict level_sums, const uint64_t* places,
                                 size_t n) {
    const unsigned level_shift = static_cast<unsigned>(__builtin_ctzll(shape.words_per_level));
    uint64_t raised[Shape::kTopLevel + 1] = {};
    auto add = [&](uint64_t place) {
      const uint64_t index = place >> 6;
      const uint64_t level = index >> level_shift;
      const uint64_t shift = place & 63;
      if (level >= shape.upper_from) {
        raised[level] += raiseShared(&shape.upper[index], shift);
        return;
      }
      uint64_t* word = &counters[index];
      const uint64_t w = loadWord(word);
      const uint64_t below_max = ((w >> shift) & Shape::kCounterMax) != Shape::kCounterMax;
      storeWord(word, w + (below_max << shift));
      raised[level] += below_max;
    };
    size_t i = 0;
    for (; i + kAddAhead < n; ++i) {
      __builtin_prefetch(&counters[places[i + kAddAhead] >> 6], 1);
      add(places[i]);
    }
    for (; i < n; ++i) add(places[i]);
    for (uint64_t l = 0; l <= Shape::kTopLevel; ++l) level_sums[l] += raised[l];
  }

  // Bit l set when level l is full: every counter 3, so that its values
  // change nothing any more.
  static inline uint32_t fullLevels(const Shape& shape, const uint64_t* level_sums) {
    uint32_t full = 0;
    for (uint64_t l = 0; l <= Shape::kTopLevel; ++l)
      full |= static_cast<uint32_t>(level_sums[l] == shape.level_max) << l;
    return full;
  }

  // Adds one hash value. Saturation is silent: only `total` grows then.
  inline void addHash(uint64_t value) {
    ++total;
    addToTable(Shape(*this), counters.get(), level_sums.get(), value);
  }

  // Estimated number of distinct values added.
  uint64_t F0() const;
  // The sampling level F0 was read from (the first of the sampled fractions
  // 1/2, 1/4, ... whose counters are neither too empty nor too full); -1 when
  // the table is empty. Told by --verbose: a level near the top means a table
  // too small for the input.
  int F0Level() const;
  // Estimated number of values added exactly once.
  uint64_t f1() const;

  // What the reports show: the estimates kept within what is possible, F0 no
  // larger than F1 and f1 no larger than F0 (on a few hundred k-mers the raw
  // estimators can exceed both).
  struct Estimates {
    uint64_t F0, f1, F1;
  };
  Estimates estimates() const;

  // "F0\tf1\tF1\n" with tsv, else three labelled lines "F0 = ...", from
  // estimates().
  std::string report(bool tsv) const;
  // n shortened with a K, M or G suffix (powers of 1024, truncated).
  std::string readable(unsigned long n) const;

  // Lets the system back the table with 2 MiB pages, when it has a mapping of
  // its own (whole 2 MiB pages of counters); the table stays where it is. For
  // the copies that hashing threads fill: a table touched everywhere then
  // takes two page faults instead of a thousand, which a busy run of eight
  // threads feels (a one-thread run keeps ordinary pages, which a table only
  // partly touched fills less of).
  void mapTableOnHugePages();

  // The levels from kSharedFromLevel on, of this table and of the `count`
  // tables that hashing threads fill for the same pair, are raised in this
  // table (atomic adds) from now on, when the tables are large enough to
  // gain; the other tables then never touch their part of those levels.
  // keepUpperLevels() ends it for this table.
  static constexpr uint64_t kSharedFromLevel = 16;
  void shareUpperLevels(StreamCounter* const* others, size_t count);
  void keepUpperLevels() {
    upper_from = Shape::kTopLevel + 1;
    upper = nullptr;
  }
  // True when this table's counters of `level` are raised in another table:
  // its own are zero, and reading them would only give it memory.
  bool levelElsewhere(uint64_t level) const {
    return level >= upper_from && upper != counters.get();
  }

  // Empties the sketch where it lies (every counter and level sum zero,
  // nothing read): cheaper than a new one where fresh pages are dear.
  void clear();

  // Adds another sketch of the same size counter by counter (capped at 3),
  // recounts the level sums and adds the totals. The result equals one sketch
  // fed both streams of values.
  void merge(const StreamCounter& other);
  // merge() of `count` sketches of this size at once, on `threads` threads
  // that each take a run of the table.
  void mergeAll(const StreamCounter* const* others, size_t count, size_t threads);

  // mergeAll() for several sketches, on one set of `threads` threads: each
  // thread takes a run of every table (threads are dear to start).
  struct Merge {
    StreamCounter* into;
    std::vector<const StreamCounter*> parts;
  };
  static void MergeEach(const std::vector<Merge>& merges, size_t threads);

  // merge() with `count` tables of this one's words per level that are not
  // held in memory, all at once: `piece_of(f, first, n, buffer)` gives the n
  // counter words of table f from word `first` on (in `buffer`, which it may
  // fill, or elsewhere), or null when it cannot. Each piece of `piece_words`
  // words of this table gets the same piece of every other, so that no second
  // table is held and the piece stays in cache; the level sums are recounted
  // once. `threads` threads take separate runs of pieces. Returns the first
  // table that could not be given (this one is then partly merged and must be
  // dropped), or `count` when all were added; the totals are not touched.
  static constexpr uint64_t kMergePieceWords = uint64_t{1} << 14;
  using PieceOf = std::function<const uint64_t*(size_t table, uint64_t first, uint64_t n,
                                                std::vector<uint64_t>& buffer)>;
  size_t addInPieces(size_t count, size_t threads, uint64_t piece_words, const PieceOf& piece_of);

  // Counter value i of level l.
  uint64_t counterAt(uint64_t level, uint64_t i) const {
    const uint64_t word = counters[level * words_per_level + i / counters_per_word];
    return (word >> ((i & (counters_per_word - 1)) * counter_bits)) & counter_max;
  }
  uint64_t counterWords() const { return words_per_level * MAX_TABLE; }

  int32_t hash_seed;
  double error_rate;
  struct FreeDeleter {
    void operator()(uint64_t* p) const { std::free(p); }
  };
  using Table = std::unique_ptr<uint64_t[], SketchTableDeleter>;
  Table counters;
  uint64_t total = 0;
  // Levels full in the union of the tables that hashing threads fill for one
  // pair (bit l for level l), when such tables are filled: their values may
  // be left out. Not copied.
  const std::atomic<uint32_t>* union_full_levels = nullptr;
  // Where the counters of the levels from upper_from on are raised, when
  // hashing threads fill tables of one pair (shareUpperLevels): in the run's
  // own table, with atomic adds, by every thread. Those levels take a value
  // in 2^17 or fewer, and each thread's own copy of them would only cost
  // memory. Not copied.
  uint64_t upper_from = Shape::kTopLevel + 1;
  uint64_t* upper = nullptr;
  std::unique_ptr<uint64_t[], FreeDeleter> level_sums;
  uint64_t words_per_level;
  uint64_t level_max;
  uint64_t index_mask;
  uint64_t MAX_TABLE = 32;
  uint64_t counter_bits = 2;
  uint64_t counters_per_word = 32;
  uint64_t counter_max = 3;
  // Which value fed the table; decides the file layout.
  HashKind hash_kind = HashKind::Xor;
  // The pair the table was made for, when known: the read hasher sets it, and
  // files of the preamble layout record it from format version 2 on. Files of
  // the plain layout and of version 1 do not, and load without it.
  std::optional<SketchPair> pair;

 private:
  void allocate();
  uint64_t F0At(int& used) const;
  uint64_t nonzeroCounters(uint64_t level) const;
  void countZerosAndOnes(uint64_t level, uint64_t& zeros, uint64_t& ones) const;
};

// Words per level that the error rate e asks for: the smallest power of two W
// with 32 W >= max(8192, 48 / e^2 + 1). 0 when e cannot size a table (0, not a
// number, or so small that 48 / e^2 + 1 does not fit in 64 bits).
uint64_t WordsPerLevelFor(double e);

// Bytes of one sketch (counter table and level sums) for error rate e.
double SketchBytesFor(double e);
