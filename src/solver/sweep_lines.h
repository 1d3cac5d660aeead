#pragma once
// The momentum sweep of a group of neighbouring lines, solved side by side in
// vector lanes (one line per lane), written once over the lane type (lanes.h)
// and the direction (AlongX, AlongY below).
//
// Along one wet segment the depth-integrated momentum equation is solved with
// the self-advection of the flux implicit (upwind, the old flux as advecting
// velocity) and everything else explicit: wind stress and air-pressure
// gradient (ramped), cross-advection by the other flux, quadratic bottom
// friction and the surface slope from the level at the start of the half
// step. Each segment is a tridiagonal system a M'(f-1) + b M'(f) + c M'(f+1)
// + r = 0 over its wet faces, solved by the Thomas algorithm between its two
// closing faces. A lane solves every segment of its line in one pass along
// the line: the role of each face (below) restarts the elimination at the
// first face of a segment, ends it at the last, and leaves 0 on the faces no
// segment solves.
//
// Included by one translation unit per lane width, each compiled for its
// instruction set: everything here but the types and declarations of the
// interface has internal linkage, so that no copy built for a wider set can
// stand in for another.
#include <cstddef>

#include "solver/lanes.h"
#include "state/model.h"

namespace surgecast {

// What a face is to the sweep of its line.
enum FaceRole : unsigned char {
  kSolved = 1,    // a wet face of a segment
  kFirst = 2,     // the first solved face of its segment
  kLast = 4,      // the last solved face of its segment
  kClosed = 8,    // a closing face inside the grid: its old flux reads as 0 to the next line
  kOpenEnd = 16,  // the last solved face of a segment closed by the open edge
};

// One direction of the sweep as the kernels read the model. A face is
// addressed by its storage offset from cell (1, 1); `row` is the length of a
// storage row (the grids' ni).
struct SweepView {
  // level: the level at the start of the half step (eta, which the wall
  // copies leave alone until continuity).
  const float *flux, *cross, *stress, *pgrad, *level;
  float friction;  // the friction factor of every face
  // The mean depth of each face is computed as it is read, from the levels,
  // beds and codes of its two cells (rules::cell_total_depth,
  // rules::face_mean_depth), so that no grid of depths is written and read
  // again.
  const float* bed;
  const CellCode* code;
  float dmin;
  float* flux_new;
  std::ptrdiff_t row;
  float DT, ramp;
  float d_along, d_across;  // grid spacing along the lines and across them
};

// The lines l = first_line .. first_line + lines - 1 of a group and its role
// tables. Line l is entry l - origin of the tables, so the line before the
// group is entry 0. The faces solved lie in first_face .. last_face.
struct LineGroup {
  int first_line, lines, origin;
  int first_face, last_face;
  // The roles of (line, face), laid out like the grid (offset<Dir> with role_row).
  const unsigned char* roles;
  std::ptrdiff_t role_row;
  // The same, face by face: [face * lane_row + line - origin].
  const unsigned char* lane_roles;
  std::ptrdiff_t lane_row;
  // [line - origin]: the end value of the line's segment that reaches the open edge.
  const float* end_values;
  // 2 * lines * (last_face + 2) floats for E and G, and along x
  // 4 * lines * (last_face + 1 + lines) for the rows of a vector of lines.
  float* scratch;
  // Along x, last_face + 1 entries: for each tile of faces of a vector,
  // which of its lines solve one of them.
  unsigned* tile_lines;
};

using GroupKernel = void (*)(const SweepView&, const LineGroup&);
struct SweepKernels {
  int width;
  GroupKernel x, y;
};
// One set per lane width, each in its own translation unit.
extern const SweepKernels kSweepKernels1, kSweepKernels4, kSweepKernels8, kSweepKernels16;

// sweep_x_group and sweep_y_block (solver.h) with the given kernels instead
// of those of the model's width: group g is the lines 3 + W g .. 3 + W g + W
// - 1 of the kernels' width W.
void sweep_x_group(Model& m, int g, const SweepKernels& kernels);
void sweep_y_block(Model& m, int i0, int i1, const SweepKernels& kernels);

namespace {

// What differs between the two sweeps. AlongX: lines j, faces i along them,
// so a line is a storage row. AlongY: lines i, faces j, so the lines of a
// face are a storage row. Read the two side by side.
struct AlongX {
  // The lanes of a group are lines; a line is a storage row, so tiles of
  // faces are transposed between storage and lanes.
  static constexpr bool kLinesAreRows = true;
  // The high-i edge is open: the segment that reaches it ends on the old
  // flux just inside the edge (B), which enters its last row; a segment
  // closed inside the grid ends on 0 (the term is kept, c * 0).
  static constexpr bool kEndValue = true;
  // Storage steps to the next face of the line and to the same face (or
  // cell) of the next line: the wall cells beside a line are a step across.
  static constexpr std::ptrdiff_t along(std::ptrdiff_t) { return 1; }
  static constexpr std::ptrdiff_t across(std::ptrdiff_t row) { return row; }
  // Four times the mean y-flux at x-face (f, j): the y-faces (f-1, j), (f, j),
  // (f-1, j+1), (f, j+1), added in storage order.
  template <class Load>
  static auto cross_sum(Load load, const float* o, std::ptrdiff_t row) {
    return load(o - 1) + load(o) + load(o + row - 1) + load(o + row);
  }
  template <class M>
  static SweepView view(M& m) {
    SweepView v;
    v.flux = m.flux_x.column(1);
    v.cross = m.flux_y.column(1);
    v.bed = m.bed_level.column(1);
    v.code = m.cell_code.column(1);
    v.dmin = kMinDepth;
    v.friction = m.friction_x;
    v.stress = m.wind_stress_x.column(1);
    v.pgrad = m.pressure_grad_x.column(1);
    v.level = m.eta.column(1);
    v.flux_new = m.flux_x_new.column(1);
    v.row = m.ni();
    v.DT = m.p.DT;
    v.ramp = m.ramp;
    v.d_along = m.p.DX;
    v.d_across = m.p.DY;
    return v;
  }
  template <class M>
  static auto& flux(M& m) {
    return m.flux_x;
  }
  template <class M>
  static auto& segments(M& m) {
    return m.seg_x;
  }
  template <class P>
  static int lines(const P& p) {
    return p.JM;
  }
  template <class P>
  static int edge(const P& p) {
    return p.IM + 3;
  }
  template <class M>
  static auto& walls_beside(M& m) {
    return m.wall_beside_x;
  }
};

struct AlongY {
  // The lanes of a group are lines, and the lines of a face are a storage
  // row: no transpose.
  static constexpr bool kLinesAreRows = false;
  // The high-j edge is closed: every segment ends on 0 and no term enters
  // its last row.
  static constexpr bool kEndValue = false;
  static constexpr std::ptrdiff_t along(std::ptrdiff_t row) { return row; }
  static constexpr std::ptrdiff_t across(std::ptrdiff_t) { return 1; }
  // Four times the mean x-flux at y-face (i, f): the x-faces (i, f-1),
  // (i+1, f-1), (i, f), (i+1, f), added in storage order.
  template <class Load>
  static auto cross_sum(Load load, const float* o, std::ptrdiff_t row) {
    return load(o - row) + load(o - row + 1) + load(o) + load(o + 1);
  }
  template <class M>
  static SweepView view(M& m) {
    SweepView v;
    v.flux = m.flux_y.column(1);
    v.cross = m.flux_x.column(1);
    v.bed = m.bed_level.column(1);
    v.code = m.cell_code.column(1);
    v.dmin = kMinDepth;
    v.friction = m.friction_y;
    v.stress = m.wind_stress_y.column(1);
    v.pgrad = m.pressure_grad_y.column(1);
    v.level = m.eta.column(1);
    v.flux_new = m.flux_y_new.column(1);
    v.row = m.ni();
    v.DT = m.p.DT;
    v.ramp = m.ramp;
    v.d_along = m.p.DY;
    v.d_across = m.p.DX;
    return v;
  }
  template <class M>
  static auto& flux(M& m) {
    return m.flux_y;
  }
  template <class M>
  static auto& segments(M& m) {
    return m.seg_y;
  }
  template <class P>
  static int lines(const P& p) {
    return p.IM;
  }
  template <class P>
  static int edge(const P& p) {
    return p.JM + 3;
  }
  template <class M>
  static auto& walls_beside(M& m) {
    return m.wall_beside_y;
  }
};

// Storage offset of face f (0-based) of line l (0-based) in a table laid out
// like the grid, with storage rows of length `row`.
template <class Dir>
constexpr std::ptrdiff_t offset(std::ptrdiff_t row, std::ptrdiff_t l, std::ptrdiff_t f) {
  return f * Dir::along(row) + l * Dir::across(row);
}

template <class L>
struct Row {
  L a, b, c, r;  // a M'(f-1) + b M'(f) + c M'(f+1) + r = 0
};

// The inputs of a face, named as for an x-face (f, j); for a y-face the roles
// of i and j are exchanged.
template <class L>
struct FaceInputs {
  L t;         // old flux of the face
  L D;         // mean depth of the face
  L S;         // four times the mean cross flux at the face
  L below;     // old flux of the same face on the previous line (0 where it closed a segment)
  L above;     // ... on the next line
  L cross;     // cross flux of the single cross face, for friction
  L stress;    // wind stress
  L pgrad;     // air-pressure gradient
  L friction;  // friction factor
  L slope;     // level(f) - level(f - 1) at the start of the half step
};

// The inputs of the faces at storage offset p and the n - 1 after it in
// storage; `below_roles` are the roles of the faces of the previous line.
template <class L, class Dir>
[[gnu::always_inline]] inline FaceInputs<L> gather(const SweepView& v, std::ptrdiff_t p, int n,
                                                   const unsigned char* below_roles) {
  const auto ld = [n](const float* q) { return n == L::W ? L::load(q) : load_part<L>(q, n); };
  const std::ptrdiff_t along = Dir::along(v.row), across = Dir::across(v.row);
  FaceInputs<L> in;
  in.t = ld(v.flux + p);
  // The cells before and after the face along the line: a closed cell
  // (code 2) makes the face DMIN deep.
  const auto closed = [n](const CellCode* q) {
    if (n == L::W) return L::equal(q, 2);
    unsigned char t[L::W] = {};
    for (int k = 0; k < n; ++k) t[k] = q[k];
    return L::equal(t, 2);
  };
  // The total depth of an open cell is its level above its bed, floored at
  // DMIN; a closed cell's DMIN never enters, as it makes the face DMIN deep.
  const L level_a = ld(v.level + p - along), level_b = ld(v.level + p);
  const L td_a = max(L(v.dmin), level_a - ld(v.bed + p - along)), td_b = max(L(v.dmin), level_b - ld(v.bed + p));
  const L d = max(L(v.dmin), 0.5f * (td_a + td_b));
  in.D = select(closed(v.code + p - along), L(v.dmin), select(closed(v.code + p), L(v.dmin), d));
  in.S = Dir::cross_sum(ld, v.cross + p, v.row);
  in.below = select(L::has(below_roles, kClosed), L(0.0f), ld(v.flux + p - across));
  in.above = ld(v.flux + p + across);
  in.cross = ld(v.cross + p);
  in.stress = ld(v.stress + p);
  in.pgrad = ld(v.pgrad + p);
  in.friction = L(v.friction);
  in.slope = level_b - level_a;
  return in;
}

// Explicit terms (ramped wind stress and pressure gradient, upwind
// cross-advection, quadratic friction) and the implicit upwind self-advection
// with the surface slope over the face; `along` and `across` are the spacings.
template <class L>
[[gnu::always_inline]] inline Row<L> face_row(const FaceInputs<L>& in, float ramp, float DT, float along,
                                              float across) {
  const L t = in.t, D = in.D, S = in.S;
  const L aS = abs(S);
  const L K = max(0.001f, in.friction);
  const L X = ramp * (in.stress / kRhoWater - D * in.pgrad / kRhoWater) -
              (aS + S) * 0.125f * (t - in.below) / (across * D) - (S - aS) * 0.125f * (in.above - t) / (across * D) -
              K * t * sqrt(t * t + in.cross * in.cross) / D;
  const L at = abs(t);
  const L q = DT / (along * D);
  Row<L> row;
  row.a = -0.5f * (t + at) * q;
  row.b = 1.0f + at * q;
  row.c = 0.5f * (t - at) * q;
  row.r = DT * (kG * D * in.slope / along - X) - t;
  return row;
}

// Forward elimination of one face from the values (E, G) of the face before,
// with M'(s) = 0 at the start of a segment: on its first face the pivot is b
// and the start value takes the place of G(f - 1). On the last face of a
// segment the known end value enters the constant where the direction has one:
// B for the segment that reaches the open edge, 0 for the others.
template <class L, class Dir>
[[gnu::always_inline]] inline void eliminate(const Row<L>& row, const unsigned char* roles, L B, L& E, L& G) {
  const auto first = L::has(roles, kFirst);
  L r = row.r;
  if constexpr (Dir::kEndValue)
    r = select(L::has(roles, kLast), r + row.c * select(L::has(roles, kOpenEnd), B, 0.0f), r);
  const L piv = select(first, row.b, row.b + row.a * E);
  const L g = select(first, 0.0f, G);
  E = -row.c / piv;
  G = -(r + row.a * g) / piv;
}

// Back substitution of a face from the new flux of the face after it; 0 on
// faces that are not solved.
template <class L>
[[gnu::always_inline]] inline L back_substitute(const unsigned char* roles, L E, L G, L next) {
  return select(L::has(roles, kSolved), select(L::has(roles, kLast), G, E * next + G), 0.0f);
}

// The lines first .. first + count - 1 of group g, count a multiple of W, in
// vectors of W lines. The rows of the faces are computed a storage row at a
// time, W faces at once: along y that is one face of the W lines of a
// vector; along x W faces of one line, so the rows of a vector's lines are
// computed line by line into the scratch and then transposed, in tiles of
// W faces, to one face of W lines. E and G of every face and vector go to
// the scratch, [face][vector][E, G].
//
// Along x a vector goes the whole way along its lines with E, G and the back
// substitution in registers. Along y all vectors go face by face together,
// reading the face before from the scratch, so that every grid is read along
// whole storage rows.
template <class L, class Dir>
void sweep_vectors(const SweepView& view, const LineGroup& group, int first, int count) {
  constexpr int W = L::W;
  constexpr int F = Dir::kLinesAreRows ? W : 1;
  const int nv = count / W;
  if (nv == 0) return;
  // (Copies, so that their fields stay in registers: a vector store may alias anything.)
  const SweepView v = view;
  const LineGroup g = group;
  const std::ptrdiff_t row = v.row;
  float* const EG = g.scratch;
  auto eg = [EG, nv](int f, int k) { return EG + (static_cast<std::ptrdiff_t>(f) * nv + k) * 2 * W; };
  auto lane_roles = [&g, first](int f, int k) { return g.lane_roles + f * g.lane_row + (first + k * W - g.origin); };
  auto faces_from = [&g](int f) { return g.last_face - f + 1 < F ? g.last_face - f + 1 : F; };
  // No line of vector k solves face f (the land, and the sea beyond a
  // segment's end): the face's row, E and G are not computed, as no solved
  // face reads them (the solved face after it starts a segment), and its
  // new flux is 0 as on every face no segment solves.
  auto solved = [&](int f, int k) { return L::bits(L::has(lane_roles(f, k), kSolved)); };
  auto dry = [&](int f, int k) { return solved(f, k) == 0; };

  // The rows of the W faces of storage row s of the tile at face f of vector k.
  auto rows_at = [&](int f, int k, int s) {
    const int nf = faces_from(f), n = Dir::kLinesAreRows ? nf : W;
    const int l = first + k * W + (Dir::kLinesAreRows ? s : 0), face = f + (Dir::kLinesAreRows ? 0 : s);
    const FaceInputs<L> in = gather<L, Dir>(v, offset<Dir>(row, l - 1, face - 1), n,
                                            g.roles + offset<Dir>(g.role_row, l - g.origin - 1, face));
    return face_row(in, v.ramp, v.DT, v.d_along, v.d_across);
  };
  // Forward elimination of the faces f.. of vector k in the tile R.
  auto eliminate_tile = [&](int f, int k, const Row<L>* R, L& E, L& G) {
    const L B = L::load(g.end_values + (first + k * W - g.origin));
    for (int s = 0; s < faces_from(f); ++s) {
      eliminate<L, Dir>(R[s], lane_roles(f + s, k), B, E, G);
      E.store(eg(f + s, k));
      G.store(eg(f + s, k) + W);
    }
  };
  // Back substitution of face f of vector k from the new flux of the face
  // after it. The last solved face of a segment does not read the face after
  // it, so the start value is free. Along y the result goes straight to its
  // storage row; along x over E of the face, to be transposed to the lines.
  auto back = [&](int f, int k, L& next) {
    next = dry(f, k) ? L(0.0f) : back_substitute(lane_roles(f, k), L::load(eg(f, k)), L::load(eg(f, k) + W), next);
    next.store(Dir::kLinesAreRows ? eg(f, k) : v.flux_new + offset<Dir>(row, first + k * W - 1, f - 1));
  };

  if constexpr (Dir::kLinesAreRows) {
    // The rows of a line, computed along it (each line one stream through
    // memory), wait in the scratch: [line of the vector][a, b, c, r][face].
    const std::ptrdiff_t stride = g.last_face + 1 + W;
    float* const rows = EG + static_cast<std::ptrdiff_t>(g.last_face + 2) * 2 * count;
    auto rows_of = [rows, stride](int s, int part) { return rows + (4 * s + part) * stride; };
    // Which lines of the vector solve a face of each tile, lane s as bit s.
    auto tile_lines = [&g](int f) -> unsigned& { return g.tile_lines[f / F]; };
    for (int k = 0; k < nv; ++k) {
      for (int f = g.first_face; f <= g.last_face; f += F) {
        unsigned any = 0;
        for (int s = 0; s < faces_from(f); ++s) any |= solved(f + s, k);
        tile_lines(f) = any;
      }
      // The rows of a line in a tile where it solves no face are left as they
      // were: the lane they go to solves none of the tile's faces.
      for (int s = 0; s < W; ++s)
        for (int f = g.first_face; f <= g.last_face; f += F) {
          if (!(tile_lines(f) >> s & 1u)) continue;
          const int nf = faces_from(f);
          const Row<L> R = rows_at(f, k, s);
          if (nf == W) {
            R.a.store(rows_of(s, 0) + f), R.b.store(rows_of(s, 1) + f), R.c.store(rows_of(s, 2) + f);
            R.r.store(rows_of(s, 3) + f);
          } else {
            store_part(R.a, rows_of(s, 0) + f, nf), store_part(R.b, rows_of(s, 1) + f, nf);
            store_part(R.c, rows_of(s, 2) + f, nf), store_part(R.r, rows_of(s, 3) + f, nf);
          }
        }
      L E = 0.0f, G = 0.0f, next = 0.0f;
      for (int f = g.first_face; f <= g.last_face; f += F) {
        if (tile_lines(f) == 0) continue;  // a tile of dry faces: E and G carry over unread
        L a[F], b[F], c[F], r[F];
        for (int s = 0; s < F; ++s) {
          a[s] = L::load(rows_of(s, 0) + f), b[s] = L::load(rows_of(s, 1) + f);
          c[s] = L::load(rows_of(s, 2) + f), r[s] = L::load(rows_of(s, 3) + f);
        }
        L::transpose(a), L::transpose(b), L::transpose(c), L::transpose(r);
        Row<L> R[F];
        for (int s = 0; s < F; ++s) R[s] = {a[s], b[s], c[s], r[s]};
        eliminate_tile(f, k, R, E, G);
      }
      for (int f = g.last_face; f >= g.first_face; --f) back(f, k, next);
      // The results, transposed back to the lines.
      for (int f = g.first_face; f <= g.last_face; f += F) {
        const int nf = faces_from(f);
        L T[F];
        for (int s = 0; s < F; ++s) T[s] = s < nf ? L::load(eg(f + s, k)) : L(0.0f);
        L::transpose(T);
        for (int s = 0; s < W; ++s) {
          float* out = v.flux_new + offset<Dir>(row, first + k * W + s - 1, f - 1);
          if (nf == W)
            T[s].store(out);
          else
            store_part(T[s], out, nf);
        }
      }
    }
  } else {
    for (int f = g.first_face; f <= g.last_face; ++f)
      for (int k = 0; k < nv; ++k) {
        if (dry(f, k)) continue;
        L E = 0.0f, G = 0.0f;
        if (f > g.first_face) E = L::load(eg(f - 1, k)), G = L::load(eg(f - 1, k) + W);
        const Row<L> R = rows_at(f, k, 0);
        eliminate_tile(f, k, &R, E, G);
      }
    for (int f = g.last_face; f >= g.first_face; --f)
      for (int k = 0; k < nv; ++k) {
        L next = 0.0f;
        if (f < g.last_face) next = L::load(v.flux_new + offset<Dir>(row, first + k * W - 1, f));
        back(f, k, next);
      }
  }
}

// A whole group: vectors of W lines; the lines left over in vectors of 8
// (where the vectors are wider and the instruction set has them), of 4,
// then one lane each.
template <class L, class Dir>
void sweep_group(const SweepView& v, const LineGroup& g) {
  int first = g.first_line, left = g.lines;
  auto in_vectors = [&](auto lane) {
    using V = decltype(lane);
    const int n = left / V::W * V::W;
    sweep_vectors<V, Dir>(v, g, first, n);
    first += n;
    left -= n;
  };
  in_vectors(L{});
#if defined(__AVX2__)
  if constexpr (L::W > 8) in_vectors(Lane8{});
#endif
  if constexpr (L::W > 4) in_vectors(Lane4{});
  in_vectors(Lane1{});
}

}  // namespace
}  // namespace surgecast
