// Momentum sweeps. Along one wet segment of a grid line the depth-integrated
// momentum equation is solved with the self-advection of the flux implicit
// (upwind, the old flux as advecting velocity) and everything else explicit:
// wind stress and air-pressure gradient (ramped), cross-advection by the
// other flux, quadratic bottom friction and the surface slope from the level
// at the start of the half step. Each segment is a tridiagonal system solved
// by the Thomas algorithm between its two closing faces.
//
// Lines interact in two ways only: a closing face inside the grid loses its
// old flux, which the next line reads in its cross-advection; and a wall cell
// between two lines ends with the level copied by the later line. So every
// line reads the line before it through its closing faces (zero there) and
// the line after it as it was, which makes the lines independent; the wall
// copies follow in line order. The results are those of solving the lines
// one after the other.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "solver/face_row4.h"
#include "solver/solver.h"
#include "state/parallel.h"

namespace surgecast {
namespace {

// What a face is to the sweep of its line.
enum FaceRole : unsigned char {
  kSolved = 1,  // a wet face of a segment
  kFirst = 2,   // the first solved face of its segment
  kLast = 4,    // the last solved face of its segment
  kClosed = 8,  // a closing face inside the grid: its old flux reads as 0 to the next line
};

// One row of the tridiagonal system of a face: a M'(f-1) + b M'(f) + c M'(f+1) + r = 0.
struct Row {
  float a, b, c, r;
};

// The inputs of a face, named as for an x-face (f, j); for a y-face the roles
// of i and j are exchanged.
struct FaceInputs {
  float t;        // old flux of the face
  float D;        // mean depth of the face
  float S;        // four times the mean cross flux at the face
  float below;    // old flux of the same face on the previous line
  float above;    // ... on the next line
  float cross;    // cross flux of the single cross face for friction
  float stress;   // wind stress
  float pgrad;    // air-pressure gradient
  float friction;
  float slope;    // eta_prev(f) - eta_prev(f - 1)
};

// Explicit terms (ramped wind stress and pressure gradient, upwind
// cross-advection, quadratic friction) and the implicit upwind self-advection
// with the surface slope over the face.
inline Row face_row(const FaceInputs& in, float ramp, float DT, float along, float across) {
  const float t = in.t, D = in.D, S = in.S;
  const float aS = std::fabs(S);
  const float K = std::max(0.001f, in.friction);
  const float X = ramp * (in.stress / kRhoWater - D * in.pgrad / kRhoWater) -
                  (aS + S) * 0.125f * (t - in.below) / (across * D) - (S - aS) * 0.125f * (in.above - t) / (across * D) -
                  K * t * std::sqrt(t * t + in.cross * in.cross) / D;
  const float at = std::fabs(t);
  const float q = DT / (along * D);
  Row row;
  row.a = -0.5f * (t + at) * q;
  row.b = 1.0f + at * q;
  row.c = 0.5f * (t - at) * q;
  row.r = DT * (kG * D * in.slope / along - X) - t;
  return row;
}

// Forward elimination of one face from the values (E, G) of the face before.
// M'(s) = 0 at the start of a segment; on the last face the known end value B
// enters the constant when `end_term` is set.
// (On the first face the pivot is b and the start value M'(s) = 0 takes the
// place of G(f - 1); written as selections so that lines vectorise.)
inline void eliminate(const Row& row, unsigned char role, float E_prev, float G_prev, float B, bool end_term,
                      float& E, float& G) {
  const bool first = role & kFirst;
  const float r = (role & kLast) && end_term ? row.r + row.c * B : row.r;
  const float piv = first ? row.b : row.b + row.a * E_prev;
  const float g = first ? 0.0f : G_prev;
  E = -row.c / piv;
  G = -(r + row.a * g) / piv;
}

// Back substitution of a face from the new flux of the face after it; 0 on
// faces that are not solved.
inline float back_substitute(unsigned char role, float E, float G, float next) {
  const float v = (role & kLast) ? G : E * next + G;
  return (role & kSolved) ? v : 0.0f;
}

// Roles of the faces of one line from its segments (`edge` is the last face).
template <class At>
void mark_line(const Segments& seg, int line, int edge, At role) {
  for (int k = 1; k <= seg.count(line); ++k) {
    const int s = seg.start(line, k), e = seg.end(line, k);
    if (e <= s) continue;  // opened and never closed by the scan: nothing to solve
    if (e != edge) role(e) |= kClosed;
    if (e - s < 2) continue;
    for (int f = s + 1; f <= e - 1; ++f) role(f) |= kSolved;
    role(s + 1) |= kFirst;
    role(e - 1) |= kLast;
  }
}

// The wall copies of one line, for cells s..e-1 of its solved segments.
template <class Copy>
void wall_copies(const Segments& seg, int line, Copy copy) {
  for (int k = 1; k <= seg.count(line); ++k) {
    const int s = seg.start(line, k), e = seg.end(line, k);
    if (e <= s || e - s < 2) continue;
    for (int c = s; c <= e - 1; ++c) copy(c);
  }
}

// Clears the old flux of the closing faces inside the grid, as the sweep
// leaves it (it is replaced by the new flux right after).
template <class At>
void clear_closing(const Segments& seg, int line, int edge, At flux) {
  for (int k = 1; k <= seg.count(line); ++k) {
    const int s = seg.start(line, k), e = seg.end(line, k);
    if (e > s && e != edge) flux(e) = 0.0f;
  }
}

}  // namespace

void find_walls(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
  m.wall_beside_x.assign(static_cast<size_t>(m.nj()) + 1, 0);
  m.wall_beside_y.assign(static_cast<size_t>(m.ni()) + 1, 0);
  for (int j = 2; j <= JM + 3; ++j)
    for (int i = 2; i <= IM + 3; ++i)
      if (m.still_depth(i, j) < -500.0f) {
        m.wall_beside_x[static_cast<size_t>(j - 1)] = m.wall_beside_x[static_cast<size_t>(j + 1)] = 1;
        m.wall_beside_y[static_cast<size_t>(i - 1)] = m.wall_beside_y[static_cast<size_t>(i + 1)] = 1;
      }
}

void SWEEPX(Model& m) {
  const Params& p = m.p;
  const int IM = p.IM, JM = p.JM, edge = IM + 3, ni = m.ni();
  if (m.wall_beside_x.empty()) find_walls(m);
  Grid<unsigned char>& role = m.face_role_x;
  parallel_for(3, JM + 2, [&](int j) {
    unsigned char* rl = role.column(j);
    std::memset(rl, 0, static_cast<size_t>(ni));
    mark_line(m.seg_x, j, edge, [&](int f) -> unsigned char& { return rl[f - 1]; });
  });
  parallel_for(3, JM + 2, [&](int j) {
    thread_local std::vector<float> scratch;
    scratch.resize(6 * (static_cast<size_t>(ni) + 1));
    float* E = scratch.data();
    float* G = E + ni + 1;
    float* Ra = G + ni + 1;
    float* Rb = Ra + ni + 1;
    float* Rc = Rb + ni + 1;
    float* Rr = Rc + ni + 1;
    const unsigned char* rl = role.column(j);
    const unsigned char* rl_below = role.column(j - 1);
    float* out = m.flux_x_new.column(j);
    std::memset(out, 0, sizeof(float) * static_cast<size_t>(ni));
    const float* fl = m.flux_x.column(j);
    const float* fl_below = m.flux_x.column(j - 1);
    const float* fl_above = m.flux_x.column(j + 1);
    const float* fy = m.flux_y.column(j);
    const float* fy_up = m.flux_y.column(j + 1);
    const float* D = m.depth_x.column(j);
    const float* K = m.friction_x.column(j);
    const float* ws = m.wind_stress_x.column(j);
    const float* pg = m.pressure_grad_x.column(j);
    const float* ep = m.eta_prev.column(j);
    // The open edge: the new edge flux follows the old flux just inside it.
    // (That face reads as 0 when an earlier segment of this line closed there.)
    const float B = (rl[edge - 2] & kClosed) ? 0.0f : fl[edge - 2];
    for (int k = 1; k <= m.seg_x.count(j); ++k)
      if (m.seg_x.end(j, k) == edge && m.seg_x.start(j, k) < edge) out[edge - 1] = B;
    // Index x of the arrays is face x + 1. The rows of all faces first (lanes
    // independent), then the elimination along the solved faces.
    auto scalar_row = [&](int f) {
      FaceInputs in;
      in.t = fl[f - 1];
      in.D = D[f - 1];
      in.S = fy[f - 2] + fy[f - 1] + fy_up[f - 2] + fy_up[f - 1];
      in.below = (rl_below[f - 1] & kClosed) ? 0.0f : fl_below[f - 1];
      in.above = fl_above[f - 1];
      in.cross = fy[f - 1];
      in.stress = ws[f - 1];
      in.pgrad = pg[f - 1];
      in.friction = K[f - 1];
      in.slope = ep[f - 1] - ep[f - 2];
      const Row row = face_row(in, m.ramp, p.DT, p.DX, p.DY);
      Ra[f] = row.a;
      Rb[f] = row.b;
      Rc[f] = row.c;
      Rr[f] = row.r;
    };
    int f = 4;
    for (; f + 3 <= IM + 2; f += 4) {
      using namespace simd;
      const int x = f - 1;
      const __m128 S = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(fy + x - 1), _mm_loadu_ps(fy + x)),
                                             _mm_loadu_ps(fy_up + x - 1)),
                                  _mm_loadu_ps(fy_up + x));
      const __m128 below = select(role_mask(rl_below + x, kClosed), _mm_setzero_ps(), _mm_loadu_ps(fl_below + x));
      const Rows4 r4 = face_rows(_mm_loadu_ps(fl + x), _mm_loadu_ps(D + x), S, below, _mm_loadu_ps(fl_above + x),
                                 _mm_loadu_ps(fy + x), _mm_loadu_ps(ws + x), _mm_loadu_ps(pg + x), _mm_loadu_ps(K + x),
                                 _mm_sub_ps(_mm_loadu_ps(ep + x), _mm_loadu_ps(ep + x - 1)), m.ramp, p.DT, p.DX, p.DY);
      _mm_storeu_ps(Ra + f, r4.a);
      _mm_storeu_ps(Rb + f, r4.b);
      _mm_storeu_ps(Rc + f, r4.c);
      _mm_storeu_ps(Rr + f, r4.r);
    }
    for (; f <= IM + 2; ++f) scalar_row(f);
    for (int f = 4; f <= IM + 2; ++f) {
      const unsigned char r = rl[f - 1];
      if (!(r & kSolved)) continue;
      eliminate({Ra[f], Rb[f], Rc[f], Rr[f]}, r, E[f - 1], G[f - 1], B, true, E[f], G[f]);
    }
    for (int f = IM + 2; f >= 4; --f) {
      const unsigned char r = rl[f - 1];
      if (!(r & kSolved)) continue;
      out[f - 1] = (r & kLast) ? G[f] : E[f] * out[f] + G[f];
    }
  });
  for (int j = 3; j <= JM + 2; ++j) {
    clear_closing(m.seg_x, j, edge, [&](int e) -> float& { return m.flux_x(e, j); });
    if (!m.wall_beside_x[static_cast<size_t>(j)]) continue;
    wall_copies(m.seg_x, j, [&](int i) {
      if (m.still_depth(i, j - 1) < -500.0f) m.eta(i, j - 1) = m.eta(i, j);
      if (m.still_depth(i, j + 1) < -500.0f) m.eta(i, j + 1) = m.eta(i, j);
    });
  }
}

void SWEEPY(Model& m) {
  const Params& p = m.p;
  const int IM = p.IM, JM = p.JM, edge = JM + 3, nj = m.nj();
  if (m.wall_beside_y.empty()) find_walls(m);
  // The y-lines are solved side by side: a block of neighbouring lines moves
  // face by face along j, so every array is read contiguously along i. The
  // roles of a block's faces (and of the line before it, for its closing
  // faces) are marked in a table of its own.
  const int kBlock = block_width(IM, 64, 16), kRoleStride = kBlock + 4;
  const int blocks = (IM + kBlock - 1) / kBlock;
  parallel_for(0, blocks - 1, [&](int b) {
    const int i0 = 3 + b * kBlock, i1 = std::min(IM + 2, i0 + kBlock - 1), n = i1 - i0 + 1;
    thread_local std::vector<float> scratch;
    thread_local std::vector<unsigned char> roles;
    scratch.resize(2 * static_cast<size_t>(nj + 1) * kBlock);
    roles.assign(static_cast<size_t>(nj + 1) * kRoleStride, 0);
    // [f * kRoleStride + 1 + l] is face f of line i0 + l; lane 0 is line i0 - 1.
    for (int i = std::max(3, i0 - 1); i <= i1; ++i)
      mark_line(m.seg_y, i, edge, [&](int f) -> unsigned char& {
        return roles[static_cast<size_t>(f) * kRoleStride + static_cast<size_t>(i - i0 + 1)];
      });
    float* Es = scratch.data();
    float* Gs = Es + static_cast<size_t>(nj + 1) * kBlock;
    for (int f = 3; f <= JM + 2; ++f) {
      const unsigned char* rl_below = &roles[static_cast<size_t>(f) * kRoleStride];
      const unsigned char* rl = rl_below + 1;
      const float* fl = &m.flux_y(i0, f);
      const float* fx0 = &m.flux_x(i0, f - 1);
      const float* fx1 = &m.flux_x(i0, f);
      const float* D = &m.depth_y(i0, f);
      const float* K = &m.friction_y(i0, f);
      const float* ws = &m.wind_stress_y(i0, f);
      const float* pg = &m.pressure_grad_y(i0, f);
      const float* ep = &m.eta_prev(i0, f);
      const float* ep0 = &m.eta_prev(i0, f - 1);
      float* E = Es + static_cast<size_t>(f) * kBlock;
      float* G = Gs + static_cast<size_t>(f) * kBlock;
      const float* E0 = E - kBlock;
      const float* G0 = G - kBlock;
      int l = 0;
      for (; l + 4 <= n; l += 4) {
        using namespace simd;
        const __m128 S = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(fx0 + l), _mm_loadu_ps(fx0 + l + 1)),
                                               _mm_loadu_ps(fx1 + l)),
                                    _mm_loadu_ps(fx1 + l + 1));
        const __m128 below = select(role_mask(rl_below + l, kClosed), _mm_setzero_ps(), _mm_loadu_ps(fl + l - 1));
        const Rows4 r4 = face_rows(_mm_loadu_ps(fl + l), _mm_loadu_ps(D + l), S, below, _mm_loadu_ps(fl + l + 1),
                                   _mm_loadu_ps(fx1 + l), _mm_loadu_ps(ws + l), _mm_loadu_ps(pg + l),
                                   _mm_loadu_ps(K + l), _mm_sub_ps(_mm_loadu_ps(ep + l), _mm_loadu_ps(ep0 + l)), m.ramp,
                                   p.DT, p.DY, p.DX);
        __m128 Ev, Gv;
        simd::eliminate(r4, role_mask(rl + l, kFirst), _mm_loadu_ps(E0 + l), _mm_loadu_ps(G0 + l), Ev, Gv);
        _mm_storeu_ps(E + l, Ev);
        _mm_storeu_ps(G + l, Gv);
      }
      for (; l < n; ++l) {
        const unsigned char r = rl[l];
        if (!(r & kSolved)) continue;
        FaceInputs in;
        in.t = fl[l];
        in.D = D[l];
        in.S = fx0[l] + fx0[l + 1] + fx1[l] + fx1[l + 1];
        in.below = (rl_below[l] & kClosed) ? 0.0f : fl[l - 1];
        in.above = fl[l + 1];
        in.cross = fx1[l];
        in.stress = ws[l];
        in.pgrad = pg[l];
        in.friction = K[l];
        in.slope = ep[l] - ep0[l];
        // The closed high-j edge gives no end value: no term on the last face.
        eliminate(face_row(in, m.ramp, p.DT, p.DY, p.DX), r, E0[l], G0[l], 0.0f, false, E[l], G[l]);
      }
    }
    for (int f = 1; f <= m.nj(); ++f)
      if (f < 3 || f > JM + 2) std::memset(&m.flux_y_new(i0, f), 0, sizeof(float) * static_cast<size_t>(n));
    for (int f = JM + 2; f >= 3; --f) {
      float* out = &m.flux_y_new(i0, f);
      const float* next = &m.flux_y_new(i0, f + 1);
      const unsigned char* rl = &roles[static_cast<size_t>(f) * kRoleStride + 1];
      const float* E = Es + static_cast<size_t>(f) * kBlock;
      const float* G = Gs + static_cast<size_t>(f) * kBlock;
      int l = 0;
      for (; l + 4 <= n; l += 4) {
        using namespace simd;
        const __m128 Gv = _mm_loadu_ps(G + l);
        const __m128 v = select(role_mask(rl + l, kLast), Gv,
                                _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(E + l), _mm_loadu_ps(next + l)), Gv));
        _mm_storeu_ps(out + l, _mm_and_ps(role_mask(rl + l, kSolved), v));
      }
      for (; l < n; ++l) out[l] = back_substitute(rl[l], E[l], G[l], next[l]);
    }
  });
  for (int i = 3; i <= IM + 2; ++i) {
    clear_closing(m.seg_y, i, edge, [&](int e) -> float& { return m.flux_y(i, e); });
    if (!m.wall_beside_y[static_cast<size_t>(i)]) continue;
    wall_copies(m.seg_y, i, [&](int r) {
      if (m.still_depth(i - 1, r) < -500.0f) m.eta(i - 1, r) = m.eta(i, r);
      if (m.still_depth(i + 1, r) < -500.0f) m.eta(i + 1, r) = m.eta(i, r);
    });
  }
}

}  // namespace surgecast
