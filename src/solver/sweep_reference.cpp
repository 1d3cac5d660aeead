// The momentum sweeps as the scheme states them: one segment at a time, one
// face at a time, in line order. The production sweeps (sweep.cpp) solve
// lines side by side in vector lanes; these are the readable reference they
// must match to the bit.
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/solver.h"

namespace surgecast {
namespace {

// Thomas algorithm on the rows f = s+1..e-1 of one segment, writing the new
// flux through `out`. a, b, c, r are indexed by face; the start value is 0.
// With `end_term` the end value B enters the last row (also when it is the
// first); the y sweep has no end value and adds nothing.
template <class Out>
void solve_segment(int s, int e, const std::vector<float>& a, const std::vector<float>& b,
                   const std::vector<float>& c, const std::vector<float>& r, bool end_term, float B, Out out) {
  std::vector<float> E(a.size()), G(a.size());
  const float start = 0.0f;
  for (int f = s + 1; f <= e - 1; ++f) {
    const size_t x = static_cast<size_t>(f);
    const float rr = f == e - 1 && end_term ? r[x] + c[x] * B : r[x];
    if (f == s + 1) {
      E[x] = -c[x] / b[x];
      G[x] = -(rr + a[x] * start) / b[x];
    } else {
      const float w = b[x] + a[x] * E[x - 1];
      E[x] = -c[x] / w;
      G[x] = -(rr + a[x] * G[x - 1]) / w;
    }
  }
  out(e - 1) = G[static_cast<size_t>(e - 1)];
  for (int f = e - 2; f >= s + 1; --f) out(f) = E[static_cast<size_t>(f)] * out(f + 1) + G[static_cast<size_t>(f)];
}

}  // namespace

void SWEEPX(Model& m) {
  const Params& p = m.p;
  const int IM = p.IM, JM = p.JM;
  const size_t n = static_cast<size_t>(m.ni()) + 1;
  std::vector<float> a(n), b(n), c(n), r(n);
  for (int j = 3; j <= JM + 2; ++j) {
    for (int k = 1; k <= m.seg_x.count(j); ++k) {
      const int s = m.seg_x.start(j, k), e = m.seg_x.end(j, k);
      if (e <= s) continue;  // opened by the scan and never closed
      // Closing faces; the open edge takes the old flux just inside it.
      float B;
      m.flux_x_new(s, j) = 0.0f;
      if (e == IM + 3) {
        m.flux_x_new(e, j) = m.flux_x(e - 1, j);
        B = m.flux_x(e - 1, j);
      } else {
        m.flux_x_new(e, j) = 0.0f;
        m.flux_x(e, j) = 0.0f;
        B = 0.0f;
      }
      if (e - s < 2) continue;
      for (int i = s; i <= e - 1; ++i) {
        if (m.still_depth(i, j - 1) < -500.0f) m.eta(i, j - 1) = m.eta(i, j);
        if (m.still_depth(i, j + 1) < -500.0f) m.eta(i, j + 1) = m.eta(i, j);
      }
      for (int f = s + 1; f <= e - 1; ++f) {
        const size_t x = static_cast<size_t>(f);
        const float t = m.flux_x(f, j), D = m.depth_x(f, j);
        const float S = m.flux_y(f - 1, j) + m.flux_y(f, j) + m.flux_y(f - 1, j + 1) + m.flux_y(f, j + 1);
        const float K = std::max(0.001f, m.friction_x(f, j));
        const float X = m.ramp * (m.wind_stress_x(f, j) / kRhoWater - D * m.pressure_grad_x(f, j) / kRhoWater) -
                        (std::fabs(S) + S) * 0.125f * (t - m.flux_x(f, j - 1)) / (p.DY * D) -
                        (S - std::fabs(S)) * 0.125f * (m.flux_x(f, j + 1) - t) / (p.DY * D) -
                        K * t * std::sqrt(t * t + m.flux_y(f, j) * m.flux_y(f, j)) / D;
        const float q = p.DT / (p.DX * D);
        a[x] = -0.5f * (t + std::fabs(t)) * q;
        b[x] = 1.0f + std::fabs(t) * q;
        c[x] = 0.5f * (t - std::fabs(t)) * q;
        r[x] = p.DT * (kG * D * (m.eta_prev(f, j) - m.eta_prev(f - 1, j)) / p.DX - X) - t;
      }
      solve_segment(s, e, a, b, c, r, true, B, [&](int f) -> float& { return m.flux_x_new(f, j); });
    }
  }
}

void SWEEPY(Model& m, int i, int s, int e) {
  const Params& p = m.p;
  const int JM = p.JM;
  // The high-j edge is closed: its old flux is left alone, and no end value
  // enters the last row.
  m.flux_y_new(i, s) = 0.0f;
  m.flux_y_new(i, e) = 0.0f;
  if (e != JM + 3) m.flux_y(i, e) = 0.0f;
  if (e - s < 2) return;
  for (int rj = s; rj <= e - 1; ++rj) {
    if (m.still_depth(i - 1, rj) < -500.0f) m.eta(i - 1, rj) = m.eta(i, rj);
    if (m.still_depth(i + 1, rj) < -500.0f) m.eta(i + 1, rj) = m.eta(i, rj);
  }
  const size_t n = static_cast<size_t>(m.nj()) + 1;
  std::vector<float> a(n), b(n), c(n), r(n);
  for (int f = s + 1; f <= e - 1; ++f) {
    const size_t x = static_cast<size_t>(f);
    const float t = m.flux_y(i, f), D = m.depth_y(i, f);
    const float S = m.flux_x(i, f - 1) + m.flux_x(i + 1, f - 1) + m.flux_x(i, f) + m.flux_x(i + 1, f);
    const float K = std::max(0.001f, m.friction_y(i, f));
    const float X = m.ramp * (m.wind_stress_y(i, f) / kRhoWater - D * m.pressure_grad_y(i, f) / kRhoWater) -
                    (std::fabs(S) + S) * 0.125f * (t - m.flux_y(i - 1, f)) / (p.DX * D) -
                    (S - std::fabs(S)) * 0.125f * (m.flux_y(i + 1, f) - t) / (p.DX * D) -
                    K * t * std::sqrt(t * t + m.flux_x(i, f) * m.flux_x(i, f)) / D;
    const float q = p.DT / (p.DY * D);
    a[x] = -0.5f * (t + std::fabs(t)) * q;
    b[x] = 1.0f + std::fabs(t) * q;
    c[x] = 0.5f * (t - std::fabs(t)) * q;
    r[x] = p.DT * (kG * D * (m.eta_prev(i, f) - m.eta_prev(i, f - 1)) / p.DY - X) - t;
  }
  solve_segment(s, e, a, b, c, r, false, 0.0f, [&](int f) -> float& { return m.flux_y_new(i, f); });
}

void sweep_y_by_segments(Model& m) {
  for (int i = 3; i <= m.p.IM + 2; ++i)
    for (int k = 1; k <= m.seg_y.count(i); ++k) {
      const int s = m.seg_y.start(i, k), e = m.seg_y.end(i, k);
      if (e > s) SWEEPY(m, i, s, e);
    }
}

}  // namespace surgecast
