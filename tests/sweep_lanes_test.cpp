// The momentum sweeps in every lane width the processor runs, against the
// scalar lane and against the segment-by-segment sweeps SWEEPX and SWEEPY,
// bit for bit. The fixtures have grid sizes that are no multiple of any
// width, DX != DY, several segments per line of every kind (one face, no
// face, sharing a closing face, reaching the edge, never closed), fluxes of
// both signs and wall cells beside the segments; the production sweeps
// compute the mean depths of the faces from the cells beside them (closed
// cells among them) as they read them, the reference takes them from the
// face depths of DEPTHX and DEPTHY. Plain scalar lanes of 8 and 16 floats
// run the same kernels in widths this processor may lack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "io/error.h"
#include "solver/reference.h"
#include "solver/solver.h"
#include "solver/sweep_lines.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

// A small deterministic generator (the same fixture on every machine).
struct Random {
  std::uint32_t s;
  std::uint32_t next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
  float uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(next() % 65536u) / 65535.0f; }
};

// Segments of one line with faces 3..edge: runs of wet faces between closing
// faces, some sharing a closing face with the run before, some of one face or
// of none (e = s + 1), often one reaching the edge, and now and then a first
// segment the scan left unclosed (end 0). When the line ends with
// (edge - 1, edge), an earlier segment closed at edge - 1: the edge then
// follows a flux the sweep has just cleared.
void random_segments(Segments& seg, int line, int edge, Random& r) {
  int k = 0;
  if (r.below(6) == 0) {
    seg.start(line, ++k) = 3;
    seg.end(line, k) = 0;
  }
  const bool close_before_edge = r.below(4) == 0;
  int s = 3 + r.below(3);
  while (s < edge && k < seg.capacity()) {
    const int len = r.below(4) == 0 ? 1 + r.below(2) : 2 + r.below(10);
    int e = s + len;
    if (e > edge || r.below(5) == 0) e = edge;
    if (close_before_edge && e >= edge - 1 && s < edge - 2) e = edge - 1;
    ++k;
    seg.start(line, k) = s;
    seg.end(line, k) = e;
    if (e == edge) break;
    s = (r.below(3) == 0 || e == edge - 1) ? e : e + 1 + r.below(3);
  }
  seg.count(line) = k;
}

// The segments of a line that end by its face `limit`, as on a coast whose
// land begins there: the faces beyond are solved by none.
void keep_segments_before(Segments& seg, int line, int limit) {
  int kept = 0;
  for (int k = 1; k <= seg.count(line); ++k) {
    const int s = seg.start(line, k), e = seg.end(line, k);
    if (e == 0 || e > limit) continue;
    ++kept;
    seg.start(line, kept) = s;
    seg.end(line, kept) = e;
  }
  seg.count(line) = kept;
}

struct Fixture {
  int im, jm;
  float dx, dy;
  // Land beyond a shore that moves along the lines (a tenth of the way for
  // every four lines, over again every forty), so that whole vectors of
  // lines, and whole tiles of faces, solve nothing, next to vectors whose
  // lines solve some faces of a tile and not others.
  bool coast = false;
};

// A model and the reference's face depths.
struct Start {
  Model m;
  FaceDepths d;
};

// Inputs of both sweeps, varied everywhere the sweeps read: random beds and
// codes (closed cells among them) and levels, and the face depths as DEPTHX
// and DEPTHY leave them.
Start fixture(const Fixture& f, std::uint32_t seed) {
  Model m = small_model(f.im, f.jm, 5.0f, 2.0f, f.dx, f.dy);
  Random r{seed};
  for (int j = 1; j <= m.nj(); ++j)
    for (int i = 1; i <= m.ni(); ++i) {
      m.flux_x(i, j) = r.below(8) == 0 ? 0.0f : r.uniform(-2.0f, 2.0f);
      m.flux_y(i, j) = r.below(8) == 0 ? 0.0f : r.uniform(-2.0f, 2.0f);
      m.wind_stress_x(i, j) = r.uniform(-1.0f, 1.0f);
      m.wind_stress_y(i, j) = r.uniform(-1.0f, 1.0f);
      m.pressure_grad_x(i, j) = r.uniform(-0.01f, 0.01f);
      m.pressure_grad_y(i, j) = r.uniform(-0.01f, 0.01f);
      m.eta(i, j) = r.uniform(-1.0f, 1.0f);
      if (r.below(12) == 0) m.still_depth(i, j) = -600.0f;  // a wall cell
    }
  m.ramp = 0.6f;
  // One friction factor for every face, below the floor of 0.001 for odd seeds.
  m.friction_x = seed % 2 ? 0.0005f : r.uniform(0.001f, 0.03f);
  m.friction_y = seed % 2 ? 0.0005f : r.uniform(0.001f, 0.03f);
  for (int j = 3; j <= f.jm + 2; ++j) random_segments(m.seg_x, j, f.im + 3, r);
  for (int i = 3; i <= f.im + 2; ++i) random_segments(m.seg_y, i, f.jm + 3, r);
  if (f.coast) {
    for (int j = 3; j <= f.jm + 2; ++j) keep_segments_before(m.seg_x, j, 3 + f.im * (j % 40) / 40);
    for (int i = 3; i <= f.im + 2; ++i) keep_segments_before(m.seg_y, i, 3 + f.jm * (i % 40) / 40);
  }
  find_walls(m);
  Random c{seed + 100};
  for (int j = 1; j <= m.nj(); ++j)
    for (int i = 1; i <= m.ni(); ++i) {
      m.bed_level(i, j) = c.uniform(-4.0f, 0.5f);
      m.cell_code(i, j) = static_cast<CellCode>(c.below(8) == 0 ? 2 : c.below(3));
    }
  FaceDepths d(m);
  DEPTHX(m, d);  // the total depths of the cells, too
  DEPTHY(m, d);
  return {m, d};
}

// The sweeps as the step schedule runs them, in the model's width or in the
// given kernels: x in its groups of one vector of lines, y in blocks of 13
// lines (a vector of 8, one of 4 and a single lane at 8 lanes), then the
// closing faces and the wall copies.
void sweep_x_by_groups(Model& m, const SweepKernels* k = nullptr) {
  const int width = k ? k->width : sweep_x_group_lines(m);
  for (int g = 0; 3 + g * width <= m.p.JM + 2; ++g) k ? sweep_x_group(m, g, *k) : sweep_x_group(m, g);
  clear_closing_x(m, m.flux_x);
  if (any_wall_beside_x(m)) wall_copies_x(m);
}
void sweep_y_by_blocks(Model& m, const SweepKernels* k = nullptr) {
  constexpr int kWidth = 13;
  for (int i0 = 3; i0 <= m.p.IM + 2; i0 += kWidth) {
    const int i1 = std::min(m.p.IM + 2, i0 + kWidth - 1);
    k ? sweep_y_block(m, i0, i1, *k) : sweep_y_block(m, i0, i1);
  }
  clear_closing_y(m, m.flux_y);
  if (any_wall_beside_y(m)) wall_copies_y(m);
}

// Grids of 37 x 29, 21 x 35 and 53 x 3 cells: no size is a multiple of 4,
// 8 or 16, and the last is narrower than a vector of lines; grids one cell
// wide or long, with one face or none to solve per line; and a coast of
// 70 x 45 cells.
const Fixture kFixtures[] = {{37, 29, 120.0f, 80.0f},       {21, 35, 50.0f, 150.0f}, {53, 3, 90.0f, 100.0f},
                             {1, 19, 100.0f, 60.0f},        {2, 1, 80.0f, 70.0f},
                             {70, 45, 60.0f, 110.0f, true}};

// The widths this processor runs; the others are left out (and named in the
// test's output).
std::vector<int> widths() {
  std::vector<int> w;
  std::string lacking;
  for (int lanes : {1, 4, 8, 16})
    if (runs_lane_width(lanes))
      w.push_back(lanes);
    else
      lacking += " " + std::to_string(lanes);
  static bool told = false;
  if (!lacking.empty() && !told) std::printf("lane widths this processor lacks, left out:%s\n", lacking.c_str());
  told = true;
  return w;
}

// The grids a sweep writes, bit for bit, on the faces and cells it may write.
void expect_same(const Model& a, const Model& b, Grid<float> Model::*flux_new, Grid<float> Model::*flux,
                 const std::string& what) {
  int differ = 0;
  for (int j = 1; j <= a.nj(); ++j)
    for (int i = 1; i <= a.ni(); ++i) {
      for (const auto& [name, g] :
           {std::pair{"new flux", flux_new}, std::pair{"old flux", flux}, std::pair{"eta", &Model::eta}})
        if (bits((a.*g)(i, j)) != bits((b.*g)(i, j)) && differ++ < 5)
          ADD_FAILURE() << what << ": " << name << " (" << i << ", " << j << ") " << (a.*g)(i, j) << " against "
                        << (b.*g)(i, j);
    }
  EXPECT_EQ(differ, 0) << what;
}

TEST(SweepLanes, XSweepInEveryWidthIsTheReference) {
  FtzGuard ftz;
  for (const Fixture& f : kFixtures)
    for (std::uint32_t seed : {1u, 2u, 3u, 11u, 12u}) {
      const Start start = fixture(f, seed);
      Model ref = start.m;
      SWEEPX(ref, start.d);
      Model scalar = start.m;
      scalar.lanes = 1;
      sweep_x_by_groups(scalar);
      for (int lanes : widths()) {
        Model m = start.m;
        m.lanes = lanes;
        // Every face of the lines is written, whatever the new flux held.
        for (int j = 3; j <= f.jm + 2; ++j)
          for (int i = 1; i <= m.ni(); ++i) m.flux_x_new(i, j) = 7.0f;
        sweep_x_by_groups(m);
        const std::string what = std::to_string(f.im) + " x " + std::to_string(f.jm) + ", seed " +
                                 std::to_string(seed) + ", " + std::to_string(lanes) + " lanes";
        expect_same(m, ref, &Model::flux_x_new, &Model::flux_x, what + " against SWEEPX");
        expect_same(m, scalar, &Model::flux_x_new, &Model::flux_x, what + " against the scalar lane");
      }
    }
}

TEST(SweepLanes, YSweepInEveryWidthIsTheReference) {
  FtzGuard ftz;
  for (const Fixture& f : kFixtures)
    for (std::uint32_t seed : {4u, 5u, 6u, 14u, 15u}) {
      const Start start = fixture(f, seed);
      Model ref = start.m;
      SWEEPY(ref, start.d);
      Model scalar = start.m;
      scalar.lanes = 1;
      sweep_y_by_blocks(scalar);
      for (int lanes : widths()) {
        Model m = start.m;
        m.lanes = lanes;
        for (int j = 1; j <= m.nj(); ++j)
          for (int i = 3; i <= f.im + 2; ++i) m.flux_y_new(i, j) = 7.0f;
        sweep_y_by_blocks(m);
        const std::string what = std::to_string(f.im) + " x " + std::to_string(f.jm) + ", seed " +
                                 std::to_string(seed) + ", " + std::to_string(lanes) + " lanes";
        expect_same(m, ref, &Model::flux_y_new, &Model::flux_y, what + " against SWEEPY");
        expect_same(m, scalar, &Model::flux_y_new, &Model::flux_y, what + " against the scalar lane");
      }
    }
}

// A lane of N floats in plain scalar code: the tiles, transposes and
// leftover lines of the sweep in widths this processor may not run (16
// lanes here has no AVX-512), with the same operations in each lane.
template <int N>
struct PlainLane {
  static constexpr int W = N;
  struct Mask {
    bool m[N];
  };
  float v[N];
  PlainLane() = default;
  PlainLane(float x) {  // NOLINT
    for (float& e : v) e = x;
  }
  template <class Op>
  static PlainLane each(Op op) {
    PlainLane r;
    for (int k = 0; k < N; ++k) r.v[k] = op(k);
    return r;
  }
  static PlainLane load(const float* p) {
    return each([p](int k) { return p[k]; });
  }
  void store(float* p) const {
    for (int k = 0; k < N; ++k) p[k] = v[k];
  }
  static Mask has(const unsigned char* roles, unsigned char bit) {
    Mask m;
    for (int k = 0; k < N; ++k) m.m[k] = (roles[k] & bit) != 0;
    return m;
  }
  static Mask equal(const unsigned char* bytes, unsigned char value) {
    Mask m;
    for (int k = 0; k < N; ++k) m.m[k] = bytes[k] == value;
    return m;
  }
  static unsigned bits(Mask m) {
    unsigned b = 0;
    for (int k = 0; k < N; ++k) b |= m.m[k] ? 1u << k : 0u;
    return b;
  }
  friend PlainLane operator+(PlainLane a, PlainLane b) {
    return each([&](int k) { return a.v[k] + b.v[k]; });
  }
  friend PlainLane operator-(PlainLane a, PlainLane b) {
    return each([&](int k) { return a.v[k] - b.v[k]; });
  }
  friend PlainLane operator*(PlainLane a, PlainLane b) {
    return each([&](int k) { return a.v[k] * b.v[k]; });
  }
  friend PlainLane operator/(PlainLane a, PlainLane b) {
    return each([&](int k) { return a.v[k] / b.v[k]; });
  }
  friend PlainLane operator-(PlainLane a) {
    return each([&](int k) { return -a.v[k]; });
  }
  friend PlainLane sqrt(PlainLane a) {
    return each([&](int k) { return std::sqrt(a.v[k]); });
  }
  friend PlainLane abs(PlainLane a) {
    return each([&](int k) { return std::fabs(a.v[k]); });
  }
  friend PlainLane max(PlainLane a, PlainLane b) {
    return each([&](int k) { return std::max(a.v[k], b.v[k]); });
  }
  friend PlainLane select(Mask m, PlainLane x, PlainLane y) {
    return each([&](int k) { return m.m[k] ? x.v[k] : y.v[k]; });
  }
  static void transpose(PlainLane* r) {
    for (int a = 0; a < N; ++a)
      for (int b = a + 1; b < N; ++b) std::swap(r[a].v[b], r[b].v[a]);
  }
};

template <int N>
const SweepKernels kPlainKernels = {N, &sweep_group<PlainLane<N>, AlongX>, &sweep_group<PlainLane<N>, AlongY>};

TEST(SweepLanes, PlainLanesOfEveryWidthAreTheReference) {
  FtzGuard ftz;
  for (const Fixture& f : kFixtures)
    for (std::uint32_t seed : {7u, 8u}) {
      const Start start = fixture(f, seed);
      Model ref_x = start.m, ref_y = start.m;
      SWEEPX(ref_x, start.d);
      SWEEPY(ref_y, start.d);
      for (const SweepKernels* k : {&kPlainKernels<8>, &kPlainKernels<16>}) {
        const std::string what = std::to_string(f.im) + " x " + std::to_string(f.jm) + ", " +
                                 std::to_string(k->width) + " plain lanes, seed " + std::to_string(seed);
        Model mx = start.m, my = start.m;
        sweep_x_by_groups(mx, k);
        sweep_y_by_blocks(my, k);
        expect_same(mx, ref_x, &Model::flux_x_new, &Model::flux_x, what + " against SWEEPX");
        expect_same(my, ref_y, &Model::flux_y_new, &Model::flux_y, what + " against SWEEPY");
      }
    }
}

// The fixture exercises what it claims: segments of every kind, and lines
// whose open-edge value is zero because the face inside the edge closed an
// earlier segment.
TEST(SweepLanes, FixtureHoldsEveryKindOfSegment) {
  const Fixture f = kFixtures[0];
  const Model m = fixture(f, 1).m;
  int one_face = 0, no_face = 0, shared = 0, at_edge = 0, unclosed = 0, edge_after_close = 0;
  for (int j = 3; j <= f.jm + 2; ++j)
    for (int k = 1; k <= m.seg_x.count(j); ++k) {
      const int s = m.seg_x.start(j, k), e = m.seg_x.end(j, k);
      one_face += e == s + 2;
      no_face += e == s + 1;
      unclosed += e == 0;
      at_edge += e == f.im + 3;
      shared += k > 1 && s == m.seg_x.end(j, k - 1);
      edge_after_close += e == f.im + 3 && s == f.im + 2 && k > 1 && m.seg_x.end(j, k - 1) == s;
    }
  EXPECT_GT(one_face, 0);
  EXPECT_GT(no_face, 0);
  EXPECT_GT(shared, 0);
  EXPECT_GT(at_edge, 0);
  EXPECT_GT(unclosed, 0);
  EXPECT_GT(edge_after_close, 0);
}

// The coast fixture exercises what it claims: at 16 lanes, tiles of 16
// faces by 16 x-lines and faces of 16 y-lines that solve nothing, and others
// where some lines solve a face and some solve none.
TEST(SweepLanes, CoastFixtureHasDryTilesBesideWetOnes) {
  const Fixture f = kFixtures[5];
  ASSERT_TRUE(f.coast);
  const Model m = fixture(f, 1).m;
  // Whether segment k of a line solves face f: its faces s + 1 .. e - 1.
  auto solves = [](const Segments& seg, int line, int face) {
    for (int k = 1; k <= seg.count(line); ++k)
      if (seg.start(line, k) < face && face < seg.end(line, k)) return true;
    return false;
  };
  int dry_x = 0, mixed_x = 0, dry_y = 0, mixed_y = 0;
  for (int l0 = 3; l0 + 15 <= f.jm + 2; l0 += 16)
    for (int f0 = 4; f0 + 15 <= f.im + 2; f0 += 16) {
      int wet_lines = 0;
      for (int l = l0; l < l0 + 16; ++l) {
        bool any = false;
        for (int face = f0; face < f0 + 16; ++face) any |= solves(m.seg_x, l, face);
        wet_lines += any;
      }
      dry_x += wet_lines == 0;
      mixed_x += wet_lines > 0 && wet_lines < 16;
    }
  for (int l0 = 3; l0 + 15 <= f.im + 2; l0 += 16)
    for (int face = 4; face <= f.jm + 2; ++face) {
      int wet_lines = 0;
      for (int l = l0; l < l0 + 16; ++l) wet_lines += solves(m.seg_y, l, face);
      dry_y += wet_lines == 0;
      mixed_y += wet_lines > 0 && wet_lines < 16;
    }
  EXPECT_GT(dry_x, 0);
  EXPECT_GT(mixed_x, 0);
  EXPECT_GT(dry_y, 0);
  EXPECT_GT(mixed_y, 0);
}

// SURGECAST_LANES picks the width; a width the processor lacks is narrowed
// to one it runs; anything else stops with the variable named.
TEST(SweepLanes, WidthFromTheEnvironment) {
  struct Case {
    const char* value;
    int lanes;  // 0: an error
  } cases[] = {{"1", 1},  {"4", 4}, {"8", runs_lane_width(8) ? 8 : 4}, {"16", widths().back()}, {"2", 0},
               {"8x", 0}, {"", 0}};
  for (const Case& c : cases) {
    ::setenv("SURGECAST_LANES", c.value, 1);
    if (c.lanes == 0) {
      try {
        lane_width();
        ADD_FAILURE() << "no error for \"" << c.value << "\"";
      } catch (const Error& e) {
        EXPECT_EQ(e.file(), "SURGECAST_LANES");
      }
    } else {
      EXPECT_EQ(lane_width(), c.lanes) << c.value;
    }
  }
  ::unsetenv("SURGECAST_LANES");
  EXPECT_EQ(lane_width(), widths().back());
}

// Through the program: every width writes the same files, byte for byte.
TEST(SweepLanes, ProgramOutputsAreTheSameInEveryWidth) {
  std::vector<std::pair<int, std::map<std::string, std::string>>> runs;
  for (int lanes : widths()) {
    ScratchDir d;
    small_bay(17, 11, 0.9f, 2.0f, 50).write_to(d);
    ::setenv("SURGECAST_LANES", std::to_string(lanes).c_str(), 1);
    const RunResult r = run_surgecast(d.path());
    ::unsetenv("SURGECAST_LANES");
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> files{{"stdout", r.out}, {"tempE.dat", d.read("tempE.dat")}};
    // (The run record carries the clock times of the run.)
    for (const auto& e : fs::directory_iterator(d.path() / "output"))
      if (e.path().filename() != "run.json") files["output/" + e.path().filename().string()] = read_text(e.path());
    runs.emplace_back(lanes, files);
  }
  ASSERT_GE(runs.size(), 2u);
  EXPECT_GT(runs[0].second.size(), 5u);
  for (size_t k = 1; k < runs.size(); ++k) EXPECT_EQ(runs[k].second, runs[0].second) << runs[k].first << " lanes";
}

}  // namespace
}  // namespace surgecast
