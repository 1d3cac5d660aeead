// Momentum sweeps. Along one wet segment of a grid line the depth-integrated
// momentum equation is solved with the self-advection of the flux implicit
// (upwind, the old flux as advecting velocity) and everything else explicit:
// wind stress and air-pressure gradient (ramped), cross-advection by the
// other flux, quadratic bottom friction and the surface slope from the level
// at the start of the half step. Each segment is a tridiagonal system solved
// by the Thomas algorithm between its two closing faces.
#include <algorithm>
#include <array>
#include <cmath>

#include "solver/solver.h"

namespace surgecast {
namespace {

// x-lines: line j, faces f along i; the face (f, j) is an x-face.
struct XLine {
  static float& own(Grid<float>& g, int line, int f) { return g(f, line); }
  static Grid<float>& flux(Model& m) { return m.flux_x; }
  static Grid<float>& flux_new(Model& m) { return m.flux_x_new; }
  static Grid<float>& cross(Model& m) { return m.flux_y; }
  static Grid<float>& depth(Model& m) { return m.depth_x; }
  static Grid<float>& friction(Model& m) { return m.friction_x; }
  static Grid<float>& stress(Model& m) { return m.wind_stress_x; }
  static Grid<float>& pgrad(Model& m) { return m.pressure_grad_x; }
  static float along(const Params& p) { return p.DX; }
  static float across(const Params& p) { return p.DY; }
  static int edge(const Params& p) { return p.IM + 3; }
  // Four times the mean y-flux at x-face (f, j): the y-faces of the two cells
  // (f-1, j) and (f, j) on their low-j and high-j sides.
  static float cross_sum(const Model& m, int j, int f) {
    return m.flux_y(f - 1, j) + m.flux_y(f, j) + m.flux_y(f - 1, j + 1) + m.flux_y(f, j + 1);
  }
};

// y-lines: line i, faces f along j; the face (i, f) is a y-face.
struct YLine {
  static float& own(Grid<float>& g, int line, int f) { return g(line, f); }
  static Grid<float>& flux(Model& m) { return m.flux_y; }
  static Grid<float>& flux_new(Model& m) { return m.flux_y_new; }
  static Grid<float>& cross(Model& m) { return m.flux_x; }
  static Grid<float>& depth(Model& m) { return m.depth_y; }
  static Grid<float>& friction(Model& m) { return m.friction_y; }
  static Grid<float>& stress(Model& m) { return m.wind_stress_y; }
  static Grid<float>& pgrad(Model& m) { return m.pressure_grad_y; }
  static float along(const Params& p) { return p.DY; }
  static float across(const Params& p) { return p.DX; }
  static int edge(const Params& p) { return p.JM + 3; }
  // Four times the mean x-flux at y-face (i, f): the x-faces of the two cells
  // (i, f-1) and (i, f) on their low-i and high-i sides.
  static float cross_sum(const Model& m, int i, int f) {
    return m.flux_x(i, f - 1) + m.flux_x(i + 1, f - 1) + m.flux_x(i, f) + m.flux_x(i + 1, f);
  }
};

struct Scratch {
  std::array<float, kMaxCells + 8> X, K, E, G;
};

// Closing faces of segment (s, e) of a line. The high-i edge of an x-line is
// open: the edge flux follows the old flux just inside it and is the known end
// value B of the system. Every other end is closed (new flux 0); a closing face
// inside the grid also loses its old flux, which the next line then reads.
// The high-j edge of a y-line keeps its old flux.
template <class L>
float close_segment(Model& m, int line, int s, int e, bool open_edge) {
  Grid<float>& fl = L::flux(m);
  Grid<float>& fn = L::flux_new(m);
  L::own(fn, line, s) = 0.0f;
  if (e == L::edge(m.p)) {
    if (open_edge) {
      const float B = L::own(fl, line, e - 1);
      L::own(fn, line, e) = B;
      return B;
    }
    L::own(fn, line, e) = 0.0f;
    return 0.0f;
  }
  L::own(fn, line, e) = 0.0f;
  L::own(fl, line, e) = 0.0f;
  return 0.0f;
}

// A wall cell (still depth below -500) beside a wet cell of the line takes the
// level of that cell.
inline void wall_copy(Model& m, int iw, int jw, int i, int j) {
  if (m.still_depth(iw, jw) < -500.0f) m.eta(iw, jw) = m.eta(i, j);
}

// Explicit terms of face f: wind stress and pressure gradient, upwind
// cross-advection by the mean cross flux S/4, and quadratic friction.
template <class L>
inline float explicit_term(Model& m, int line, int f, float K) {
  const Params& p = m.p;
  Grid<float>& fl = L::flux(m);
  const float t = L::own(fl, line, f);
  const float D = L::own(L::depth(m), line, f);
  const float S = L::cross_sum(m, line, f);
  const float aS = std::fabs(S);
  const float below = L::own(fl, line - 1, f);
  const float above = L::own(fl, line + 1, f);
  const float c = L::own(L::cross(m), line, f);
  return m.ramp * (L::own(L::stress(m), line, f) / kRhoWater - D * L::own(L::pgrad(m), line, f) / kRhoWater) -
         (aS + S) * 0.125f * (t - below) / (L::across(p) * D) - (S - aS) * 0.125f * (above - t) / (L::across(p) * D) -
         K * t * std::sqrt(t * t + c * c) / D;
}

// Solves the faces s+1..e-1 of one segment into the new flux; B is the known
// value at face e, entering the last row only when `end_term` is set.
template <class L>
void solve_segment(Model& m, Scratch& w, int line, int s, int e, float B, bool end_term) {
  const Params& p = m.p;
  Grid<float>& fl = L::flux(m);
  Grid<float>& fn = L::flux_new(m);
  for (int f = s + 1; f <= e - 1; ++f) w.K[f] = std::max(0.001f, L::own(L::friction(m), line, f));
  for (int f = s + 1; f <= e - 1; ++f) w.X[f] = explicit_term<L>(m, line, f, w.K[f]);
  for (int f = s + 1; f <= e - 1; ++f) {
    const float t = L::own(fl, line, f);
    const float D = L::own(L::depth(m), line, f);
    const float at = std::fabs(t);
    const float q = p.DT / (L::along(p) * D);
    const float a = -0.5f * (t + at) * q;
    const float b = 1.0f + at * q;
    const float c = 0.5f * (t - at) * q;
    const float slope = L::own(m.eta_prev, line, f) - L::own(m.eta_prev, line, f - 1);
    float r = p.DT * (kG * D * slope / L::along(p) - w.X[f]) - t;
    if (f == e - 1 && end_term) r = r + c * B;
    if (f == s + 1) {
      const float start = L::own(fn, line, s);
      w.E[f] = -c / b;
      w.G[f] = -(r + a * start) / b;
    } else {
      const float piv = b + a * w.E[f - 1];
      w.E[f] = -c / piv;
      w.G[f] = -(r + a * w.G[f - 1]) / piv;
    }
  }
  L::own(fn, line, e - 1) = w.G[e - 1];
  for (int f = e - 2; f >= s + 1; --f) L::own(fn, line, f) = w.E[f] * L::own(fn, line, f + 1) + w.G[f];
}

}  // namespace

void SWEEPX(Model& m) {
  Scratch w;
  const int JM = m.p.JM;
  for (int j = 3; j <= JM + 2; ++j)
    for (int k = 1; k <= m.seg_x.count(j); ++k) {
      const int s = m.seg_x.start(j, k), e = m.seg_x.end(j, k);
      if (e <= s) continue;  // opened and never closed by the scan: nothing to solve
      const float B = close_segment<XLine>(m, j, s, e, true);
      if (e - s < 2) continue;
      for (int i = s; i <= e - 1; ++i) {
        wall_copy(m, i, j - 1, i, j);
        wall_copy(m, i, j + 1, i, j);
      }
      solve_segment<XLine>(m, w, j, s, e, B, true);
    }
}

void SWEEPY(Model& m, int i, int s, int e) {
  Scratch w;
  const float B = close_segment<YLine>(m, i, s, e, false);
  if (e - s < 2) return;
  for (int r = s; r <= e - 1; ++r) {
    wall_copy(m, i - 1, r, i, r);
    wall_copy(m, i + 1, r, i, r);
  }
  // The closed high-j edge gives no end value: no term on the last face.
  solve_segment<YLine>(m, w, i, s, e, B, false);
}

void SWEEPY_ALL(Model& m) {
  const int IM = m.p.IM;
  for (int i = 3; i <= IM + 2; ++i)
    for (int k = 1; k <= m.seg_y.count(i); ++k) {
      const int s = m.seg_y.start(i, k), e = m.seg_y.end(i, k);
      if (e <= s) continue;
      SWEEPY(m, i, s, e);
    }
}

}  // namespace surgecast
