#pragma once
// The face kernel of the sweeps on four faces at once (SSE2). Every lane
// performs exactly the operations of face_row and eliminate in sweep.cpp, in
// the same order: IEEE single-precision add, multiply, divide and square root
// round the same in a vector lane as in a scalar register, and the selections
// keep the scalar semantics (std::max(a, b) is (a < b) ? b : a).
#include <emmintrin.h>

namespace surgecast::simd {

inline __m128 set(float x) { return _mm_set1_ps(x); }
inline __m128 sign_mask() { return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u))); }
inline __m128 abs(__m128 x) { return _mm_andnot_ps(sign_mask(), x); }
inline __m128 neg(__m128 x) { return _mm_xor_ps(sign_mask(), x); }
// std::max(a, b) = (a < b) ? b : a; MAXPS(x, y) = (x > y) ? x : y, so it is MAXPS(b, a).
inline __m128 std_max(__m128 a, __m128 b) { return _mm_max_ps(b, a); }
// mask ? x : y
inline __m128 select(__m128 mask, __m128 x, __m128 y) { return _mm_or_ps(_mm_and_ps(mask, x), _mm_andnot_ps(mask, y)); }
// Four bytes in the low lanes of a vector.
inline __m128i load4(const unsigned char* p) {
  int word;
  __builtin_memcpy(&word, p, 4);
  return _mm_cvtsi32_si128(word);
}
// Lanes of four role bytes that have `bit` set, as a mask.
inline __m128 role_mask(const unsigned char* roles, unsigned char bit) {
  __m128i b = load4(roles);
  b = _mm_unpacklo_epi8(b, _mm_setzero_si128());
  b = _mm_unpacklo_epi16(b, _mm_setzero_si128());
  b = _mm_and_si128(b, _mm_set1_epi32(bit));
  return _mm_castsi128_ps(_mm_cmpeq_epi32(b, _mm_set1_epi32(bit)));
}

struct Rows4 {
  __m128 a, b, c, r;
};

// See face_row: explicit terms and the row of the implicit upwind advection.
inline Rows4 face_rows(__m128 t, __m128 D, __m128 S, __m128 below, __m128 above, __m128 cross, __m128 stress,
                       __m128 pgrad, __m128 friction, __m128 slope, float ramp, float DT, float along, float across) {
  const __m128 rho = set(1030.0f), eighth = set(0.125f), acr = set(across);
  const __m128 aS = abs(S);
  const __m128 K = std_max(set(0.001f), friction);
  const __m128 forcing =
      _mm_mul_ps(set(ramp), _mm_sub_ps(_mm_div_ps(stress, rho), _mm_div_ps(_mm_mul_ps(D, pgrad), rho)));
  const __m128 back =
      _mm_div_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(aS, S), eighth), _mm_sub_ps(t, below)), _mm_mul_ps(acr, D));
  const __m128 fwd =
      _mm_div_ps(_mm_mul_ps(_mm_mul_ps(_mm_sub_ps(S, aS), eighth), _mm_sub_ps(above, t)), _mm_mul_ps(acr, D));
  const __m128 fric = _mm_div_ps(
      _mm_mul_ps(_mm_mul_ps(K, t), _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(t, t), _mm_mul_ps(cross, cross)))), D);
  const __m128 X = _mm_sub_ps(_mm_sub_ps(_mm_sub_ps(forcing, back), fwd), fric);
  const __m128 at = abs(t);
  const __m128 q = _mm_div_ps(set(DT), _mm_mul_ps(set(along), D));
  Rows4 r4;
  r4.a = _mm_mul_ps(_mm_mul_ps(set(-0.5f), _mm_add_ps(t, at)), q);
  r4.b = _mm_add_ps(set(1.0f), _mm_mul_ps(at, q));
  r4.c = _mm_mul_ps(_mm_mul_ps(set(0.5f), _mm_sub_ps(t, at)), q);
  r4.r = _mm_sub_ps(
      _mm_mul_ps(set(DT), _mm_sub_ps(_mm_div_ps(_mm_mul_ps(_mm_mul_ps(set(9.8f), D), slope), set(along)), X)), t);
  return r4;
}

// See eliminate, without an end value (the closed edge of the y sweep).
inline void eliminate(const Rows4& row, __m128 first, __m128 E_prev, __m128 G_prev, __m128& E, __m128& G) {
  const __m128 piv = select(first, row.b, _mm_add_ps(row.b, _mm_mul_ps(row.a, E_prev)));
  const __m128 g = select(first, _mm_setzero_ps(), G_prev);
  E = _mm_div_ps(neg(row.c), piv);
  G = _mm_div_ps(neg(_mm_add_ps(row.r, _mm_mul_ps(row.a, g))), piv);
}

}  // namespace surgecast::simd
