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
  kOpenEnd = 16,  // the last solved face of a segment closed by the open edge
};

// One row of the tridiagonal system of a face: a M'(f-1) + b M'(f) + c M'(f+1) + r = 0.
struct Row {
  float a, b, c, r;
};

// The inputs of a face, named as for an x-face (f, j); for a y-face the roles
// of i and j are exchanged.
struct FaceInputs {
  float t;       // old flux of the face
  float D;       // mean depth of the face
  float S;       // four times the mean cross flux at the face
  float below;   // old flux of the same face on the previous line
  float above;   // ... on the next line
  float cross;   // cross flux of the single cross face for friction
  float stress;  // wind stress
  float pgrad;   // air-pressure gradient
  float friction;
  float slope;  // eta_prev(f) - eta_prev(f - 1)
};

// Explicit terms (ramped wind stress and pressure gradient, upwind
// cross-advection, quadratic friction) and the implicit upwind self-advection
// with the surface slope over the face.
inline Row face_row(const FaceInputs& in, float ramp, float DT, float along, float across) {
  const float t = in.t, D = in.D, S = in.S;
  const float aS = std::fabs(S);
  const float K = std::max(0.001f, in.friction);
  const float X =
      ramp * (in.stress / kRhoWater - D * in.pgrad / kRhoWater) - (aS + S) * 0.125f * (t - in.below) / (across * D) -
      (S - aS) * 0.125f * (in.above - t) / (across * D) - K * t * std::sqrt(t * t + in.cross * in.cross) / D;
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
// M'(s) = 0 at the start of a segment; on the last face the known end value
// enters the constant when `end_term` is set: B for the segment that reaches
// the open edge, 0 for a segment closed inside the grid (the end value belongs
// to the segment, not to the line).
// (On the first face the pivot is b and the start value M'(s) = 0 takes the
// place of G(f - 1); written as selections so that lines vectorise.)
inline void eliminate(const Row& row, unsigned char role, float E_prev, float G_prev, float B, bool end_term, float& E,
                      float& G) {
  const bool first = role & kFirst;
  const float end = (role & kOpenEnd) ? B : 0.0f;
  const float r = (role & kLast) && end_term ? row.r + row.c * end : row.r;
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
    if (e == edge) role(e - 1) |= kOpenEnd;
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

namespace {

// The inputs of the faces of one x-line j, read from the model. Index x of
// the arrays is face x + 1.
struct XLine {
  const unsigned char *rl, *rl_below;
  const float *fl, *fl_below, *fl_above, *fy, *fy_up, *D, *K, *ws, *pg, *ep;
  float ramp, DT, DX, DY;
  float B;  // the new flux of the open-edge face, if a segment reaches it
  float* out;

  // rl and rl_below: the roles of the faces of line j and of line j - 1.
  XLine(Model& m, int j, int edge, const unsigned char* roles, const unsigned char* roles_below)
      : rl(roles), rl_below(roles_below) {
    fl = m.flux_x.column(j);
    fl_below = m.flux_x.column(j - 1);
    fl_above = m.flux_x.column(j + 1);
    fy = m.flux_y.column(j);
    fy_up = m.flux_y.column(j + 1);
    D = m.depth_x.column(j);
    K = m.friction_x.column(j);
    ws = m.wind_stress_x.column(j);
    pg = m.pressure_grad_x.column(j);
    ep = m.eta_prev.column(j);
    ramp = m.ramp;
    DT = m.p.DT;
    DX = m.p.DX;
    DY = m.p.DY;
    out = m.flux_x_new.column(j);
    std::memset(out, 0, sizeof(float) * static_cast<size_t>(m.ni()));
    // The open edge: the new edge flux follows the old flux just inside it.
    // (That face reads as 0 when an earlier segment of this line closed there.)
    B = (rl[edge - 2] & kClosed) ? 0.0f : fl[edge - 2];
    for (int k = 1; k <= m.seg_x.count(j); ++k)
      if (m.seg_x.end(j, k) == edge && m.seg_x.start(j, k) < edge) out[edge - 1] = B;
  }

  Row row(int f) const {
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
    return face_row(in, ramp, DT, DX, DY);
  }

  // The rows of faces f..f+3.
  [[gnu::always_inline]] simd::Rows4 rows4(int f) const {
    using namespace simd;
    const int x = f - 1;
    const __m128 S =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(fy + x - 1), _mm_loadu_ps(fy + x)), _mm_loadu_ps(fy_up + x - 1)),
                   _mm_loadu_ps(fy_up + x));
    const __m128 below = select(role_mask(rl_below + x, kClosed), _mm_setzero_ps(), _mm_loadu_ps(fl_below + x));
    return face_rows(_mm_loadu_ps(fl + x), _mm_loadu_ps(D + x), S, below, _mm_loadu_ps(fl_above + x),
                     _mm_loadu_ps(fy + x), _mm_loadu_ps(ws + x), _mm_loadu_ps(pg + x), _mm_loadu_ps(K + x),
                     _mm_sub_ps(_mm_loadu_ps(ep + x), _mm_loadu_ps(ep + x - 1)), ramp, DT, DX, DY);
  }
};

// One x-line: the rows of all faces (four at a time), then the elimination
// and back substitution along the solved faces.
void sweep_x_line(const XLine& L, int IM, float* scratch) {
  float* E = scratch;
  float* G = E + IM + 4;
  float* Ra = G + IM + 4;
  float* Rb = Ra + IM + 4;
  float* Rc = Rb + IM + 4;
  float* Rr = Rc + IM + 4;
  int f = 4;
  for (; f + 3 <= IM + 2; f += 4) {
    const simd::Rows4 r4 = L.rows4(f);
    _mm_storeu_ps(Ra + f, r4.a);
    _mm_storeu_ps(Rb + f, r4.b);
    _mm_storeu_ps(Rc + f, r4.c);
    _mm_storeu_ps(Rr + f, r4.r);
  }
  for (; f <= IM + 2; ++f) {
    const Row row = L.row(f);
    Ra[f] = row.a;
    Rb[f] = row.b;
    Rc[f] = row.c;
    Rr[f] = row.r;
  }
  for (int f = 4; f <= IM + 2; ++f) {
    const unsigned char r = L.rl[f - 1];
    if (!(r & kSolved)) continue;
    eliminate({Ra[f], Rb[f], Rc[f], Rr[f]}, r, E[f - 1], G[f - 1], L.B, true, E[f], G[f]);
  }
  for (int f = IM + 2; f >= 4; --f) L.out[f - 1] = back_substitute(L.rl[f - 1], E[f], G[f], L.out[f]);
}

// Four x-lines at once, one per lane. Along one line the elimination is a
// chain of dependent divisions; four lines side by side overlap them. Rows
// are computed four faces of a line at a time and transposed to one face of
// four lines. Lanes of faces a line does not solve compute values nobody
// reads (the first solved face of a segment does not read the face before
// it) and store 0, as a single line leaves them.
void sweep_x_lines4(const XLine (&L)[4], int IM, float* scratch) {
  using namespace simd;
  float* EG = scratch;                                                         // [f][E or G][lane]
  unsigned char* roles = reinterpret_cast<unsigned char*>(EG + 8 * (IM + 4));  // [f][lane]
  // The roles of four faces of the four lines, transposed to face by face.
  for (int f = 0; f < IM + 4; f += 4) {
    const __m128i w01 = _mm_unpacklo_epi8(load4(L[0].rl + f), load4(L[1].rl + f));
    const __m128i w23 = _mm_unpacklo_epi8(load4(L[2].rl + f), load4(L[3].rl + f));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(roles + 4 * (f + 1)), _mm_unpacklo_epi16(w01, w23));
  }
  const __m128 B = _mm_setr_ps(L[0].B, L[1].B, L[2].B, L[3].B);
  __m128 E = _mm_setzero_ps(), G = _mm_setzero_ps();
  // See eliminate: the same operations, lane by lane.
  auto forward = [&](int f, __m128 a, __m128 b, __m128 c, __m128 r) {
    const unsigned char* rl = roles + 4 * f;
    const __m128 first = role_mask(rl, kFirst);
    const __m128 end = select(role_mask(rl, kOpenEnd), B, _mm_setzero_ps());
    const __m128 rr = select(role_mask(rl, kLast), _mm_add_ps(r, _mm_mul_ps(c, end)), r);
    const __m128 piv = select(first, b, _mm_add_ps(b, _mm_mul_ps(a, E)));
    const __m128 g = select(first, _mm_setzero_ps(), G);
    E = _mm_div_ps(neg(c), piv);
    G = _mm_div_ps(neg(_mm_add_ps(rr, _mm_mul_ps(a, g))), piv);
    _mm_storeu_ps(EG + 8 * f, E);
    _mm_storeu_ps(EG + 8 * f + 4, G);
  };
  int f = 4;
  for (; f + 3 <= IM + 2; f += 4) {
    const Rows4 q0 = L[0].rows4(f), q1 = L[1].rows4(f), q2 = L[2].rows4(f), q3 = L[3].rows4(f);
    // After the transposes element k of each holds face f + k of the four lines.
    __m128 A[4] = {q0.a, q1.a, q2.a, q3.a}, Bv[4] = {q0.b, q1.b, q2.b, q3.b}, C[4] = {q0.c, q1.c, q2.c, q3.c},
           R[4] = {q0.r, q1.r, q2.r, q3.r};
    _MM_TRANSPOSE4_PS(A[0], A[1], A[2], A[3]);
    _MM_TRANSPOSE4_PS(Bv[0], Bv[1], Bv[2], Bv[3]);
    _MM_TRANSPOSE4_PS(C[0], C[1], C[2], C[3]);
    _MM_TRANSPOSE4_PS(R[0], R[1], R[2], R[3]);
    for (int k = 0; k < 4; ++k) forward(f + k, A[k], Bv[k], C[k], R[k]);
  }
  for (; f <= IM + 2; ++f) {
    const Row w[4] = {L[0].row(f), L[1].row(f), L[2].row(f), L[3].row(f)};
    forward(f, _mm_setr_ps(w[0].a, w[1].a, w[2].a, w[3].a), _mm_setr_ps(w[0].b, w[1].b, w[2].b, w[3].b),
            _mm_setr_ps(w[0].c, w[1].c, w[2].c, w[3].c), _mm_setr_ps(w[0].r, w[1].r, w[2].r, w[3].r));
  }
  // Back substitution from the edge face (its value, or 0); the results go
  // over E of the same face, then back to the lines four faces at a time.
  __m128 next = _mm_setr_ps(L[0].out[IM + 2], L[1].out[IM + 2], L[2].out[IM + 2], L[3].out[IM + 2]);
  for (int f = IM + 2; f >= 4; --f) {
    const unsigned char* rl = roles + 4 * f;
    const __m128 Gv = _mm_loadu_ps(EG + 8 * f + 4);
    const __m128 v = select(role_mask(rl, kLast), Gv, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(EG + 8 * f), next), Gv));
    next = _mm_and_ps(role_mask(rl, kSolved), v);
    _mm_storeu_ps(EG + 8 * f, next);
  }
  int g = 4;
  for (; g + 3 <= IM + 2; g += 4) {
    __m128 v0 = _mm_loadu_ps(EG + 8 * g), v1 = _mm_loadu_ps(EG + 8 * (g + 1)), v2 = _mm_loadu_ps(EG + 8 * (g + 2)),
           v3 = _mm_loadu_ps(EG + 8 * (g + 3));
    _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
    _mm_storeu_ps(L[0].out + g - 1, v0);
    _mm_storeu_ps(L[1].out + g - 1, v1);
    _mm_storeu_ps(L[2].out + g - 1, v2);
    _mm_storeu_ps(L[3].out + g - 1, v3);
  }
  for (; g <= IM + 2; ++g)
    for (int l = 0; l < 4; ++l) L[l].out[g - 1] = EG[8 * g + l];
}

}  // namespace

int sweep_x_groups(const Model& m) { return (m.p.JM + 3) / 4; }

// Lines in groups of four; those of a last, smaller group one by one. The
// roles of a group's faces, and of the line before it for its closing faces,
// are marked in a table of its own: row r is line j0 - 1 + r, [x] its face
// x + 1, padded to whole blocks of four faces.
void sweep_x_group(Model& m, int g) {
  const Params& p = m.p;
  const int IM = p.IM, JM = p.JM, edge = IM + 3, ni = m.ni();
  const size_t stride = static_cast<size_t>(ni + 8) & ~size_t(3);
  thread_local std::vector<float> scratch;
  thread_local std::vector<unsigned char> roles;
  scratch.resize(9 * (static_cast<size_t>(IM) + 4) + 4);
  roles.assign(5 * stride, 0);
  const int j0 = 3 + 4 * g, j1 = std::min(JM + 2, j0 + 3);
  auto row = [&](int j) { return roles.data() + static_cast<size_t>(j - j0 + 1) * stride; };
  // (The row is taken once: a byte store may alias anything, the vector's
  // own pointer included, so row(j) would be reloaded at every face.)
  for (int j = std::max(3, j0 - 1); j <= j1; ++j) {
    unsigned char* const r = row(j) - 1;
    mark_line(m.seg_x, j, edge, [r](int f) -> unsigned char& { return r[f]; });
  }
  if (j1 - j0 == 3) {
    const XLine L[4] = {XLine(m, j0, edge, row(j0), row(j0 - 1)), XLine(m, j0 + 1, edge, row(j0 + 1), row(j0)),
                        XLine(m, j0 + 2, edge, row(j0 + 2), row(j0 + 1)),
                        XLine(m, j0 + 3, edge, row(j0 + 3), row(j0 + 2))};
    sweep_x_lines4(L, IM, scratch.data());
  } else {
    for (int j = j0; j <= j1; ++j) sweep_x_line(XLine(m, j, edge, row(j), row(j - 1)), IM, scratch.data());
  }
}

bool walls_beside_x(const Model& m) {
  return std::find(m.wall_beside_x.begin(), m.wall_beside_x.end(), 1) != m.wall_beside_x.end();
}

void wall_copies_x(Model& m) {
  const int JM = m.p.JM;
  for (int j = 3; j <= JM + 2; ++j) {
    if (!m.wall_beside_x[static_cast<size_t>(j)]) continue;
    wall_copies(m.seg_x, j, [&](int i) {
      if (m.still_depth(i, j - 1) < -500.0f) m.eta(i, j - 1) = m.eta(i, j);
      if (m.still_depth(i, j + 1) < -500.0f) m.eta(i, j + 1) = m.eta(i, j);
    });
  }
}

void clear_closing_x(const Model& m, Grid<float>& old_flux) {
  const int edge = m.p.IM + 3;
  for (int j = 3; j <= m.p.JM + 2; ++j)
    clear_closing(m.seg_x, j, edge, [&](int e) -> float& { return old_flux(e, j); });
}

void sweep_x_lines(Model& m) {
  parallel_for(m.threads.count, 0, sweep_x_groups(m) - 1, [&](int g) { sweep_x_group(m, g); });
  clear_closing_x(m, m.flux_x);
  wall_copies_x(m);
}

// The y-lines are solved side by side: a block of neighbouring lines moves
// face by face along j, so every array is read contiguously along i. The
// roles of a block's faces (and of the line before it, for its closing
// faces) are marked in a table of its own.
void sweep_y_block(Model& m, int i0, int i1, int width) {
  const Params& p = m.p;
  const int JM = p.JM, edge = JM + 3, nj = m.nj();
  const int kBlock = width, kRoleStride = kBlock + 4;
  const int n = i1 - i0 + 1;
  thread_local std::vector<float> scratch;
  thread_local std::vector<unsigned char> roles;
  scratch.resize(static_cast<size_t>(nj + 1) * kBlock);
  roles.assign(static_cast<size_t>(nj + 1) * kRoleStride, 0);
  // [f * kRoleStride + 1 + l] is face f of line i0 + l; lane 0 is line i0 - 1.
  for (int i = std::max(3, i0 - 1); i <= i1; ++i) {
    unsigned char* const lane = roles.data() + (i - i0 + 1);
    const size_t stride_y = static_cast<size_t>(kRoleStride);
    mark_line(m.seg_y, i, edge,
              [lane, stride_y](int f) -> unsigned char& { return lane[static_cast<size_t>(f) * stride_y]; });
  }
  // E of the elimination in the scratch; G in the new flux, which the back
  // substitution then updates in place.
  float* Es = scratch.data();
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
    float* G = &m.flux_y_new(i0, f);
    const float* E0 = E - kBlock;
    const float* G0 = &m.flux_y_new(i0, f - 1);
    int l = 0;
    for (; l + 4 <= n; l += 4) {
      using namespace simd;
      const __m128 S =
          _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(fx0 + l), _mm_loadu_ps(fx0 + l + 1)), _mm_loadu_ps(fx1 + l)),
                     _mm_loadu_ps(fx1 + l + 1));
      const __m128 below = select(role_mask(rl_below + l, kClosed), _mm_setzero_ps(), _mm_loadu_ps(fl + l - 1));
      const Rows4 r4 =
          face_rows(_mm_loadu_ps(fl + l), _mm_loadu_ps(D + l), S, below, _mm_loadu_ps(fl + l + 1),
                    _mm_loadu_ps(fx1 + l), _mm_loadu_ps(ws + l), _mm_loadu_ps(pg + l), _mm_loadu_ps(K + l),
                    _mm_sub_ps(_mm_loadu_ps(ep + l), _mm_loadu_ps(ep0 + l)), m.ramp, p.DT, p.DY, p.DX);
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
    int l = 0;
    for (; l + 4 <= n; l += 4) {
      using namespace simd;
      const __m128 Gv = _mm_loadu_ps(out + l);
      const __m128 v = select(role_mask(rl + l, kLast), Gv,
                              _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(E + l), _mm_loadu_ps(next + l)), Gv));
      _mm_storeu_ps(out + l, _mm_and_ps(role_mask(rl + l, kSolved), v));
    }
    for (; l < n; ++l) out[l] = back_substitute(rl[l], E[l], out[l], next[l]);
  }
}

bool walls_beside_y(const Model& m) {
  return std::find(m.wall_beside_y.begin(), m.wall_beside_y.end(), 1) != m.wall_beside_y.end();
}

void wall_copies_y(Model& m) {
  for (int i = 3; i <= m.p.IM + 2; ++i) {
    if (!m.wall_beside_y[static_cast<size_t>(i)]) continue;
    wall_copies(m.seg_y, i, [&](int r) {
      if (m.still_depth(i - 1, r) < -500.0f) m.eta(i - 1, r) = m.eta(i, r);
      if (m.still_depth(i + 1, r) < -500.0f) m.eta(i + 1, r) = m.eta(i, r);
    });
  }
}

void clear_closing_y(const Model& m, Grid<float>& old_flux) {
  const int edge = m.p.JM + 3;
  for (int i = 3; i <= m.p.IM + 2; ++i)
    clear_closing(m.seg_y, i, edge, [&](int e) -> float& { return old_flux(i, e); });
}

void sweep_y_lines(Model& m) {
  const int IM = m.p.IM;
  const int width = block_width(IM, 32, 4, m.threads.count);
  const int blocks = (IM + width - 1) / width;
  parallel_for(m.threads.count, 0, blocks - 1,
               [&](int b) { sweep_y_block(m, 3 + b * width, std::min(IM + 2, 3 + b * width + width - 1), width); });
  clear_closing_y(m, m.flux_y);
  wall_copies_y(m);
}

}  // namespace surgecast
