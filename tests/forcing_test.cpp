// The storm: drag law, storm state along the track, pressure and wind, face
// clearing, and the map coordinates.
#include <gtest/gtest.h>

#include <cmath>

#include "forcing/forcing.h"
#include "frame/frame.h"
#include "test_util.h"

namespace surgecast {
namespace {
using test::small_model;

TEST(WindStress, DragLawBranches) {
  EXPECT_EQ(wind_stress(0, 0).x, 0.0f);
  EXPECT_EQ(wind_stress(0, 0).y, 0.0f);
  // W = 8 is on the low branch, just above it the high branch (slightly lower).
  const float cd8 = 0.0011f * (1.29f - 0.024f * 8.0f);
  EXPECT_EQ(wind_stress(8, 0).x, 1.21f * cd8 * 8.0f * 8.0f);
  EXPECT_EQ(wind_stress(8, 0).y, 0.0f);
  EXPECT_LT(wind_stress(8.001f, 0).x, wind_stress(8, 0).x);
  EXPECT_NEAR(wind_stress(6, 8).x, 1.21f * 0.0011f * 1.211f * 10.0f * 6.0f, 1e-6f);  // W = 10
  EXPECT_NEAR(wind_stress(0, -30).y, -1.21f * 0.0011f * 2.471f * 900.0f, 1e-5f);
  EXPECT_LT(wind_stress(-5, 3).x, 0.0f);
  EXPECT_GT(wind_stress(-5, 3).y, 0.0f);
}

Track line_track() {
  Track t;
  t.NTRACK = 3;
  t.TRACK_DT = 60;
  const float ti[] = {0, 1000, 4000, 10000}, tj[] = {0, 500, 500, 2000}, pc[] = {0, 950, 960, 940},
              rm[] = {0, 80000, 90000, 70000};
  for (int k = 1; k <= 3; ++k) {
    t.track_i[static_cast<size_t>(k)] = ti[k];
    t.track_j[static_cast<size_t>(k)] = tj[k];
    t.track_pc[static_cast<size_t>(k)] = pc[k];
    t.track_rmax[static_cast<size_t>(k)] = rm[k];
  }
  return t;
}

TEST(Storm, StateAtAndBetweenRecordsAndPastTheTrack) {
  const Track t = line_track();
  StormState a = storm_state(t, 60.0f);  // a record time: exactly record 2
  EXPECT_EQ(a.xc, 4000.0f);
  EXPECT_EQ(a.yc, 500.0f);
  EXPECT_EQ(a.pc, 960.0f);
  EXPECT_EQ(a.r0, 90000.0f);
  EXPECT_EQ(a.vtx, (10000.0f - 4000.0f) / 3600.0f);
  StormState b = storm_state(t, 30.0f);
  EXPECT_EQ(b.xc, 0.5f * 1000.0f + 0.5f * 4000.0f);
  EXPECT_EQ(b.pc, 955.0f);
  EXPECT_EQ(b.vty, 0.0f);
  EXPECT_EQ(b.dp, 1013.0f - 955.0f);
  // At and past the last record the storm holds there, without motion.
  for (float time : {120.0f, 150.0f, 5000.0f, 1e12f}) {
    StormState c = storm_state(t, time);
    EXPECT_EQ(c.xc, 10000.0f) << time;
    EXPECT_EQ(c.pc, 940.0f);
    EXPECT_EQ(c.vtx, 0.0f);
    EXPECT_EQ(c.vty, 0.0f);
  }
  Track one = t;
  one.NTRACK = 1;
  EXPECT_EQ(storm_state(one, 0.0f).xc, 1000.0f);
  EXPECT_EQ(storm_state(one, 0.0f).vtx, 0.0f);
}

TEST(Storm, CpCap) {
  Track t = line_track();
  for (float pc : {1013.0f, 960.0f, 935.0f, 932.35f, 900.0f}) {
    t.track_pc[1] = t.track_pc[2] = pc;
    StormState s = storm_state(t, 0.0f);
    const float dp = 1013.0f - pc;
    const float raw = (2.0f / 3.0f) * (1.0f + std::pow(10.0f, 0.0231f * dp - 1.96f));
    EXPECT_EQ(s.cp, std::min(1.2f, raw)) << pc;
    EXPECT_EQ(s.cp == 1.2f, dp >= 80.66f) << pc;
    EXPECT_EQ(s.A, s.cp - 2.0f / 3.0f);
  }
}

// A stationary storm over a grid of sea.
Model storm_model(float xc, float yc) {
  Model m = small_model(40, 40, 10.0f, 1.0f, 1000.0f, 1000.0f);
  Track& t = m.track;
  t.NTRACK = 2;
  t.TRACK_DT = 60;
  for (int k = 1; k <= 2; ++k) {
    t.track_i[static_cast<size_t>(k)] = xc;
    t.track_j[static_cast<size_t>(k)] = yc;
    t.track_pc[static_cast<size_t>(k)] = 950;
    t.track_rmax[static_cast<size_t>(k)] = 20000;
  }
  return m;
}

// The wind TYPHOON(m, t) takes for cell (i, j) (it keeps only its stress).
CellWeather weather(const Model& m, int i, int j, float t = 0.0f) { return storm_at(m, storm_state(m.track, t), i, j); }

TEST(Storm, CentreAndFarField) {
  test::FtzGuard ftz;
  Model m = storm_model(10000.0f, 10000.0f);  // over cell (13, 13)
  TYPHOON(m, 0.0f);
  EXPECT_EQ(m.air_pressure(13, 13), 950.0f);
  EXPECT_EQ(weather(m, 20, 20).pressure, m.air_pressure(20, 20));
  // At the centre the bearing is pi/2 and the gradient wind vanishes.
  EXPECT_NEAR(weather(m, 13, 13).u, 0.0f, 1e-6f);
  EXPECT_NEAR(weather(m, 13, 13).v, 0.0f, 1e-6f);
  // The far corner: pressure near ambient, the wind much weaker than near the radius.
  EXPECT_GT(m.air_pressure(44, 44), m.air_pressure(13, 23));
  EXPECT_GT(m.air_pressure(13, 23), 950.0f);
  const float near = std::hypot(weather(m, 13, 23).u, weather(m, 13, 23).v);
  const float far = std::hypot(weather(m, 44, 44).u, weather(m, 44, 44).v);
  EXPECT_GT(near, 20.0f);
  EXPECT_LT(far, near);
  // East of the centre the wind blows north (toward -i), counter-clockwise
  // around the low, and the subtracted turning angle tilts it 30 degrees away
  // from the centre (toward +j).
  EXPECT_LT(weather(m, 13, 23).u, 0.0f);
  EXPECT_GT(weather(m, 13, 23).v, 0.0f);
  EXPECT_NEAR(std::atan2(weather(m, 13, 23).v, -weather(m, 13, 23).u), 3.1415927f / 6.0f, 1e-5f);
  // Stress follows the wind of the cell; gradients are face differences.
  const Stress tau = wind_stress(weather(m, 20, 20).u, weather(m, 20, 20).v);
  EXPECT_EQ(m.wind_stress_x(20, 20), tau.x);
  EXPECT_EQ(m.wind_stress_y(20, 20), tau.y);
  EXPECT_EQ(m.pressure_grad_x(20, 20), 100.0f * (m.air_pressure(20, 20) - m.air_pressure(19, 20)) / 1000.0f);
  EXPECT_EQ(m.pressure_grad_y(20, 20), 100.0f * (m.air_pressure(20, 20) - m.air_pressure(20, 19)) / 1000.0f);
  EXPECT_EQ(m.pressure_grad_x(1, 5), 0.0f);  // never written
}

TEST(Storm, FacesTouchingLandCarryNoForcing) {
  test::FtzGuard ftz;
  Model m = storm_model(5000.0f, 5000.0f);
  m.cell_code(20, 20) = 1;
  TYPHOON(m, 0.0f);
  for (auto [i, j] : {std::pair{20, 20}, std::pair{21, 20}}) {
    EXPECT_EQ(m.pressure_grad_x(i, j), 0.0f);
    EXPECT_EQ(m.wind_stress_x(i, j), 0.0f);
  }
  for (auto [i, j] : {std::pair{20, 20}, std::pair{20, 21}}) {
    EXPECT_EQ(m.pressure_grad_y(i, j), 0.0f);
    EXPECT_EQ(m.wind_stress_y(i, j), 0.0f);
  }
  EXPECT_NE(m.wind_stress_y(21, 20), 0.0f);  // the other direction follows its own faces
  EXPECT_NE(m.pressure_grad_x(20, 19), 0.0f);
}

TEST(Storm, TranslationShareDecaysWithDistance) {
  test::FtzGuard ftz;
  Model still = storm_model(-200000.0f, 0.0f);
  Model moving = still;
  moving.track.track_i[2] = -200000.0f + 36000.0f;  // 10 m/s southward
  TYPHOON(still, 0.0f);
  TYPHOON(moving, 0.0f);
  const float r = std::hypot(200000.0f + 2000.0f, 2000.0f);
  EXPECT_NEAR(weather(moving, 5, 5).u - weather(still, 5, 5).u, 0.7f * std::exp(-3.1415927f * r / 500000.0f) * 10.0f,
              1e-5f);
  EXPECT_EQ(weather(moving, 5, 5).v, weather(still, 5, 5).v);
  EXPECT_EQ(moving.air_pressure(5, 5), still.air_pressure(5, 5));
}

TEST(Coord, Examples) {
  Model m = small_model(3, 3);
  COORD(m);
  EXPECT_EQ(m.coord_x(3, 4), -25999.082f);
  EXPECT_EQ(m.coord_x(4, 4), 1.0f * -29950.0f / 2.0f - 25999.082f);
  EXPECT_EQ(m.coord_x(5, 4), 2.0f * -29950.0f / 2.0f - 25999.082f);
  EXPECT_EQ(m.coord_y(4, 3), -8932.932f);
  EXPECT_EQ(m.coord_y(4, 4), 14950.0f / 2.0f - 8932.932f);
  EXPECT_EQ(m.coord_y(4, 5), 2.0f * 14950.0f / 2.0f - 8932.932f);
  EXPECT_EQ(m.coord_x(2, 3), 0.0f);  // halo untouched
  Model one = small_model(1, 1);
  COORD(one);
  EXPECT_EQ(one.coord_x(3, 3), -25999.082f);
  EXPECT_EQ(one.coord_y(3, 3), -8932.932f);
}

}  // namespace
}  // namespace surgecast
