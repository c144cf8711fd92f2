#include "hash/LaneScan.h"

// GCC 12's own AVX-512 headers start some intrinsics from an undefined
// register, which its flow analysis reports as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <array>
#include <cstring>
#include <utility>

#include "hash/RepHash.h"

// Only the functions marked so are compiled for AVX-512; the rest of the file
// (LaneScanAvailable) runs on any processor.
#define LANE_TARGET                                                       \
  __attribute__((                                                         \
      target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx512vbmi2," \
             "avx512vpopcntdq,bmi,bmi2,popcnt")))

bool LaneScanAvailable() {
  // Asked once, by whichever hashing thread comes first.
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("bmi2");
  }();
  return available;
}

namespace {

// A 128-bit value per lane, low words in w0.
struct Lanes128 {
  __m512i w0, w1;
};

// One word of a 32-entry table, in four registers.
struct Table32 {
  __m512i part[4];
};

LANE_TARGET inline Table32 loadTable(const uint64_t* words) {
  return {{_mm512_loadu_si512(words), _mm512_loadu_si512(words + 8), _mm512_loadu_si512(words + 16),
           _mm512_loadu_si512(words + 24)}};
}

// table[index] per lane; `high` marks the lanes whose index is 16 or more.
LANE_TARGET inline __m512i lookup(const Table32& t, __m512i index, __mmask8 high) {
  const __m512i low_half = _mm512_permutex2var_epi64(t.part[0], index, t.part[1]);
  const __m512i high_half = _mm512_permutex2var_epi64(t.part[2], index, t.part[3]);
  return _mm512_mask_blend_epi64(high, low_half, high_half);
}

LANE_TARGET inline Lanes128 rol1(Lanes128 v) {
  return {_mm512_shldi_epi64(v.w0, v.w1, 1), _mm512_shldi_epi64(v.w1, v.w0, 1)};
}

LANE_TARGET inline Lanes128 ror1(Lanes128 v) {
  return {_mm512_shrdi_epi64(v.w0, v.w1, 1), _mm512_shrdi_epi64(v.w1, v.w0, 1)};
}

// Rotation left by a fixed n mod 128: a shift by n mod 64 across both words,
// then a swap of the words when n mod 128 >= 64.
struct Rotation {
  explicit Rotation(uint64_t n) : swap((n & 64) != 0), shift(static_cast<long long>(n & 63)) {}
  bool swap;
  long long shift;
};

LANE_TARGET inline Lanes128 rotate(Lanes128 v, const Rotation& r) {
  const __m512i by = _mm512_set1_epi64(r.shift);
  const __m512i a = _mm512_shldv_epi64(v.w0, v.w1, by);
  const __m512i b = _mm512_shldv_epi64(v.w1, v.w0, by);
  return r.swap ? Lanes128{b, a} : Lanes128{a, b};
}

// Up to eight bytes of p (avail of them readable), the rest `fill`.
LANE_TARGET inline uint64_t loadEight(const char* p, uint64_t avail, char fill) {
  uint64_t word;
  if (avail >= 8) {
    std::memcpy(&word, p, 8);
    return word;
  }
  const __mmask16 readable = static_cast<__mmask16>((1u << avail) - 1);
  const __m128i bytes =
      _mm_mask_loadu_epi8(_mm_set1_epi8(fill), readable, reinterpret_cast<const void*>(p));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(bytes));
}

// Bytes of eight positions of the eight reads, position-major: byte
// 8 * j + lane is position `from + j` of that lane.
LANE_TARGET inline __m512i positionMajor(const uint64_t lane_words[kLanes]) {
  const __m512i by_lane = _mm512_loadu_si512(lane_words);
  alignas(64) static const uint8_t kTranspose[64] = {
      0,  8,  16, 24, 32, 40, 48, 56, 1,  9,  17, 25, 33, 41, 49, 57, 2,  10, 18, 26, 34, 42,
      50, 58, 3,  11, 19, 27, 35, 43, 51, 59, 4,  12, 20, 28, 36, 44, 52, 60, 5,  13, 21, 29,
      37, 45, 53, 61, 6,  14, 22, 30, 38, 46, 54, 62, 7,  15, 23, 31, 39, 47, 55, 63};
  return _mm512_permutexvar_epi8(_mm512_load_si512(kTranspose), by_lane);
}

// What a member keeps from chunk to chunk.
struct MemberState {
  __m512i last_failed;  // per lane: last position that breaks its windows, or -1
  uint64_t failing;     // this chunk's failing bases, position-major
};

// What the windows of every group need of a chunk of up to eight positions,
// once the prefix states of its positions are in the ring.
struct Chunk {
  const __m512i* ring;
  uint64_t ring_mask;
  uint64_t from;   // its first position
  uint64_t steps;  // its positions
  bool min_kind;
  __m512i twice_index_mask;
  __m512i level_place_shift;
};

// The windows of one group that end in the chunk, for a group of kMembers
// pairs. A group at a time, with the member count fixed when compiled, so
// that the members' states stay in registers across the chunk's steps
// (through memory, each step would wait for the last one's stores).
template <size_t kMembers, bool kSampling>
LANE_TARGET void scanGroup(const Chunk& chunk, LaneGroup& group, MemberState* states) {
  const uint64_t k = group.k;
  __m512i last_failed[kMembers];
  uint64_t failing[kMembers], full_levels[kMembers], counts[kMembers], windows[kMembers];
  uint64_t* places[kMembers];
  uint64_t* sampled[kMembers];
  uint64_t sampled_counts[kMembers], sample_limits[kMembers];
  for (size_t i = 0; i < kMembers; ++i) {
    if (kSampling) {
      sampled[i] = group.members[i].sampled + group.members[i].sampled_count;
      sampled_counts[i] = 0;
      sample_limits[i] = group.members[i].sample_limit;
    }
    last_failed[i] = states[i].last_failed;
    failing[i] = states[i].failing;
    full_levels[i] = group.members[i].full_levels;
    places[i] = group.members[i].places + group.members[i].place_count;
    counts[i] = 0;
    windows[i] = 0;
  }
  const Rotation by_k(k), by_k_less_one(k - 1);
  const bool long_fold = group.long_fold;
  for (uint64_t j = 0; j < chunk.steps; ++j) {
    const uint64_t pos = chunk.from + j;
    const __m512i here = _mm512_set1_epi64(static_cast<long long>(pos));
    for (size_t i = 0; i < kMembers; ++i)
      last_failed[i] =
          _mm512_mask_mov_epi64(last_failed[i], static_cast<__mmask8>(failing[i] >> (8 * j)), here);
    if (pos + 1 < k) continue;
    // The window that ends here starts at prefix position `start`.
    const uint64_t start = pos + 1 - k;
    const __m512i* const now = chunk.ring + 4 * ((pos + 1) & chunk.ring_mask);
    const __m512i* const old = chunk.ring + 4 * (start & chunk.ring_mask);
    const Lanes128 p{now[0], now[1]}, r{now[2], now[3]};
    const Lanes128 p_start{old[0], old[1]}, r_start{old[2], old[3]};
    const Lanes128 p_k = rotate(p_start, by_k);
    const Lanes128 r_now = rotate(r, by_k_less_one);
    const Lanes128 r_start1 = ror1(r_start);
    const __m512i f1 = _mm512_xor_si512(p.w1, p_k.w1);
    const __m512i b1 = _mm512_xor_si512(r_now.w1, r_start1.w1);
    __m512i value;
    if (chunk.min_kind) {
      const __m512i f0 = _mm512_xor_si512(p.w0, p_k.w0);
      const __m512i b0 = _mm512_xor_si512(r_now.w0, r_start1.w0);
      const __mmask8 fwd_smaller =
          _mm512_cmplt_epu64_mask(f1, b1) |
          (_mm512_cmpeq_epi64_mask(f1, b1) & _mm512_cmplt_epu64_mask(f0, b0));
      // RepHash::minStrandValue's fold, its rotation an immediate.
      const __m512i f_high = long_fold ? _mm512_rol_epi64(f1, RepHash::kLongFoldRotation) : f1;
      const __m512i b_high = long_fold ? _mm512_rol_epi64(b1, RepHash::kLongFoldRotation) : b1;
      value = _mm512_mask_blend_epi64(fwd_smaller, _mm512_xor_si512(b0, b_high),
                                      _mm512_xor_si512(f0, f_high));
    } else {
      value = _mm512_xor_si512(f1, b1);
    }
    // The value's level as a set bit (its lowest set bit among the low 32,
    // or bit 31) and as a number.
    const __m512i capped = _mm512_or_si512(value, _mm512_set1_epi64(int64_t{1} << 31));
    const __m512i level_bit =
        _mm512_and_si512(capped, _mm512_sub_epi64(_mm512_setzero_si512(), capped));
    const __m512i level = _mm512_popcnt_epi64(_mm512_sub_epi64(level_bit, _mm512_set1_epi64(1)));
    // Its place: word level * W + i / 32 and bit 2 * (i % 32) of the counter
    // i = (value >> (level + 1)) & index_mask. As one number that is
    // level * W * 64 + 2 i, and the value holds 2 i one bit further up.
    const __m512i twice_counter =
        _mm512_and_si512(_mm512_srlv_epi64(value, level), chunk.twice_index_mask);
    const __m512i place =
        _mm512_or_si512(_mm512_sllv_epi64(level, chunk.level_place_shift), twice_counter);
    const __m512i first = _mm512_set1_epi64(static_cast<long long>(start));
    for (size_t i = 0; i < kMembers; ++i) {
      const __mmask8 usable = _mm512_cmplt_epi64_mask(last_failed[i], first);
      windows[i] += static_cast<uint64_t>(__builtin_popcount(usable));
      const __mmask8 kept = _mm512_mask_testn_epi64_mask(
          usable, level_bit, _mm512_set1_epi64(static_cast<long long>(full_levels[i])));
      _mm512_storeu_si512(places[i] + counts[i], _mm512_maskz_compress_epi64(kept, place));
      counts[i] += static_cast<uint64_t>(__builtin_popcount(kept));
      if (kSampling) {
        const __mmask8 low = _mm512_mask_cmple_epu64_mask(
            usable, value, _mm512_set1_epi64(static_cast<long long>(sample_limits[i])));
        _mm512_storeu_si512(sampled[i] + sampled_counts[i],
                            _mm512_maskz_compress_epi64(low, value));
        sampled_counts[i] += static_cast<uint64_t>(__builtin_popcount(low));
      }
    }
  }
  for (size_t i = 0; i < kMembers; ++i) {
    states[i].last_failed = last_failed[i];
    group.members[i].place_count += counts[i];
    group.members[i].windows += windows[i];
    if (kSampling) group.members[i].sampled_count += sampled_counts[i];
  }
}

using GroupScan = void (*)(const Chunk&, LaneGroup&, MemberState*);

template <bool kSampling, size_t... kCounts>
constexpr std::array<GroupScan, sizeof...(kCounts)> GroupScans(std::index_sequence<kCounts...>) {
  return {&scanGroup<kCounts + 1, kSampling>...};
}

// scanGroup for each member count a group may have, 1 to kMaxGroupMembers,
// without and with the sampling.
constexpr std::array<GroupScan, kMaxGroupMembers> kGroupScans =
    GroupScans<false>(std::make_index_sequence<kMaxGroupMembers>());
constexpr std::array<GroupScan, kMaxGroupMembers> kSampledGroupScans =
    GroupScans<true>(std::make_index_sequence<kMaxGroupMembers>());

LANE_TARGET void scan(const LaneJob& job, const LaneRead* reads) {
  uint64_t longest = 0;
  for (size_t l = 0; l < kLanes; ++l)
    if (reads[l].len > longest) longest = reads[l].len;

  const Table32 t0 = loadTable(job.table_w0), t1 = loadTable(job.table_w1);
  const Table32 u0 = loadTable(job.twin_w0), u1 = loadTable(job.twin_w1);
  __m512i* const ring = static_cast<__m512i*>(job.ring);
  Chunk chunk;
  chunk.ring = ring;
  chunk.ring_mask = job.ring_slots - 1;
  chunk.min_kind = job.min_kind;
  chunk.twice_index_mask = _mm512_set1_epi64(static_cast<long long>(job.index_mask << 1));
  chunk.level_place_shift = _mm512_set1_epi64(static_cast<long long>(job.level_shift + 6));

  const std::array<GroupScan, kMaxGroupMembers>& scans =
      job.sampling ? kSampledGroupScans : kGroupScans;
  MemberState states[kMaxLaneMembers];
  size_t member_total = 0;
  for (size_t g = 0; g < job.group_count; ++g) member_total += job.groups[g].member_count;
  for (size_t m = 0; m < member_total; ++m) states[m].last_failed = _mm512_set1_epi64(-1);

  Lanes128 p{_mm512_setzero_si512(), _mm512_setzero_si512()};
  Lanes128 r = p;
  ring[0] = p.w0;
  ring[1] = p.w1;
  ring[2] = r.w0;
  ring[3] = r.w1;

  alignas(64) uint8_t indexes[64];
  for (uint64_t from = 0; from < longest; from += 8) {
    uint64_t seq_words[kLanes], qual_words[kLanes];
    for (size_t l = 0; l < kLanes; ++l) {
      const uint64_t avail = reads[l].len > from ? reads[l].len - from : 0;
      seq_words[l] = loadEight(reads[l].seq + (avail ? from : 0), avail, 'N');
      // Without qualities every base passes: 127 is at least any threshold.
      qual_words[l] = reads[l].qual ? loadEight(reads[l].qual + (avail ? from : 0), avail, 127)
                                    : 0x7F7F7F7F7F7F7F7FULL;
    }
    const __m512i bases = positionMajor(seq_words);
    const __m512i quals = positionMajor(qual_words);
    const uint64_t is_n = _mm512_cmpeq_epi8_mask(_mm512_and_si512(bases, _mm512_set1_epi8(0xDF)),
                                                 _mm512_set1_epi8('N'));
    _mm512_store_si512(indexes, _mm512_and_si512(bases, _mm512_set1_epi8(31)));
    {
      size_t m = 0;
      for (size_t g = 0; g < job.group_count; ++g)
        for (size_t j = 0; j < job.groups[g].member_count; ++j, ++m)
          states[m].failing =
              is_n |
              _mm512_cmplt_epi8_mask(quals, _mm512_set1_epi8(job.groups[g].members[j].threshold));
    }

    // The prefix states of the chunk's positions, into the ring; then the
    // windows that end in the chunk, group by group.
    chunk.from = from;
    chunk.steps = longest - from < 8 ? longest - from : 8;
    for (uint64_t j = 0; j < chunk.steps; ++j) {
      const __m512i index =
          _mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(indexes + 8 * j)));
      const __mmask8 high = _mm512_test_epi64_mask(index, _mm512_set1_epi64(16));
      p = rol1(p);
      p.w0 = _mm512_xor_si512(p.w0, lookup(t0, index, high));
      p.w1 = _mm512_xor_si512(p.w1, lookup(t1, index, high));
      r = ror1(r);
      r.w0 = _mm512_xor_si512(r.w0, lookup(u0, index, high));
      r.w1 = _mm512_xor_si512(r.w1, lookup(u1, index, high));
      __m512i* const slot = ring + 4 * ((from + j + 1) & chunk.ring_mask);
      slot[0] = p.w0;
      slot[1] = p.w1;
      slot[2] = r.w0;
      slot[3] = r.w1;
    }
    size_t m = 0;
    for (size_t g = 0; g < job.group_count; ++g) {
      LaneGroup& group = job.groups[g];
      scans[group.member_count - 1](chunk, group, states + m);
      m += group.member_count;
    }
  }
}

}  // namespace

void ScanLanes(const LaneJob& job, const LaneRead* reads) {
  scan(job, reads);
}
