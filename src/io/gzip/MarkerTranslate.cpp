#include "io/gzip/MarkerTranslate.h"

// GCC 12's own AVX-512 headers start some intrinsics from an undefined
// register, which its flow analysis reports as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace {

// Only the function marked so is compiled for AVX-512.
#define TRANSLATE_TARGET __attribute__((target("avx512f,avx512bw")))

bool VectorsAvailable() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }();
  return available;
}

void TranslateEach(const uint16_t* symbols, size_t n, const SymbolBytes& bytes, uint8_t* out) {
  // Groups without a marker are narrowed as they are, many symbols at a time.
  constexpr size_t kGroup = 32;
  size_t i = 0;
  for (; i + kGroup <= n; i += kGroup) {
    uint16_t any = 0;
    for (size_t j = 0; j < kGroup; ++j) any |= symbols[i + j];
    if (any < 256) {
      for (size_t j = 0; j < kGroup; ++j) out[i + j] = static_cast<uint8_t>(symbols[i + j]);
    } else {
      for (size_t j = 0; j < kGroup; ++j) out[i + j] = bytes.of[symbols[i + j]];
    }
  }
  for (; i < n; ++i) out[i] = bytes.of[symbols[i]];
}

// 16 symbols: the markers' bytes gathered, the others narrowed.
TRANSLATE_TARGET inline __m128i Sixteen(__m256i symbols, const SymbolBytes& bytes) {
  const __m512i wide = _mm512_cvtepu16_epi32(symbols);
  const __mmask16 markers = _mm512_cmpge_epu32_mask(wide, _mm512_set1_epi32(256));
  const __m512i got = _mm512_mask_i32gather_epi32(wide, markers, wide, bytes.of, 1);
  return _mm512_cvtepi32_epi8(got);
}

TRANSLATE_TARGET void TranslateVectors(const uint16_t* symbols, size_t n, const SymbolBytes& bytes,
                                       uint8_t* out) {
  size_t i = 0;
  const __m512i high = _mm512_set1_epi16(static_cast<short>(0xff00));
  for (; i + 32 <= n; i += 32) {
    const __m512i v = _mm512_loadu_si512(symbols + i);
    if (_mm512_test_epi16_mask(v, high) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_cvtepi16_epi8(v));
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     Sixteen(_mm512_castsi512_si256(v), bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16),
                     Sixteen(_mm512_extracti64x4_epi64(v, 1), bytes));
  }
  for (; i < n; ++i) out[i] = bytes.of[symbols[i]];
}

}  // namespace

void TranslateSymbols(const uint16_t* symbols, size_t n, const SymbolBytes& bytes, uint8_t* out) {
  if (VectorsAvailable()) {
    TranslateVectors(symbols, n, bytes, out);
  } else {
    TranslateEach(symbols, n, bytes, out);
  }
}
