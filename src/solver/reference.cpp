// The scheme as stated (reference.h): every pass a plain loop over cells,
// faces or segments in line order. The production passes (depths.cpp,
// continuity.cpp, sweep.cpp, statistics.cpp) split, fuse and vectorise the
// same passes; these are the readable reference they must match to the bit.
#include "solver/reference.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "solver/rules.h"
#include "state/wall.h"

namespace surgecast {
namespace {

// Total depth of every cell (the halo ring repeats the cells inside it).
void total_depths(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
  const float dmin = kMinDepth;
  for (int j = 2; j <= JM + 3; ++j)
    for (int i = 2; i <= IM + 3; ++i)
      m.total_depth(i, j) = rules::cell_total_depth(m.cell_code(i, j), m.eta(i, j), m.bed_level(i, j), dmin);
  for (int j = 2; j <= JM + 3; ++j) {
    m.total_depth(2, j) = m.total_depth(3, j);
    m.total_depth(IM + 3, j) = m.total_depth(IM + 2, j);
  }
  for (int i = 3; i <= IM + 2; ++i) {
    m.total_depth(i, 2) = m.total_depth(i, 3);
    m.total_depth(i, JM + 3) = m.total_depth(i, JM + 2);
  }
}

// Flow and mean depth of the face between cells a = (ia, ja) and b = (ib, jb).
void face(const Model& m, int ia, int ja, int ib, int jb, float& flow, float& mean) {
  const float dmin = kMinDepth;
  flow = rules::face_flow_depth(m.eta(ia, ja), m.eta(ib, jb), m.bed_level(ia, ja), m.bed_level(ib, jb), dmin);
  mean = rules::face_mean_depth(m.cell_code(ia, ja), m.cell_code(ib, jb), m.total_depth(ia, ja), m.total_depth(ib, jb),
                                dmin);
}

}  // namespace

void DEPTHX(Model& m, FaceDepths& d) {
  const int IM = m.p.IM, JM = m.p.JM;
  total_depths(m);
  for (int j = 3; j <= JM + 3; ++j) {
    for (int i = 3; i <= IM + 3; ++i) face(m, i - 1, j, i, j, d.flow_depth_x(i, j), d.depth_x(i, j));
    if (j > JM + 2) continue;
    d.depth_x(2, j) = d.depth_x(3, j);
    d.flow_depth_x(2, j) = d.flow_depth_x(3, j);
    d.depth_x(IM + 3, j) = d.depth_x(IM + 2, j);
    d.flow_depth_x(IM + 3, j) = d.flow_depth_x(IM + 2, j);
  }
  for (int i = 3; i <= IM + 3; ++i) {
    d.depth_x(i, 2) = d.depth_x(i, 3);
    d.flow_depth_x(i, 2) = d.flow_depth_x(i, 3);
  }
}

void DEPTHY(Model& m, FaceDepths& d) {
  const int IM = m.p.IM, JM = m.p.JM;
  total_depths(m);
  for (int j = 3; j <= JM + 3; ++j)
    for (int i = 3; i <= IM + 3; ++i) face(m, i, j - 1, i, j, d.flow_depth_y(i, j), d.depth_y(i, j));
  for (int i = 3; i <= IM + 3; ++i) {
    d.depth_y(i, 2) = d.depth_y(i, 3);
    d.flow_depth_y(i, 2) = d.flow_depth_y(i, 3);
    d.depth_y(i, JM + 3) = d.depth_y(i, JM + 2);
    d.flow_depth_y(i, JM + 3) = d.flow_depth_y(i, JM + 2);
  }
  for (int j = 3; j <= JM + 2; ++j) {
    d.depth_y(2, j) = d.depth_y(3, j);
    d.flow_depth_y(2, j) = d.flow_depth_y(3, j);
  }
}

// A line opens a segment where its faces turn from dry to wet and closes it
// where they turn back (rules::scan_line); the first segment may open at
// face 3, on the mean depth of that face.
void WETSEG_X(Model& m, const FaceDepths& d) {
  const int IM = m.p.IM, JM = m.p.JM;
  std::vector<float> flow(static_cast<size_t>(m.ni()) + 1);
  for (int j = 3; j <= JM + 2; ++j) {
    for (int f = 3; f <= IM + 2; ++f) flow[static_cast<size_t>(f)] = d.flow_depth_x(f, j);
    rules::scan_line(m.seg_x, j, d.depth_x(3, j), IM + 2, kWetDepth, flow.data());
  }
}

void WETSEG_Y(Model& m, const FaceDepths& d) {
  const int IM = m.p.IM, JM = m.p.JM;
  std::vector<float> flow(static_cast<size_t>(m.nj()) + 1);
  for (int i = 3; i <= IM + 2; ++i) {
    for (int f = 3; f <= JM + 2; ++f) flow[static_cast<size_t>(f)] = d.flow_depth_y(i, f);
    rules::scan_line(m.seg_y, i, d.depth_y(i, 3), JM + 2, kWetDepth, flow.data());
  }
}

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

void SWEEPX(Model& m, const FaceDepths& d) {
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
        if (is_wall(m.still_depth(i, j - 1))) m.eta(i, j - 1) = m.eta(i, j);
        if (is_wall(m.still_depth(i, j + 1))) m.eta(i, j + 1) = m.eta(i, j);
      }
      for (int f = s + 1; f <= e - 1; ++f) {
        const size_t x = static_cast<size_t>(f);
        const float t = m.flux_x(f, j), D = d.depth_x(f, j);
        const float S = m.flux_y(f - 1, j) + m.flux_y(f, j) + m.flux_y(f - 1, j + 1) + m.flux_y(f, j + 1);
        const float K = std::max(0.001f, m.friction_x);
        const float X = m.ramp * (m.wind_stress_x(f, j) / kRhoWater - D * m.pressure_grad_x(f, j) / kRhoWater) -
                        (std::fabs(S) + S) * 0.125f * (t - m.flux_x(f, j - 1)) / (p.DY * D) -
                        (S - std::fabs(S)) * 0.125f * (m.flux_x(f, j + 1) - t) / (p.DY * D) -
                        K * t * std::sqrt(t * t + m.flux_y(f, j) * m.flux_y(f, j)) / D;
        const float q = p.DT / (p.DX * D);
        a[x] = -0.5f * (t + std::fabs(t)) * q;
        b[x] = 1.0f + std::fabs(t) * q;
        c[x] = 0.5f * (t - std::fabs(t)) * q;
        r[x] = p.DT * (kG * D * (d.eta_prev(f, j) - d.eta_prev(f - 1, j)) / p.DX - X) - t;
      }
      solve_segment(s, e, a, b, c, r, true, B, [&](int f) -> float& { return m.flux_x_new(f, j); });
    }
  }
}

namespace {

// The segment (s, e) of y-line i.
void sweep_y_segment(Model& m, const FaceDepths& d, int i, int s, int e) {
  const Params& p = m.p;
  const int JM = p.JM;
  // The high-j edge is closed: its old flux is left alone, and no end value
  // enters the last row.
  m.flux_y_new(i, s) = 0.0f;
  m.flux_y_new(i, e) = 0.0f;
  if (e != JM + 3) m.flux_y(i, e) = 0.0f;
  if (e - s < 2) return;
  for (int rj = s; rj <= e - 1; ++rj) {
    if (is_wall(m.still_depth(i - 1, rj))) m.eta(i - 1, rj) = m.eta(i, rj);
    if (is_wall(m.still_depth(i + 1, rj))) m.eta(i + 1, rj) = m.eta(i, rj);
  }
  const size_t n = static_cast<size_t>(m.nj()) + 1;
  std::vector<float> a(n), b(n), c(n), r(n);
  for (int f = s + 1; f <= e - 1; ++f) {
    const size_t x = static_cast<size_t>(f);
    const float t = m.flux_y(i, f), D = d.depth_y(i, f);
    const float S = m.flux_x(i, f - 1) + m.flux_x(i + 1, f - 1) + m.flux_x(i, f) + m.flux_x(i + 1, f);
    const float K = std::max(0.001f, m.friction_y);
    const float X = m.ramp * (m.wind_stress_y(i, f) / kRhoWater - D * m.pressure_grad_y(i, f) / kRhoWater) -
                    (std::fabs(S) + S) * 0.125f * (t - m.flux_y(i - 1, f)) / (p.DX * D) -
                    (S - std::fabs(S)) * 0.125f * (m.flux_y(i + 1, f) - t) / (p.DX * D) -
                    K * t * std::sqrt(t * t + m.flux_x(i, f) * m.flux_x(i, f)) / D;
    const float q = p.DT / (p.DY * D);
    a[x] = -0.5f * (t + std::fabs(t)) * q;
    b[x] = 1.0f + std::fabs(t) * q;
    c[x] = 0.5f * (t - std::fabs(t)) * q;
    r[x] = p.DT * (kG * D * (d.eta_prev(i, f) - d.eta_prev(i, f - 1)) / p.DY - X) - t;
  }
  solve_segment(s, e, a, b, c, r, false, 0.0f, [&](int f) -> float& { return m.flux_y_new(i, f); });
}

}  // namespace

void SWEEPY(Model& m, const FaceDepths& d) {
  for (int i = 3; i <= m.p.IM + 2; ++i)
    for (int k = 1; k <= m.seg_y.count(i); ++k) {
      const int s = m.seg_y.start(i, k), e = m.seg_y.end(i, k);
      if (e > s) sweep_y_segment(m, d, i, s, e);
    }
}

void fill_flux_x_new_halo(Model& m) {
  for (int i = 2; i <= m.p.IM + 3; ++i) {
    m.flux_x_new(i, 2) = m.flux_x_new(i, 3);
    m.flux_x_new(i, m.p.JM + 3) = m.flux_x_new(i, m.p.JM + 2);
  }
}

void fill_flux_y_new_halo(Model& m) {
  for (int j = 2; j <= m.p.JM + 3; ++j) {
    m.flux_y_new(2, j) = m.flux_y_new(3, j);
    m.flux_y_new(m.p.IM + 3, j) = m.flux_y_new(m.p.IM + 2, j);
  }
}

// The interior cells from their faces, closed cells (code 2) keeping their
// level; the last interior column takes the prescribed open-edge level (not
// below its bed); then the halo ring repeats the cells inside it.
void CONTIN(Model& m, FaceDepths& d) {
  Grid<float>& eta_prev = d.eta_prev;
  const Params& p = m.p;
  const int IM = p.IM, JM = p.JM, e = IM + 2;
  for (int j = 3; j <= JM + 2; ++j) {
    for (int i = 3; i <= IM + 1; ++i) {
      if (m.cell_code(i, j) != 2)
        m.eta(i, j) = rules::cell_level(eta_prev(i, j), m.bed_change(i, j), m.bed_level(i, j), m.flux_x(i, j),
                                        m.flux_x(i + 1, j), m.flux_y(i, j), m.flux_y(i, j + 1), p.DT, p.DX, p.DY);
      eta_prev(i, j) = m.eta(i, j);
    }
    if (m.cell_code(e, j) != 2) m.eta(e, j) = std::max(m.eta_boundary[static_cast<size_t>(j)], m.bed_level(e, j));
    eta_prev(e, j) = m.eta(e, j);
    m.eta(2, j) = eta_prev(2, j) = m.eta(3, j);
    m.eta(IM + 3, j) = eta_prev(IM + 3, j) = m.eta(e, j);
  }
  for (int i = 2; i <= IM + 3; ++i) {
    m.eta(i, 2) = eta_prev(i, 2) = m.eta(i, 3);
    m.eta(i, JM + 3) = eta_prev(i, JM + 3) = m.eta(i, JM + 2);
  }
}

// On land the flood depth is the level above the bed; at sea it counts as 0.
// The momentum flux (M^2 + N^2)/D takes the face fluxes averaged to the cell.
bool ACCUM(Model& m, float t, int& bad_i, int& bad_j) {
  const int IM = m.p.IM, JM = m.p.JM;
  const std::array<Grid<float>*, 6> arrival = m.arrival_grids();
  for (int j = 2; j <= JM + 2; ++j)
    for (int i = 2; i <= IM + 2; ++i) {
      const float rise = m.eta(i, j) - m.bed_level(i, j);
      float& dmax = m.dmax(i, j);
      const bool land = m.cell_code(i, j) != 0;
      if (land)
        dmax = rise > dmax ? rise : dmax;
      else
        dmax = 0.0f > dmax ? 0.0f : dmax;
      if (!land || !(rise > kArrivalDepths[0])) continue;
      for (size_t n = 0; n < kArrivalDepths.size(); ++n) {
        float& ta = (*arrival[n])(i, j);
        if (ta > kNotArrived && rise > kArrivalDepths[n]) ta = t;
      }
    }
  for (int j = 1; j <= JM + 4; ++j)
    for (int i = 1; i <= IM + 4; ++i) {
      const float a = m.flux_x(i, j) + m.flux_x(i + 1, j);
      const float b = m.flux_y(i, j) + m.flux_y(i, j + 1);
      const float X = (a * a + b * b) / m.total_depth(i, j) * 0.25f;
      m.Xmax(i, j) = X > m.Xmax(i, j) ? X : m.Xmax(i, j);
    }
  for (int j = 3; j <= JM + 2; ++j)
    for (int i = 3; i <= IM + 2; ++i)
      if (!std::isfinite(m.eta(i, j))) {
        bad_i = i;
        bad_j = j;
        return false;
      }
  return true;
}

// Each sweep leaves its new flux in the old one and the new cleared.
bool reference_step(Model& m, FaceDepths& d, float t, int& bad_i, int& bad_j) {
  d.eta_prev = m.eta;
  DEPTHX(m, d);
  WETSEG_X(m, d);
  SWEEPX(m, d);
  fill_flux_x_new_halo(m);
  m.flux_x = m.flux_x_new;
  m.flux_x_new = Grid<float>(m.ni(), m.nj());
  CONTIN(m, d);
  DEPTHY(m, d);
  WETSEG_Y(m, d);
  SWEEPY(m, d);
  fill_flux_y_new_halo(m);
  m.flux_y = m.flux_y_new;
  m.flux_y_new = Grid<float>(m.ni(), m.nj());
  CONTIN(m, d);
  const bool finite = ACCUM(m, t, bad_i, bad_j);
  total_depths(m);
  return finite;
}

}  // namespace surgecast
