#pragma once
// Lanes: a float, or a vector of 4, 8 or 16 floats (SSE2, AVX2, AVX-512), with
// the operations the sweeps need: + - * / and square root, absolute value,
// std::max, comparisons and selection, loads and stores, and the transpose of a
// square tile of W vectors.
//
// IEEE single-precision add, subtract, multiply, divide and square root round
// the same in a vector lane as in a scalar register, and every other operation
// here only moves bits (abs and negation work on the sign bit; max and select
// pick one operand). So code written once over a lane type gives the same bits
// in every width. Nothing here contracts a multiply and an add into one.
//
// Each wide type exists only where the translation unit is compiled for its
// instruction set (-mavx2, -mavx512f); the dispatch chooses among the widths
// at run time. Everything is inline and lives in an unnamed namespace, so a
// copy compiled for a wider set can never stand in for the baseline one.
#include <emmintrin.h>
#if defined(__AVX2__) || defined(__AVX512F__)
#include <immintrin.h>
#endif

namespace surgecast {
namespace {

// The roles of faces are bytes of single bits; a lane mask tells which lanes
// have a given bit (has), or which bytes, of cell codes, equal a value, and
// bits gives a mask as an integer, lane k as bit k.

struct Lane1 {
  static constexpr int W = 1;
  using Mask = bool;
  float v;
  Lane1() = default;
  Lane1(float x) : v(x) {}  // NOLINT: a float is a lane of every width

  static Lane1 load(const float* p) { return *p; }
  void store(float* p) const { *p = v; }
  static Mask has(const unsigned char* roles, unsigned char bit) { return (*roles & bit) != 0; }
  static Mask equal(const unsigned char* bytes, unsigned char value) { return *bytes == value; }
  static unsigned bits(Mask m) { return m ? 1u : 0u; }

  friend Lane1 operator+(Lane1 a, Lane1 b) { return a.v + b.v; }
  friend Lane1 operator-(Lane1 a, Lane1 b) { return a.v - b.v; }
  friend Lane1 operator*(Lane1 a, Lane1 b) { return a.v * b.v; }
  friend Lane1 operator/(Lane1 a, Lane1 b) { return a.v / b.v; }
  friend Lane1 operator-(Lane1 a) { return -a.v; }
  friend Lane1 sqrt(Lane1 a) { return __builtin_sqrtf(a.v); }
  friend Lane1 abs(Lane1 a) { return __builtin_fabsf(a.v); }
  // std::max(a, b): (a < b) ? b : a.
  friend Lane1 max(Lane1 a, Lane1 b) { return (a.v < b.v) ? b.v : a.v; }
  friend Mask operator<(Lane1 a, Lane1 b) { return a.v < b.v; }
  friend Lane1 select(Mask m, Lane1 x, Lane1 y) { return m ? x : y; }
  static void transpose(Lane1*) {}
};

struct Lane4 {
  static constexpr int W = 4;
  using Mask = __m128;  // all ones in the lanes that hold
  __m128 v;
  Lane4() = default;
  Lane4(__m128 x) : v(x) {}
  Lane4(float x) : v(_mm_set1_ps(x)) {}  // NOLINT

  static Lane4 load(const float* p) { return _mm_loadu_ps(p); }
  void store(float* p) const { _mm_storeu_ps(p, v); }
  static Mask has(const unsigned char* roles, unsigned char bit) {
    int word;
    __builtin_memcpy(&word, roles, 4);
    __m128i b = _mm_cvtsi32_si128(word);
    b = _mm_unpacklo_epi8(b, _mm_setzero_si128());
    b = _mm_unpacklo_epi16(b, _mm_setzero_si128());
    const __m128i m = _mm_set1_epi32(bit);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(b, m), m));
  }
  static Mask equal(const unsigned char* bytes, unsigned char value) {
    int word;
    __builtin_memcpy(&word, bytes, 4);
    __m128i b = _mm_cvtsi32_si128(word);
    b = _mm_unpacklo_epi8(b, _mm_setzero_si128());
    b = _mm_unpacklo_epi16(b, _mm_setzero_si128());
    return _mm_castsi128_ps(_mm_cmpeq_epi32(b, _mm_set1_epi32(value)));
  }
  static unsigned bits(Mask m) { return static_cast<unsigned>(_mm_movemask_ps(m)); }

  friend Lane4 operator+(Lane4 a, Lane4 b) { return _mm_add_ps(a.v, b.v); }
  friend Lane4 operator-(Lane4 a, Lane4 b) { return _mm_sub_ps(a.v, b.v); }
  friend Lane4 operator*(Lane4 a, Lane4 b) { return _mm_mul_ps(a.v, b.v); }
  friend Lane4 operator/(Lane4 a, Lane4 b) { return _mm_div_ps(a.v, b.v); }
  friend Lane4 operator-(Lane4 a) { return _mm_xor_ps(a.v, _mm_set1_ps(-0.0f)); }
  friend Lane4 sqrt(Lane4 a) { return _mm_sqrt_ps(a.v); }
  friend Lane4 abs(Lane4 a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a.v); }
  // std::max(a, b) = (a < b) ? b : a; MAXPS(x, y) = (x > y) ? x : y, so it is MAXPS(b, a).
  friend Lane4 max(Lane4 a, Lane4 b) { return _mm_max_ps(b.v, a.v); }
  friend Mask operator<(Lane4 a, Lane4 b) { return _mm_cmplt_ps(a.v, b.v); }
  friend Lane4 select(Mask m, Lane4 x, Lane4 y) { return _mm_or_ps(_mm_and_ps(m, x.v), _mm_andnot_ps(m, y.v)); }
  static void transpose(Lane4* r) { _MM_TRANSPOSE4_PS(r[0].v, r[1].v, r[2].v, r[3].v); }
};

#if defined(__AVX2__)
struct Lane8 {
  static constexpr int W = 8;
  using Mask = __m256;
  __m256 v;
  Lane8() = default;
  Lane8(__m256 x) : v(x) {}
  Lane8(float x) : v(_mm256_set1_ps(x)) {}  // NOLINT

  static Lane8 load(const float* p) { return _mm256_loadu_ps(p); }
  void store(float* p) const { _mm256_storeu_ps(p, v); }
  static Mask has(const unsigned char* roles, unsigned char bit) {
    const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(roles)));
    const __m256i m = _mm256_set1_epi32(bit);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(b, m), m));
  }
  static Mask equal(const unsigned char* bytes, unsigned char value) {
    const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(b, _mm256_set1_epi32(value)));
  }
  static unsigned bits(Mask m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }

  friend Lane8 operator+(Lane8 a, Lane8 b) { return _mm256_add_ps(a.v, b.v); }
  friend Lane8 operator-(Lane8 a, Lane8 b) { return _mm256_sub_ps(a.v, b.v); }
  friend Lane8 operator*(Lane8 a, Lane8 b) { return _mm256_mul_ps(a.v, b.v); }
  friend Lane8 operator/(Lane8 a, Lane8 b) { return _mm256_div_ps(a.v, b.v); }
  friend Lane8 operator-(Lane8 a) { return _mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f)); }
  friend Lane8 sqrt(Lane8 a) { return _mm256_sqrt_ps(a.v); }
  friend Lane8 abs(Lane8 a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.v); }
  friend Lane8 max(Lane8 a, Lane8 b) { return _mm256_max_ps(b.v, a.v); }  // as Lane4
  friend Mask operator<(Lane8 a, Lane8 b) { return _mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ); }
  friend Lane8 select(Mask m, Lane8 x, Lane8 y) { return _mm256_blendv_ps(y.v, x.v, m); }
  // The transpose swaps the off-diagonal blocks of every size: 4 x 4 blocks
  // across the halves, then 2 x 2 and 1 x 1 within them.
  static void transpose(Lane8* r) {
    for (int k = 0; k < 4; ++k) {
      const __m256 a = r[k].v, b = r[k + 4].v;
      r[k].v = _mm256_permute2f128_ps(a, b, 0x20);
      r[k + 4].v = _mm256_permute2f128_ps(a, b, 0x31);
    }
    for (int k = 0; k < 8; k += (k & 1) ? 3 : 1) {  // 0, 1, 4, 5
      const __m256 a = r[k].v, b = r[k + 2].v;
      r[k].v = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0));
      r[k + 2].v = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int k = 0; k < 8; k += 2) {
      const __m256 lo = _mm256_unpacklo_ps(r[k].v, r[k + 1].v), hi = _mm256_unpackhi_ps(r[k].v, r[k + 1].v);
      r[k].v = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(1, 0, 1, 0));
      r[k + 1].v = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 2, 3, 2));
    }
  }
};
#endif

#if defined(__AVX512F__)
struct Lane16 {
  static constexpr int W = 16;
  using Mask = __mmask16;
  __m512 v;
  Lane16() = default;
  Lane16(__m512 x) : v(x) {}
  Lane16(float x) : v(_mm512_set1_ps(x)) {}  // NOLINT

  static Lane16 load(const float* p) { return _mm512_loadu_ps(p); }
  void store(float* p) const { _mm512_storeu_ps(p, v); }
  static Mask has(const unsigned char* roles, unsigned char bit) {
    const __m512i b = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(roles)));
    return _mm512_test_epi32_mask(b, _mm512_set1_epi32(bit));
  }
  static Mask equal(const unsigned char* bytes, unsigned char value) {
    const __m512i b = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
    return _mm512_cmpeq_epi32_mask(b, _mm512_set1_epi32(value));
  }
  static unsigned bits(Mask m) { return m; }

  static __m512 sign() { return _mm512_castsi512_ps(_mm512_set1_epi32(static_cast<int>(0x80000000u))); }
  friend Lane16 operator+(Lane16 a, Lane16 b) { return _mm512_add_ps(a.v, b.v); }
  friend Lane16 operator-(Lane16 a, Lane16 b) { return _mm512_sub_ps(a.v, b.v); }
  friend Lane16 operator*(Lane16 a, Lane16 b) { return _mm512_mul_ps(a.v, b.v); }
  friend Lane16 operator/(Lane16 a, Lane16 b) { return _mm512_div_ps(a.v, b.v); }
  friend Lane16 operator-(Lane16 a) {
    return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a.v), _mm512_castps_si512(sign())));
  }
  friend Lane16 sqrt(Lane16 a) { return _mm512_sqrt_ps(a.v); }
  friend Lane16 abs(Lane16 a) {
    return _mm512_castsi512_ps(_mm512_andnot_si512(_mm512_castps_si512(sign()), _mm512_castps_si512(a.v)));
  }
  friend Lane16 max(Lane16 a, Lane16 b) { return _mm512_max_ps(b.v, a.v); }  // as Lane4
  friend Mask operator<(Lane16 a, Lane16 b) { return _mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OQ); }
  friend Lane16 select(Mask m, Lane16 x, Lane16 y) { return _mm512_mask_blend_ps(m, y.v, x.v); }
  // As Lane8: swap the off-diagonal blocks of sizes 8, 4, 2 and 1. For the
  // pair of rows (k, k + h), lane c of the new row k is lane c of row k when
  // bit h of c is clear, else lane c - h of row k + h; lane c of the new row
  // k + h is lane c + h of row k when the bit is clear, else lane c of row k + h.
  static void transpose(Lane16* r) {
    for (int h = 8; h >= 1; h /= 2) {
      alignas(64) int lo[16], hi[16];
      for (int c = 0; c < 16; ++c) {
        const bool set = (c & h) != 0;
        lo[c] = set ? 16 + c - h : c;
        hi[c] = set ? 16 + c : c + h;
      }
      const __m512i ilo = _mm512_load_si512(lo), ihi = _mm512_load_si512(hi);
      for (int k = 0; k < 16; ++k) {
        if (k & h) continue;
        const __m512 a = r[k].v, b = r[k + h].v;
        r[k].v = _mm512_permutex2var_ps(a, ilo, b);
        r[k + h].v = _mm512_permutex2var_ps(a, ihi, b);
      }
    }
  }
};
#endif

// n < W floats from p into the low lanes, 0 in the others; and back.
template <class L>
L load_part(const float* p, int n) {
  float t[L::W] = {};
  for (int k = 0; k < n; ++k) t[k] = p[k];
  return L::load(t);
}
template <class L>
void store_part(L x, float* p, int n) {
  float t[L::W];
  x.store(t);
  for (int k = 0; k < n; ++k) p[k] = t[k];
}

}  // namespace
}  // namespace surgecast
