#pragma once
// The cell and face rules of the scheme, shared by the reference
// (reference.cpp) and the production passes (depths.cpp, continuity.cpp):
// the depth of a cell and of a face, the scan that cuts a line into wet
// segments, and the new level of a cell. A face is wet when its depth exceeds
// WET_DEPTH; no depth is ever below DMIN, so nothing divides by zero. (The
// momentum equation of a face has two forms: the reference's, one face at a
// time, and the lanes' in sweep_lines.h.)
#include <algorithm>
#include <cassert>

#include "state/model.h"

namespace surgecast {
namespace rules {

// Cell: total depth eta - bed, floored at DMIN; a closed cell carries DMIN.
inline float cell_total_depth(int code, float eta, float bed, float dmin) {
  const float d = std::max(dmin, eta - bed);
  return code == 2 ? dmin : d;
}

// Face between cells a and b: the flow depth (higher level minus higher bed)
// decides whether the face is wet; the mean depth enters the momentum equation.
inline float face_flow_depth(float eta_a, float eta_b, float bed_a, float bed_b, float dmin) {
  return std::max(dmin, std::max(eta_a, eta_b) - std::max(bed_a, bed_b));
}
inline float face_mean_depth(int code_a, int code_b, float td_a, float td_b, float dmin) {
  const float d = std::max(dmin, 0.5f * (td_a + td_b));
  return ((code_a == 2) | (code_b == 2)) ? dmin : d;
}

// One face pair (a, b) = (F(f), F(f + 1)) of the scan of a line with k
// segments so far: dry to wet opens a segment at f, wet to dry closes the
// open one at f + 1.
inline void scan_face(Segments& seg, int line, int& k, int f, float a, float b, float wet) {
  if (a <= wet && wet < b) {
    ++k;
    assert(k <= seg.capacity());  // at most one segment per two faces
    seg.start(line, k) = f;
    seg.end(line, k) = 0;  // unclosed until a transition closes it
  } else if (b <= wet && wet < a && k >= 1) {
    seg.end(line, k) = f + 1;
  }
}

// step(x) for x = lo..hi, over the pairs (a[x], b[x]) that may be a
// transition. Most pairs are both wet or both dry, so chunks of 16 without a
// crossing of the wet depth (tested in vector lanes) are skipped whole.
template <class Step>
[[gnu::always_inline]] inline void for_crossings(int lo, int hi, const float* a, const float* b, float wet, Step step) {
  constexpr int kChunk = 16;
  for (int c0 = lo; c0 <= hi; c0 += kChunk) {
    const int c1 = std::min(hi, c0 + kChunk - 1);
    int any = 0;
    for (int x = c0; x <= c1; ++x) any |= ((a[x] <= wet) & (wet < b[x])) | ((b[x] <= wet) & (wet < a[x]));
    if (!any) continue;
    for (int x = c0; x <= c1; ++x) step(x);
  }
}

// The scan of one line, with F[f] the flow depth of face f and first_mean the
// mean depth of face 3. Faces 3..last; `last` + 1 is the edge face.
[[gnu::always_inline]] inline void scan_line(Segments& seg, int line, float first_mean, int last, float wet,
                                             const float* F) {
  int k = 0;
  if (first_mean > wet) {
    k = 1;
    seg.start(line, 1) = 3;
    seg.end(line, 1) = 0;
  }
  for_crossings(3, last - 1, F, F + 1, wet, [&](int f) { scan_face(seg, line, k, f, F[f], F[f + 1], wet); });
  if (F[last] > wet && k >= 1) seg.end(line, k) = last + 1;
  seg.count(line) = k;
}

// Continuity: the new level of a cell from its four faces, half the time
// step times its flux divergence plus half the bed change of the step, never
// below the bed.
inline float cell_level(float eta_prev, float bed_change, float bed, float mx_low, float mx_high, float ny_low,
                        float ny_high, float DT, float DX, float DY) {
  const float div = (mx_high - mx_low) / DX + (ny_high - ny_low) / DY;
  return std::max(eta_prev + 0.5f * (bed_change - DT * div), bed);
}

}  // namespace rules
}  // namespace surgecast
