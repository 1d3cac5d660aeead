// The passes of the scheme on small models built in memory: the reference
// routines against numbers worked by hand, and a still sea under the step
// schedule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cal/cal.h"
#include "solver/reference.h"
#include "solver/solver.h"
#include "state/wall.h"
#include "test_util.h"

namespace surgecast {
namespace {
using test::bits;
using test::small_model;

// A sea at rest with an island, dry land, closed cells and wall cells, and no
// forcing at all, stays at rest to the bit.
TEST(Solver, StillSeaStaysStill) {
  test::FtzGuard ftz;
  Model m = small_model(14, 10, 6.0f, 2.0f);
  auto set = [&](int i, int j, int code, float elevation) {
    m.cell_code(i, j) = code;
    m.elevation_before(i, j) = m.elevation_after(i, j) = elevation;
    m.still_depth(i, j) = -elevation;
    m.bed_level(i, j) = std::min(elevation, 100.0f);
  };
  for (int j = 3; j <= 12; ++j) {
    set(3, j, 1, 2.0f);   // a coast of dry land
    set(4, j, 1, 0.1f);   // low land, just above the sea
  }
  set(8, 6, 1, 1.5f);     // an island
  set(9, 6, 2, 1.0f);     // a closed cell on the island
  set(10, 9, 0, 800.0f);  // a wall cell in the sea
  set(10, 10, 2, 700.0f); // a closed wall cell
  set(5, 4, 0, -0.1f);    // shallow sea
  fill_still_depth_halo(m);
  initial_state(m);
  FRICIN(m);
  m.series.records = 1;
  m.series.eta_series_time[2] = 99999.0f;
  BNDLEV(m, 0.0f);
  const Model start = m;
  // The step schedule, and the reference step.
  for (bool reference : {false, true}) {
    SCOPED_TRACE(reference ? "reference step" : "step schedule");
    m = start;
    FaceDepths d(m);
    Model after_first = m;
    for (int k = 1; k <= 3000; ++k) {
      bed_window(m, k);
      int bi = 0, bj = 0;
      ASSERT_TRUE(reference ? reference_step(m, d, 0.0f, bi, bj) : step_passes(m, 0.0f, bi, bj));
      if (k == 1) after_first = m;
    }
    // The interior keeps its start; the halo, filled by the first step, keeps that.
    for (int j = 1; j <= m.p.JM + 4; ++j)
      for (int i = 1; i <= m.p.IM + 4; ++i) {
        if (is_wall(m.still_depth(i, j))) continue;  // walls take the levels beside them
        const bool interior = i >= 3 && i <= m.p.IM + 2 && j >= 3 && j <= m.p.JM + 2;
        EXPECT_EQ(bits(m.eta(i, j)), bits((interior ? start : after_first).eta(i, j))) << i << "," << j;
        EXPECT_EQ(m.flux_x(i, j), 0.0f);
        EXPECT_EQ(m.flux_y(i, j), 0.0f);
      }
    // The closed wall cell beside wet sea took the sea's level from the sweeps.
    EXPECT_EQ(m.eta(10, 10), 0.0f);
  }
}

// Scans one x-line whose flow depths are given face by face (faces 3..IM+2)
// and whose first mean depth is given.
Segments scan(const std::vector<float>& flow, float first_mean) {
  const int im = static_cast<int>(flow.size());
  Model m = small_model(im, 1);
  FaceDepths d(m);
  for (int f = 3; f <= im + 2; ++f) d.flow_depth_x(f, 3) = flow[static_cast<size_t>(f - 3)];
  d.depth_x(3, 3) = first_mean;
  m.seg_x.end(3, 1) = 77;  // stale entries of an earlier scan
  m.seg_x.end(3, 2) = 77;
  WETSEG_X(m, d);
  // The same faces along a y-line give the same segments.
  Model y = small_model(1, im);
  FaceDepths dy(y);
  for (int f = 3; f <= im + 2; ++f) dy.flow_depth_y(3, f) = flow[static_cast<size_t>(f - 3)];
  dy.depth_y(3, 3) = first_mean;
  y.seg_y.end(3, 1) = 77;
  WETSEG_Y(y, dy);
  EXPECT_EQ(y.seg_y.count(3), m.seg_x.count(3));
  for (int k = 1; k <= m.seg_x.count(3); ++k) {
    EXPECT_EQ(y.seg_y.start(3, k), m.seg_x.start(3, k));
    EXPECT_EQ(y.seg_y.end(3, k), m.seg_x.end(3, k));
  }
  return m.seg_x;
}

TEST(Solver, SegmentScan) {
  const float W = 1.0f, D = 0.1998f;
  struct Case {
    const char* name;
    std::vector<float> flow;
    float first_mean;
    std::vector<std::pair<int, int>> want;
  } cases[] = {
      {"all wet", {W, W, W, W, W}, W, {{3, 8}}},
      {"all dry", {D, D, D, D, D}, D, {}},
      {"single wet face", {D, D, W, D, D}, D, {{4, 6}}},
      {"a dry face closes two", {W, W, D, W, W}, W, {{3, 5}, {5, 8}}},
      {"run to the edge", {D, D, W, W, W}, D, {{4, 8}}},
      {"exactly the threshold is dry", {D, 0.2f, W, 0.2f, D}, D, {{4, 6}}},
      // The mean depth of face 3 says wet but its flow depth says dry: segment 1
      // opens at 3 and nothing closes it; it is left without an end.
      {"unclosed first segment", {D, W, W, D, D}, W, {{3, 0}, {3, 6}}},
  };
  for (const auto& c : cases) {
    Segments s = scan(c.flow, c.first_mean);
    ASSERT_EQ(s.count(3), static_cast<int>(c.want.size())) << c.name;
    for (size_t k = 0; k < c.want.size(); ++k) {
      EXPECT_EQ(s.start(3, static_cast<int>(k) + 1), c.want[k].first) << c.name;
      EXPECT_EQ(s.end(3, static_cast<int>(k) + 1), c.want[k].second) << c.name;
    }
  }
}

// Faces 3..IM+2 dry and wet in turn, the first dry: a segment around every
// wet face 4, 6, ..., the last at the largest even face f <= IM + 2, which
// is segment (f - 2) / 2, from f - 1 to f + 1. With IM = 903 (a large grid)
// that is 451 segments, more than the 450 a line of 896 cells can need.
TEST(Solver, AlternatingFacesFitTheSegmentTables) {
  struct Case {
    int im, count;
  } cases[] = {{kMaxCells, 448}, {903, 451}};
  for (const Case& c : cases) {
    std::vector<float> flow(static_cast<size_t>(c.im));
    for (size_t f = 0; f < flow.size(); ++f) flow[f] = f % 2 ? 1.0f : 0.1f;
    Segments s = scan(flow, 0.1f);
    EXPECT_LE(c.count, s.capacity());
    EXPECT_EQ(s.count(3), c.count) << c.im;
    EXPECT_EQ(s.start(3, c.count), 2 * c.count + 1) << c.im;
    EXPECT_EQ(s.end(3, c.count), 2 * c.count + 3) << c.im;
  }
}

TEST(Solver, DepthsOfFacesAndClosedCells) {
  Model m = small_model(3, 3, 2.0f);
  m.cell_code(4, 4) = 2;
  m.eta(3, 3) = 0.5f;  // deep cell beside a high bed
  m.bed_level(4, 3) = 1.0f;
  m.eta(4, 3) = 1.1f;
  FaceDepths d(m);
  DEPTHX(m, d);
  EXPECT_EQ(m.total_depth(4, 4), kMinDepth);
  EXPECT_EQ(d.depth_x(4, 4), kMinDepth);  // both faces of a closed cell
  EXPECT_EQ(d.depth_x(5, 4), kMinDepth);
  EXPECT_GT(d.flow_depth_x(4, 4), 1.0f);  // its flow depth still follows the levels
  // Higher level minus higher bed: 1.1 - 1.0, so the face is dry.
  EXPECT_FLOAT_EQ(d.flow_depth_x(4, 3), std::max(kMinDepth, 1.1f - 1.0f));
  EXPECT_FLOAT_EQ(d.depth_x(4, 3), 0.5f * (2.5f + kMinDepth));
  EXPECT_EQ(d.depth_x(6, 3), d.depth_x(5, 3));  // edge face copies the one inside
  EXPECT_EQ(d.depth_x(2, 3), d.depth_x(3, 3));
  DEPTHY(m, d);
  EXPECT_EQ(d.depth_y(4, 4), kMinDepth);
  EXPECT_EQ(d.depth_y(4, 5), kMinDepth);
  EXPECT_EQ(d.depth_y(3, 6), d.depth_y(3, 5));
  EXPECT_EQ(d.depth_y(2, 4), d.depth_y(3, 4));
}

TEST(Solver, FrictionIsOneHundredthEverywhere) {
  Model m = small_model(4, 3);
  m.cell_code(4, 4) = 2;
  FRICIN(m);
  // Every face, closed cells' included, is the mean of two cells of 0.01.
  EXPECT_EQ(m.friction, 0.01f);
  EXPECT_EQ(m.friction_x, 0.01f);
  EXPECT_EQ(m.friction_y, 0.01f);
}

// The one-face segment: M'(s+1) = -((r + c*B) + a*0)/b from the row of the face.
float one_face_expected(float t, float D, float S, float below, float above, float cross, float slope, float ws,
                        float pg, float ramp, float B, const Params& p) {
  const float K = 0.01f;
  const float X = ramp * (ws / 1030.0f - D * pg / 1030.0f) - (std::fabs(S) + S) * 0.125f * (t - below) / (p.DY * D) -
                  (S - std::fabs(S)) * 0.125f * (above - t) / (p.DY * D) - K * t * std::sqrt(t * t + cross * cross) / D;
  const float q = p.DT / (p.DX * D);
  const float a = -0.5f * (t + std::fabs(t)) * q, b = 1.0f + std::fabs(t) * q, c = 0.5f * (t - std::fabs(t)) * q;
  const float r = p.DT * (9.8f * D * slope / p.DX - X) - t;
  return -((r + c * B) + a * 0.0f) / b;
}

TEST(Solver, OneFaceSegmentsAndTheOpenEdge) {
  test::FtzGuard ftz;
  for (bool at_edge : {false, true}) {
    for (float t : {0.7f, -0.4f}) {
      Model m = small_model(5, 3, 3.0f, 2.0f);
      FaceDepths d(m);
      FRICIN(m);
      const int j = 4, s = at_edge ? 6 : 4, e = s + 2, f = s + 1;
      m.seg_x.count(j) = 1;
      m.seg_x.start(j, 1) = s;
      m.seg_x.end(j, 1) = e;
      m.flux_x(f, j) = t;
      m.flux_x(e, j) = 5.0f;
      m.flux_x(f, j - 1) = 0.3f;
      m.flux_x(f, j + 1) = -0.2f;
      m.flux_y(f - 1, j) = 0.1f;
      m.flux_y(f, j) = 0.25f;
      m.flux_y(f, j + 1) = -0.05f;
      d.depth_x(f, j) = 2.5f;
      d.eta_prev(f, j) = 0.1f;
      d.eta_prev(f - 1, j) = 0.3f;
      m.wind_stress_x(f, j) = 0.8f;
      m.pressure_grad_x(f, j) = 0.002f;
      m.ramp = 0.5f;
      SWEEPX(m, d);
      const float B = at_edge ? t : 0.0f;  // the edge flux follows the old flux of face IM+2
      const float S = 0.1f + 0.25f + 0.0f + -0.05f;
      EXPECT_EQ(m.flux_x_new(f, j),
                one_face_expected(t, 2.5f, S, 0.3f, -0.2f, 0.25f, 0.1f - 0.3f, 0.8f, 0.002f, 0.5f, B, m.p));
      EXPECT_EQ(m.flux_x_new(s, j), 0.0f);
      EXPECT_EQ(m.flux_x_new(e, j), B);
      EXPECT_EQ(m.flux_x(e, j), at_edge ? 5.0f : 0.0f);  // an inner closing face loses its old flux
    }
  }
}

TEST(Solver, RestingSegmentGivesZeroFluxAndRampSilencesForcing) {
  Model m = small_model(6, 3);
  FaceDepths d(m);
  FRICIN(m);
  m.seg_x.count(4) = 1;
  m.seg_x.start(4, 1) = 3;
  m.seg_x.end(4, 1) = 9;
  for (int f = 3; f <= 9; ++f) {
    d.depth_x(f, 4) = 5.0f;
    m.wind_stress_x(f, 4) = 3.0f;
    m.pressure_grad_x(f, 4) = 0.01f;
  }
  m.ramp = 0.0f;
  SWEEPX(m, d);
  for (int f = 3; f <= 9; ++f) EXPECT_EQ(m.flux_x_new(f, 4), 0.0f);
  m.ramp = 1.0f;
  SWEEPX(m, d);
  EXPECT_GT(m.flux_x_new(5, 4), 0.0f);  // the stress outweighs depth times gradient: flow along +i
}

TEST(Solver, ClosingFacesFeedTheNextLineAndWallsKeepTheLaterLine) {
  Model m = small_model(6, 3);
  FaceDepths d(m);
  FRICIN(m);
  // Lines 3 and 5 each have a segment; cell (5, 4) between them is a wall.
  for (int j : {3, 5}) {
    m.seg_x.count(j) = 1;
    m.seg_x.start(j, 1) = 4;
    m.seg_x.end(j, 1) = 7;
    for (int f = 4; f <= 7; ++f) d.depth_x(f, j) = 4.0f;
  }
  m.flux_x(7, 3) = 9.0f;
  m.still_depth(5, 4) = -600.0f;
  find_walls(m);  // as the initial state of a run does
  m.eta(5, 3) = 0.25f;
  m.eta(5, 5) = 0.75f;
  SWEEPX(m, d);
  EXPECT_EQ(m.flux_x(7, 3), 0.0f);
  EXPECT_EQ(m.eta(5, 4), 0.75f);  // line 5 came last
}

TEST(Solver, YSweepIsClosedAtTheHighEdge) {
  Model m = small_model(3, 4);
  FaceDepths d(m);
  FRICIN(m);
  const int i = 4;
  for (int f = 3; f <= 7; ++f) d.depth_y(i, f) = 3.0f;
  m.flux_y(i, 7) = 2.0f;
  m.flux_y(i, 6) = 1.0f;
  d.eta_prev(i, 3) = 0.5f;
  auto sweep_one = [&](int s, int e) {
    m.seg_y.count(i) = 1;
    m.seg_y.start(i, 1) = s;
    m.seg_y.end(i, 1) = e;
    SWEEPY(m, d);
  };
  sweep_one(3, 7);
  EXPECT_EQ(m.flux_y_new(i, 7), 0.0f);
  EXPECT_EQ(m.flux_y(i, 7), 2.0f);  // the old flux of the edge face is kept
  EXPECT_NE(m.flux_y_new(i, 4), 0.0f);
  sweep_one(3, 6);
  EXPECT_EQ(m.flux_y(i, 6), 0.0f);  // an inner closing face is cleared
}

TEST(Solver, ContinuityFloorsClosedCellsAndHalo) {
  Model m = small_model(4, 3, 1.0f);
  m.p.DT = 10.0f;
  m.cell_code(4, 4) = 2;
  m.eta(4, 4) = 7.0f;
  m.eta_boundary.assign(m.eta_boundary.size(), 0.3f);
  m.bed_level(6, 5) = 0.6f;  // an edge cell whose bed is above the boundary level
  m.flux_x(4, 3) = 50.0f;    // drains cell (3, 3) far below its bed
  m.flux_x(5, 5) = 2.0f;     // flow into cell (5, 5)
  m.bed_change(5, 4) = 1.0f;
  FaceDepths d(m);  // eta_prev, the level at the start of the half step: eta
  CONTIN(m, d);
  EXPECT_EQ(m.eta(3, 3), m.bed_level(3, 3));
  EXPECT_EQ(m.eta(4, 4), 7.0f);
  EXPECT_EQ(m.eta(5, 4), 0.5f);  // half the bed rise per call
  EXPECT_EQ(m.eta(6, 3), 0.3f);  // column IM+2 takes the open-edge level
  EXPECT_EQ(m.eta(6, 5), 0.6f);
  EXPECT_EQ(m.eta(7, 3), m.eta(6, 3));
  EXPECT_EQ(m.eta(2, 4), m.eta(3, 4));
  EXPECT_EQ(m.eta(2, 2), m.eta(3, 3));  // corners take the diagonal cell
  EXPECT_EQ(m.eta(7, 6), m.eta(6, 5));
  EXPECT_EQ(m.eta(4, 2), m.eta(4, 3));
}

TEST(Solver, BoundaryLevelAtRecordTimes) {
  Model m = small_model(3, 5);
  Series& s = m.series;
  s.records = 3;
  const float t[] = {0, 0, 60, 120, 99999}, e[] = {0, 0.5f, 0.5f, 0.3f, 0.3f};
  for (int n = 1; n <= 4; ++n) {
    s.eta_series_time[static_cast<size_t>(n)] = t[n];
    s.eta_series[static_cast<size_t>(n)] = e[n];
  }
  struct Case {
    float t, level;
  } cases[] = {{0, 1.0f}, {60, 1.0f}, {90, 2.0f * (0.5f + (0.3f - 0.5f) * 30.0f / 60.0f)}, {120, 0.6f}, {500, 0.6f}};
  for (const auto& c : cases) {
    BNDLEV(m, c.t);
    for (int j = 3; j <= 7; ++j) EXPECT_EQ(m.eta_boundary[static_cast<size_t>(j)], c.level) << c.t;
  }
  m.p.DY = 1e30f;  // a huge spacing still clamps to the one station
  BNDLEV(m, 60);
  EXPECT_EQ(m.eta_boundary[7], 1.0f);
}

TEST(Solver, FluxHalos) {
  Model m = small_model(3, 3);
  m.flux_x_new(4, 3) = 1.0f;
  m.flux_x_new(4, 5) = 2.0f;
  fill_flux_x_new_halo(m);
  EXPECT_EQ(m.flux_x_new(4, 2), 1.0f);
  EXPECT_EQ(m.flux_x_new(4, 6), 2.0f);
  m.flux_y_new(3, 4) = 3.0f;
  m.flux_y_new(5, 4) = 4.0f;
  fill_flux_y_new_halo(m);
  EXPECT_EQ(m.flux_y_new(2, 4), 3.0f);
  EXPECT_EQ(m.flux_y_new(6, 4), 4.0f);
}

}  // namespace
}  // namespace surgecast
