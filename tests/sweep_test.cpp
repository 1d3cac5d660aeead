// The momentum sweeps against numbers worked by hand (the reference's plain
// segment-by-segment sweeps), the production sweeps the step schedule runs
// against the reference on rough seas, and the property that a segment is
// solved from its own faces alone, in both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "solver/reference.h"
#include "solver/solver.h"
#include "test_util.h"

namespace surgecast {
namespace {
using test::bits;
using test::small_model;

// The two ways to run a sweep over the segments of the last scan: the vector
// lines of the step schedule (the mean depths of the faces from the total
// depths of their cells), and the plain reference (from its face depths).
enum class Impl { kLines, kReference };
const char* name(Impl k) { return k == Impl::kLines ? "vector lines" : "segment by segment"; }

void sweep_x(Model& m, const FaceDepths& d, Impl k) {
  if (k == Impl::kReference) return SWEEPX(m, d);
  for (int g = 0; g < sweep_x_groups(m); ++g) sweep_x_group(m, g);
  clear_closing_x(m, m.flux_x);
  if (any_wall_beside_x(m)) wall_copies_x(m);
}
void sweep_y(Model& m, const FaceDepths& d, Impl k) {
  if (k == Impl::kReference) return SWEEPY(m, d);
  sweep_y_block(m, 3, m.p.IM + 2);
  clear_closing_y(m, m.flux_y);
  if (any_wall_beside_y(m)) wall_copies_y(m);
}

// ---------------------------------------------------------------------------
// Hand-worked lines of two segments on a grid with DX = 100 m and DY = 250 m.
//
// One line of six cells (x: IM = 6, JM = 1, the line j = 3; y: IM = 1, JM = 6,
// the line i = 3), faces 3..9, cut into the segments (3, 6) and (6, 9): the
// first closed by the dry face 6 inside the grid, the second by the edge face
// 9 (open in x, closed in y). DT = 2 s, ramp = 0.5, friction 0.01 on every
// face. Along the line, for the solved faces f = 4, 5, 7, 8:
//
//   f   old flux t   depth D   stress   pressure gradient   below   above
//   4      0.8         3.0      0.2          0.001            0.5     0.6
//   5     -0.6         2.5     -0.1          0.002           -0.2    -0.9
//   7     -0.4         4.0      0.3         -0.001            0.1    -0.5
//   8     -1.2         5.0      0.05         0.0005           0.9     1.0
//
// ("below" and "above": the old flux of the same face on the line before and
// after.) Cross fluxes on the line's own cross faces c0 and on the next line's
// c1, cells 3..8: c0 = 0.1 0.2 -0.5 0 -0.3 0.4, c1 = 0 0.1 -0.2 0 -0.1 0.3,
// so S(f) = c0(f-1) + c0(f) + c1(f-1) + c1(f) = 0.4, -0.4, -0.4, 0.3 in x
// (in y the sum runs c0(f-1) + c1(f-1) + c0(f) + c1(f), and S(5) rounds to
// -0.399999976), and the friction uses c0(f). Levels at the start of the half step, cells 3..8:
// 0.10 0.12 0.05 0.40 0.20 0.30.
//
// Every operation below is rounded to single precision in the order written
// (9 significant digits shown, which identify the float).
//
// x sweep (along DX = 100, across DY = 250). The end value of the second
// segment is the old flux of face 8, B = -1.2; the first segment's is 0.
//   f   X                q = DT/(DX D)   a             b            c             r
//   4  -0.00214335858   0.00666666683  -0.00533333374 1.0053333    0            -0.783953309
//   5   0.00177548907   0.00800000038  -0            1.00479996  -0.00480000023  0.562149048
//   7   0.000637572841  0.00499999989  -0            1.00199997  -0.00200000009  0.241924852
//   8   0.00318484474   0.00400000019  -0            1.00479996  -0.00480000023  1.29163039
//   e.g. X(4) = 0.5 (0.2/1030 - 3 0.001/1030) - (0.4 + 0.4) 0.125 (0.8 - 0.5)/(250 3)
//               - 0 - 0.01 0.8 sqrt(0.64 + 0.04)/3
//             = 9.56310687e-05 - 4.00000026e-05 - 0 - 0.00219898974;
//        r(4) = 2 (9.8 3 (0.12 - 0.10)/100 - X(4)) - 0.8.
// Elimination, segment (3, 6): E(4) = -0/b = -0, G(4) = -(r + a 0)/b = 0.779794455;
//   w(5) = b(5) + a(5) E(4) = 1.00479996, E(5) = 0.0047770706,
//   G(5) = -((r(5) + c(5) 0) + a(5) G(4))/w = -0.55946362.
// Segment (6, 9): E(7) = 0.00199600821, G(7) = -0.24144198;
//   w(8) = 1.00479996, G(8) = -((r(8) + c(8) B) + a(8) G(7))/w with
//   r(8) + c(8) B = 1.29739034: G(8) = -1.29119265.
// Back substitution: M'(5) = G(5) = -0.55946362, M'(4) = E(4) M'(5) + G(4)
// = 0.779794455; M'(8) = -1.29119265, M'(7) = E(7) M'(8) + G(7) = -0.24401921.
// Edge face: M'(9) = B = -1.2; the closing face 6: M' = 0 and its old flux 0.
// (Were the second segment's B fed into the first one's last row, M'(5) would
// be -0.565196157.)
//
// y sweep (along DY = 250, across DX = 100; no end value, no term on a last row):
//   f   X                q = DT/(DY D)   a             b            c             r
//   4  -0.00220335857   0.00266666664  -0.00213333336 1.00213337   0            -0.790889323
//   5   0.00170348911   0.00319999992  -0            1.00191998  -0.00192000007  0.582873046
//   (here the forward advection term is 0.000119999975, from the y-order S)
//   7   0.000622572843  0.00200000009  -0            1.00080001  -0.000800000038 0.336034864
//   8   0.00337384478   0.00159999996  -0            1.00191998  -0.00192000007  1.23245239
// G(4) = 0.78920567, E(5) = 0.00191632076, G(5) = -0.581756055;
// E(7) = 0.00079936051, G(7) = -0.335766256, G(8) = -1.23009062;
// N'(5) = -0.581756055, N'(4) = 0.78920567, N'(8) = -1.23009062,
// N'(7) = -0.336749554. The high edge face 9 gets N' = 0 and keeps its old
// flux (0.7 here); the closing face 6 gets N' = 0 and old flux 0.

struct LineInputs {
  // Indexed by face or cell 3..9 along the line.
  std::vector<float> t = {0, 0, 0, 0, 0.8f, -0.6f, 0.35f, -0.4f, -1.2f, 0.7f};
  std::vector<float> D = {0, 0, 0, 0, 3.0f, 2.5f, 0.1998f, 4.0f, 5.0f, 0};
  std::vector<float> stress = {0, 0, 0, 0, 0.2f, -0.1f, 0, 0.3f, 0.05f, 0};
  std::vector<float> pgrad = {0, 0, 0, 0, 0.001f, 0.002f, 0, -0.001f, 0.0005f, 0};
  std::vector<float> below = {0, 0, 0, 0, 0.5f, -0.2f, 0, 0.1f, 0.9f, 0};
  std::vector<float> above = {0, 0, 0, 0, 0.6f, -0.9f, 0, -0.5f, 1.0f, 0};
  std::vector<float> c0 = {0, 0, 0, 0.1f, 0.2f, -0.5f, 0, -0.3f, 0.4f, 0};
  std::vector<float> c1 = {0, 0, 0, 0, 0.1f, -0.2f, 0, -0.1f, 0.3f, 0};
  std::vector<float> level = {0, 0, 0, 0.10f, 0.12f, 0.05f, 0.40f, 0.20f, 0.30f, 0};
};

// A model and the reference's face depths.
struct Line {
  Model m;
  FaceDepths d;
};

Line two_segment_line(bool along_x) {
  const LineInputs in;
  Model m = along_x ? small_model(6, 1, 5.0f, 2.0f, 100.0f, 250.0f) : small_model(1, 6, 5.0f, 2.0f, 100.0f, 250.0f);
  FaceDepths d(m);
  FRICIN(m);
  m.ramp = 0.5f;
  for (int f = 3; f <= 9; ++f) {
    const size_t x = static_cast<size_t>(f);
    if (along_x) {
      m.flux_x(f, 3) = in.t[x];
      d.depth_x(f, 3) = in.D[x];
      m.wind_stress_x(f, 3) = in.stress[x];
      m.pressure_grad_x(f, 3) = in.pgrad[x];
      m.flux_x(f, 2) = in.below[x];
      m.flux_x(f, 4) = in.above[x];
      m.flux_y(f, 3) = in.c0[x];
      m.flux_y(f, 4) = in.c1[x];
      m.eta(f, 3) = in.level[x];
    } else {
      m.flux_y(3, f) = in.t[x];
      d.depth_y(3, f) = in.D[x];
      m.wind_stress_y(3, f) = in.stress[x];
      m.pressure_grad_y(3, f) = in.pgrad[x];
      m.flux_y(2, f) = in.below[x];
      m.flux_y(4, f) = in.above[x];
      m.flux_x(3, f) = in.c0[x];
      m.flux_x(4, f) = in.c1[x];
      m.eta(3, f) = in.level[x];
    }
  }
  Segments& seg = along_x ? m.seg_x : m.seg_y;
  seg.count(3) = 2;
  seg.start(3, 1) = 3;
  seg.end(3, 1) = 6;
  seg.start(3, 2) = 6;
  seg.end(3, 2) = 9;
  find_walls(m);
  d.eta_prev = m.eta;
  return {m, d};
}

// The mean depths are given face by face, so the reference sweeps alone take
// them; the production sweeps are held to the reference below.
TEST(Sweeps, HandWorkedLinesOfTwoSegments) {
  test::FtzGuard ftz;
  Line x = two_segment_line(true);
  SWEEPX(x.m, x.d);
  const float mx[] = {0.0f, 0.779794455f, -0.55946362f, 0.0f, -0.24401921f, -1.29119265f, -1.2f};
  for (int f = 3; f <= 9; ++f) EXPECT_EQ(x.m.flux_x_new(f, 3), mx[f - 3]) << "x face " << f;
  EXPECT_EQ(x.m.flux_x(6, 3), 0.0f);  // closed inside the grid: old flux cleared
  EXPECT_EQ(x.m.flux_x(9, 3), 0.7f);  // the open edge keeps its old flux

  Line y = two_segment_line(false);
  SWEEPY(y.m, y.d);
  const float ny[] = {0.0f, 0.78920567f, -0.581756055f, 0.0f, -0.336749554f, -1.23009062f, 0.0f};
  for (int f = 3; f <= 9; ++f) EXPECT_EQ(y.m.flux_y_new(3, f), ny[f - 3]) << "y face " << f;
  EXPECT_EQ(y.m.flux_y(3, 6), 0.0f);
  EXPECT_EQ(y.m.flux_y(3, 9), 0.7f);  // the closed high edge keeps its old flux
}

// ---------------------------------------------------------------------------
// Fixtures with everything a sweep meets: wet and dry faces cutting lines into
// several segments, segments at the open and the closed edges, fluxes of both
// signs, closed cells, wall cells beside wet ones, forcing, and DX != DY.

// A small deterministic generator (the same numbers with any library).
class Numbers {
 public:
  explicit Numbers(uint32_t seed) : s_(seed * 2654435761u + 1u) {}
  float uniform(float lo, float hi) {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return lo + (hi - lo) * static_cast<float>(s_ >> 8) * (1.0f / 16777216.0f);
  }

 private:
  uint32_t s_;
};

Model rough_sea(int im, int jm, float dx, float dy, uint32_t seed) {
  Numbers r(seed);
  Model m = small_model(im, jm, 5.0f, 3.0f, dx, dy);
  for (int j = 1; j <= jm + 4; ++j)
    for (int i = 1; i <= im + 4; ++i) {
      const float u = r.uniform(0.0f, 1.0f);
      float bed = r.uniform(-6.0f, -0.3f);
      CellCode code = 0;
      if (u < 0.18f) {
        bed = r.uniform(0.1f, 2.0f);  // dry land
        code = 1;
      } else if (u < 0.22f) {
        code = 2;  // closed
      }
      float still = -bed;
      if (u > 0.97f) still = -600.0f;  // a wall cell
      m.cell_code(i, j) = code;
      m.bed_level(i, j) = bed;
      m.still_depth(i, j) = still;
      const float level = std::max(bed, r.uniform(-0.2f, 0.4f));
      m.eta(i, j) = code == 1 ? bed : level;
      m.flux_x(i, j) = r.uniform(-1.5f, 1.5f);
      m.flux_y(i, j) = r.uniform(-1.5f, 1.5f);
      m.wind_stress_x(i, j) = r.uniform(-0.5f, 0.5f);
      m.wind_stress_y(i, j) = r.uniform(-0.5f, 0.5f);
      m.pressure_grad_x(i, j) = r.uniform(-0.01f, 0.01f);
      m.pressure_grad_y(i, j) = r.uniform(-0.01f, 0.01f);
    }
  FRICIN(m);
  find_walls(m);
  m.ramp = 0.7f;
  return m;
}

void expect_same_grid(const Grid<float>& a, const Grid<float>& b, const std::string& what) {
  int differing = 0;
  for (int j = 1; j <= a.nj(); ++j)
    for (int i = 1; i <= a.ni(); ++i)
      if (bits(a(i, j)) != bits(b(i, j)) && differing++ < 3)
        ADD_FAILURE() << what << "(" << i << ", " << j << "): " << a(i, j) << " vs " << b(i, j);
  EXPECT_EQ(differing, 0) << what;
}

struct Shape {
  int im, jm;
  float dx, dy;
};
// Sizes that are no multiple of 4, 8 or 16 lanes, single lines, DX != DY.
const Shape kShapes[] = {{13, 11, 250, 120}, {7, 29, 90, 300}, {37, 5, 500, 200}, {1, 9, 100, 60},
                         {9, 1, 60, 100},    {21, 19, 150, 70}, {45, 34, 200, 310}};

// What a fixture covers, so that the comparisons below keep their meaning.
struct Coverage {
  int lines_with_several = 0, at_edge_and_closed_inside = 0;
  void count(const Segments& seg, int lines, int edge) {
    for (int l = 3; l <= lines + 2; ++l) {
      int solved = 0;
      bool edge_seg = false, inside = false;
      for (int k = 1; k <= seg.count(l); ++k) {
        if (seg.end(l, k) - seg.start(l, k) < 2) continue;
        ++solved;
        (seg.end(l, k) == edge ? edge_seg : inside) = true;
      }
      lines_with_several += solved >= 2;
      at_edge_and_closed_inside += edge_seg && inside;
    }
  }
};

// The scans and sweeps of the step schedule (the face depths computed from
// the cells where they are read) against DEPTHX, WETSEG_X, SWEEPX and the
// same in y.
TEST(Sweeps, VectorLinesMatchTheSegmentBySegmentSweeps) {
  test::FtzGuard ftz;
  Coverage x_cov, y_cov;
  uint32_t seed = 1;
  for (const Shape& s : kShapes)
    for (int variant = 0; variant < 4; ++variant, ++seed) {
      SCOPED_TRACE(std::to_string(s.im) + " x " + std::to_string(s.jm) + ", seed " + std::to_string(seed));
      Model m = rough_sea(s.im, s.jm, s.dx, s.dy, seed), ref = m;
      FaceDepths d(ref);
      DEPTHX(ref, d);
      WETSEG_X(ref, d);
      x_cov.count(ref.seg_x, s.jm, s.im + 3);
      SWEEPX(ref, d);
      update_total_depth(m);
      for (int j = 3; j <= s.jm + 2; ++j) scan_x_line(m, j);
      sweep_x(m, d, Impl::kLines);
      expect_same_grid(m.total_depth, ref.total_depth, "x: total depth");
      expect_same_grid(m.flux_x_new, ref.flux_x_new, "x: new flux");
      expect_same_grid(m.flux_x, ref.flux_x, "x: old flux");
      expect_same_grid(m.eta, ref.eta, "x: level");

      d.eta_prev = ref.eta;  // the y half step starts from the levels the x sweep left
      DEPTHY(ref, d);
      WETSEG_Y(ref, d);
      y_cov.count(ref.seg_y, s.im, s.jm + 3);
      SWEEPY(ref, d);
      update_total_depth(m);  // the wall copies of the x sweep changed levels
      scan_y_lines_from_cells(m, 3, s.im + 2);
      sweep_y(m, d, Impl::kLines);
      expect_same_grid(m.total_depth, ref.total_depth, "y: total depth");
      expect_same_grid(m.flux_y_new, ref.flux_y_new, "y: new flux");
      expect_same_grid(m.flux_y, ref.flux_y, "y: old flux");
      expect_same_grid(m.eta, ref.eta, "y: level");
    }
  EXPECT_GT(x_cov.at_edge_and_closed_inside, 20);
  EXPECT_GT(y_cov.at_edge_and_closed_inside, 20);
  EXPECT_GT(x_cov.lines_with_several, 50);
  EXPECT_GT(y_cov.lines_with_several, 50);
}

// ---------------------------------------------------------------------------
// A segment's new fluxes come from its own faces and cells (and the lines
// beside them) alone: whatever changes on the rest of its line, they stay.
//
// A middle line of 11 cells cut into the segments (3, 7) and (7, 14), the
// second closed by the edge face 14 (open in x, closed in y). Each case
// changes inputs of one segment and checks the other's new fluxes, to the bit.
// The face depths change in both forms: the reference's faces lo..hi, and
// the total depths of the cells lo..hi (through their beds, as the
// production sweeps compute them from level and bed) that they average into
// the faces lo..hi + 1 (the face after the last a closing face).
struct Change {
  const char* what;
  int segment;  // whose inputs change: 1 or 2
  // Changes faces or cells `lo..hi` of the middle line.
  std::function<void(Line&, bool along_x, int lo, int hi)> apply;
};

float& along(Grid<float>& g, bool along_x, int f) { return along_x ? g(f, 4) : g(4, f); }

const Change kChanges[] = {
    {"old fluxes, the edge face's neighbour included", 2,
     [](Line& l, bool ax, int lo, int hi) {
       Model& m = l.m;
       for (int f = lo; f <= hi; ++f) along(ax ? m.flux_x : m.flux_y, ax, f) *= -1.7f;
     }},
    {"face depths", 2,
     [](Line& l, bool ax, int lo, int hi) {
       for (int f = lo; f <= hi; ++f) {
         along(ax ? l.d.depth_x : l.d.depth_y, ax, f) += 3.0f;
         along(l.m.bed_level, ax, f) -= 3.0f;  // the cell 3 m deeper
       }
     }},
    {"wind stress and pressure gradient", 2,
     [](Line& l, bool ax, int lo, int hi) {
       Model& m = l.m;
       for (int f = lo; f <= hi; ++f) {
         along(ax ? m.wind_stress_x : m.wind_stress_y, ax, f) = 0.9f;
         along(ax ? m.pressure_grad_x : m.pressure_grad_y, ax, f) = -0.02f;
       }
     }},
    {"levels", 2,
     [](Line& l, bool ax, int lo, int hi) {
       for (int c = lo - 1; c <= hi; ++c) {
         along(l.m.eta, ax, c) += 0.35f;
         along(l.d.eta_prev, ax, c) += 0.35f;
       }
     }},
    {"old fluxes", 1,
     [](Line& l, bool ax, int lo, int hi) {
       for (int f = lo; f <= hi; ++f) along(ax ? l.m.flux_x : l.m.flux_y, ax, f) += 0.6f;
     }},
    {"face depths and levels", 1,
     [](Line& l, bool ax, int lo, int hi) {
       for (int f = lo; f <= hi; ++f) {
         along(ax ? l.d.depth_x : l.d.depth_y, ax, f) *= 0.5f;
         float& bed = along(l.m.bed_level, ax, f);
         bed = along(l.m.eta, ax, f) - 0.5f * (along(l.m.eta, ax, f) - bed);  // the cell half as deep
       }
       for (int c = lo - 1; c <= hi; ++c) {
         along(l.m.eta, ax, c) -= 0.1f;
         along(l.d.eta_prev, ax, c) -= 0.1f;
       }
     }},
};

Line locality_fixture(bool along_x, uint32_t seed) {
  Model m = along_x ? rough_sea(11, 3, 200, 90, seed) : rough_sea(3, 11, 90, 200, seed);
  FaceDepths d(m);
  for (int j = 1; j <= m.nj(); ++j)
    for (int i = 1; i <= m.ni(); ++i) {
      m.still_depth(i, j) = 5.0f;  // no walls: only the fluxes are compared
      m.cell_code(i, j) = 0;       // no closed cells: every depth counts
      d.depth_x(i, j) = d.depth_y(i, j) = 1.0f + 0.1f * static_cast<float>((i * 7 + j * 3) % 11);
    }
  Segments& seg = along_x ? m.seg_x : m.seg_y;
  for (int l = 3; l <= 5; ++l) {
    seg.count(l) = 2;
    seg.start(l, 1) = 3;
    seg.end(l, 1) = 7;
    seg.start(l, 2) = 7;
    seg.end(l, 2) = 14;
  }
  // Negative old fluxes on the last faces of both segments, so that the end
  // value of a row (c of a negative flux) would carry over if it leaked.
  along(along_x ? m.flux_x : m.flux_y, along_x, 6) = -0.8f;
  along(along_x ? m.flux_x : m.flux_y, along_x, 13) = -1.1f;
  find_walls(m);
  return {m, d};
}

TEST(Sweeps, ASegmentIsSolvedFromItsOwnFacesAlone) {
  test::FtzGuard ftz;
  for (bool along_x : {true, false})
    for (Impl k : {Impl::kLines, Impl::kReference})
      for (const Change& c : kChanges)
        for (uint32_t seed : {11u, 12u, 13u}) {
          SCOPED_TRACE(std::string(along_x ? "x" : "y") + ", " + name(k) + ", segment " +
                       std::to_string(c.segment) + " changes its " + c.what + ", seed " + std::to_string(seed));
          Line base = locality_fixture(along_x, seed), changed = base;
          // Segment 1 solves faces 4..6, segment 2 faces 8..13.
          if (c.segment == 1) c.apply(changed, along_x, 4, 6);
          else c.apply(changed, along_x, 8, 13);
          for (Line* l : {&base, &changed}) along_x ? sweep_x(l->m, l->d, k) : sweep_y(l->m, l->d, k);
          const int lo = c.segment == 1 ? 8 : 4, hi = c.segment == 1 ? 13 : 6;
          for (int f = lo; f <= hi; ++f)
            EXPECT_EQ(bits(along(along_x ? base.m.flux_x_new : base.m.flux_y_new, along_x, f)),
                      bits(along(along_x ? changed.m.flux_x_new : changed.m.flux_y_new, along_x, f)))
                << "face " << f;
        }
}

}  // namespace
}  // namespace surgecast
