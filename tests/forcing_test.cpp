// The storm: drag law, storm state along the track, pressure and wind, face
// clearing, and the map coordinates.
#include <gtest/gtest.h>

#include <cmath>

#include "forcing/forcing.h"
#include "frame/frame.h"
#include "test_util.h"

namespace surgecast {
namespace {
using test::bits;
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

// ----- the earth's rotation under the storm -----

TEST(Coriolis, FromTheLatitude) {
  // |f|/2 = Omega |sin(lat)|, Omega = 7.2921159e-5 rad/s, in double, then
  // float; its square is that float squared in float.
  //   14.6 N: sin(14.6 deg) = 0.2520693582, x Omega = 1.83811898e-5
  //   the fixed frame's 4.169901e-5 = Omega sin(34.878418 deg)
  const struct {
    double latitude;
    double half_f;  // worked by hand as above
    bool clockwise;
  } cases[] = {
      {14.6, 1.83811898e-5, false},  {-14.6, 1.83811898e-5, true}, {34.878418, 4.169901e-5, false},
      {90.0, 7.2921159e-5, false},   {0.0, 0.0, false},             {5e-7, 0.0, false},  // within 1e-6 deg: f = 0
      {-5e-7, 0.0, false},           {-2e-6, 7.2921159e-5 * 3.4906585e-8, true},     // 2e-6 deg in rad
  };
  for (const auto& c : cases) {
    const Coriolis k = coriolis_at(c.latitude);
    EXPECT_NEAR(static_cast<double>(k.half_f), c.half_f, 1e-7 * c.half_f) << c.latitude;
    EXPECT_EQ(k.half_f_squared, k.half_f * k.half_f) << c.latitude;
    EXPECT_EQ(k.clockwise, c.clockwise) << c.latitude;
    EXPECT_EQ(k.latitude, c.latitude);
  }
  // The fixed frame's pair is of the same kind: its square is the float
  // square of its half, and the square root gives the half back exactly (so
  // the gradient wind is 0 where the pressure term is).
  const Coriolis fixed;
  EXPECT_EQ(fixed.half_f, 4.169901e-5f);
  EXPECT_EQ(fixed.half_f_squared, 1.7388075e-9f);
  EXPECT_EQ(fixed.half_f * fixed.half_f, fixed.half_f_squared);
  EXPECT_EQ(std::sqrt(fixed.half_f_squared), fixed.half_f);
  EXPECT_FALSE(fixed.clockwise);
  EXPECT_TRUE(std::isnan(fixed.latitude));
  EXPECT_EQ(Model{}.coriolis.half_f, 4.169901e-5f);
}

// A stationary storm of 100 hPa (pc = 913), r0 = 45 km, centred on cell
// (13, 13) of a 27 x 41 grid of 1000 x 750 m cells: xc = 10 x 1000, yc = 10 x
// 750. Cell (13, 43) lies due east: rx = 0, ry = 40 x 750 - 7500 = 22500 m =
// r0 / 2.
Model east_storm(const Coriolis& c) {
  Model m = small_model(27, 41, 10.0f, 1.0f, 1000.0f, 750.0f);
  m.coriolis = c;
  Track& t = m.track;
  t.NTRACK = 2;
  t.TRACK_DT = 60;
  for (size_t k = 1; k <= 2; ++k) {
    t.track_i[k] = 10000;
    t.track_j[k] = 7500;
    t.track_pc[k] = 913;
    t.track_rmax[k] = 45000;
  }
  return m;
}

TEST(Coriolis, GradientWindUsesFOfTheLatitude) {
  // At r = r0/2: s = 1, so C1 = 2/3 + A = cp, and cp is capped at 1.2 (dp =
  // 100 hPa: 2/3 (1 + 10^(2.31 - 1.96)) = 2.16). The storm does not move,
  // so the wind speed is C1 Vg = 1.2 Vg.
  //   drive = 100 x 100 / 1.21 = 8264.4628 m^2/s^2
  //   drive r0 exp(-r0/r) / r^3 = 8264.4628 x 45000 x exp(-2) / 22500^3
  //                             = 8264.4628 x 0.13533528 x 3.9506173e-9 = 4.4186604e-6 1/s^2
  //   Vg = r (sqrt((f/2)^2 + 4.4186604e-6) - f/2)
  //   14.6 N, f/2 = 1.8381190e-5: sqrt(3.3786815e-10 + 4.4186604e-6) = 2.1021414e-3,
  //     Vg = 22500 x 2.0837602e-3 = 46.884604, speed 56.261524
  //   fixed, f/2 = 4.169901e-5:   sqrt(1.7388075e-9 + 4.4186604e-6) = 2.1024745e-3,
  //     Vg = 22500 x 2.0607755e-3 = 46.367450, speed 55.640939
  //   equator, f = 0: Vg = 22500 x sqrt(4.4186604e-6) = 47.296372, speed 56.755647
  test::FtzGuard ftz;
  const struct {
    const char* where;
    Coriolis c;
    float speed;
  } cases[] = {
      {"14.6 N", coriolis_at(14.6), 56.261524f},
      {"14.6 S", coriolis_at(-14.6), 56.261524f},
      {"fixed", Coriolis{}, 55.640939f},
      {"equator", coriolis_at(0.0), 56.755647f},
  };
  for (const auto& c : cases) {
    Model m = east_storm(c.c);
    const CellWeather w = weather(m, 13, 43);
    EXPECT_NEAR(std::hypot(w.u, w.v), c.speed, 1e-5f * c.speed) << c.where;
    // TYPHOON keeps the stress of that wind.
    TYPHOON(m, 0.0f);
    EXPECT_EQ(m.wind_stress_x(13, 43), wind_stress(w.u, w.v).x) << c.where;
    EXPECT_EQ(m.wind_stress_y(13, 43), wind_stress(w.u, w.v).y) << c.where;
  }
}

TEST(Coriolis, SouthernStormTurnsClockwise) {
  // East of the centre theta = pi/2. North: phi = pi/2 - pi/6 = pi/3,
  // wind_x = -1.2 Vg sin(pi/3) = -0.8660 x 56.2615 = -48.724 (toward -i,
  // north), wind_y = 1.2 Vg cos(pi/3) = 28.131 (east, the outward tilt).
  // South: phi = pi/2 + pi/6 = 2 pi/3, wind_x = +1.2 Vg sin(2 pi/3) = +48.724
  // (toward +i, south: toward the pole), wind_y = -1.2 Vg cos(2 pi/3) =
  // +28.131 (the same outward tilt, mirrored).
  test::FtzGuard ftz;
  const CellWeather north = weather(east_storm(coriolis_at(14.6)), 13, 43);
  const CellWeather south = weather(east_storm(coriolis_at(-14.6)), 13, 43);
  EXPECT_NEAR(north.u, -48.7239f, 1e-3f);
  EXPECT_NEAR(north.v, 28.1308f, 1e-3f);
  EXPECT_NEAR(south.u, 48.7239f, 1e-3f);
  EXPECT_NEAR(south.v, 28.1308f, 1e-3f);
  // Everywhere away from the centre the wind turns about it: the vertical
  // component of r x w (x south, y east, z up form a right-handed frame)
  // is positive counter-clockwise and negative clockwise. Its share of
  // |r| |w| is cos 30 degrees = 0.866, the turning angle's tilt, wherever the
  // storm's own motion is small against the gradient wind.
  int turning[2] = {0, 0};
  for (bool southern : {false, true}) {
    Model m = east_storm(coriolis_at(southern ? -14.6 : 14.6));
    for (int j = 1; j <= m.p.JM + 4; ++j)
      for (int i = 1; i <= m.p.IM + 4; ++i) {
        if (i == 13 && j == 13) continue;
        const float rx = static_cast<float>(i - 13) * 1000.0f, ry = static_cast<float>(j - 13) * 750.0f;
        const CellWeather w = weather(m, i, j);
        // Near the centre the pressure term is below the rounding of (f/2)^2 and Vg is 0.
        if (std::hypot(w.u, w.v) < 1.0f) continue;
        ++turning[southern];
        const float turn = (rx * w.v - ry * w.u) / (std::hypot(rx, ry) * std::hypot(w.u, w.v));
        EXPECT_NEAR(turn, southern ? -0.8660254f : 0.8660254f, 1e-5f) << i << " " << j;
      }
  }
  EXPECT_GT(turning[0], 31 * 45 / 2);
  EXPECT_EQ(turning[0], turning[1]);
}

TEST(Coriolis, SouthernFieldIsTheMirrorImageOfTheNorthern) {
  // The reflection across the grid's centre row maps row i to i' = IM + 5 -
  // i (rows 1..IM+4 onto each other), x = (i - 3) DX to L - x with L = (IM -
  // 1) DX, and a track point xc to L - xc. For a storm at the same |latitude|
  // north and south, with the southern track the mirror of the northern one:
  //   at a cell, rx' = -rx, ry' = ry, so r, the pressure, Vg, C1 and E are
  //   the same; theta' = atan2(ry, -rx) = pi - theta; the southern wind is
  //   the northern one reflected, (u, v) -> (-u, v):
  //   south(i, j).u = -north(i', j).u, south(i, j).v = north(i', j).v,
  //   south(i, j).pressure = north(i', j).pressure (bit for bit: r is);
  //   face gradients: along i the face below cell i mirrors the face below
  //   cell i' + 1 with the difference reversed, along j the same face:
  //   south.grad_x(i, j) = -north.grad_x(IM + 6 - i, j) (exactly: a - b =
  //   -(b - a); a zero difference is +0 both ways),
  //   south.grad_y(i, j) = north.grad_y(i', j) (bit for bit).
  // The wind agrees to rounding (atan2 of -rx against pi - atan2 of rx), a
  // few millionths of the strongest wind. The track moves (along i and j),
  // deepens and widens; t = 60 is a record time, so every position is a
  // whole number of metres and L - xc is exact.
  test::FtzGuard ftz;
  const int IM = 23, JM = 31;
  const float DX = 900.0f, DY = 1300.0f, L = static_cast<float>(IM - 1) * DX;
  const float xs[] = {0, 2000, 6000, 13000}, ys[] = {0, -4000, 9000, 16000}, pcs[] = {0, 960, 950, 940},
              r0s[] = {0, 30000, 25000, 28000};
  for (const float lat : {14.6f, 35.0f, 1.0f}) {
    Model north = small_model(IM, JM, 10.0f, 1.0f, DX, DY), south = north;
    north.coriolis = coriolis_at(static_cast<double>(lat));
    south.coriolis = coriolis_at(-static_cast<double>(lat));
    ASSERT_TRUE(south.coriolis.clockwise);
    for (Model* m : {&north, &south}) {
      m->track.NTRACK = 3;
      m->track.TRACK_DT = 60;
      for (size_t k = 1; k <= 3; ++k) {
        m->track.track_i[k] = m == &north ? xs[k] : L - xs[k];
        m->track.track_j[k] = ys[k];
        m->track.track_pc[k] = pcs[k];
        m->track.track_rmax[k] = r0s[k];
      }
      TYPHOON(*m, 60.0f);
    }
    float strongest = 0;
    for (int j = 1; j <= JM + 4; ++j)
      for (int i = 1; i <= IM + 4; ++i) {
        const CellWeather n = weather(north, i, j, 60.0f);
        strongest = std::max(strongest, std::hypot(n.u, n.v));
      }
    ASSERT_GT(strongest, 20.0f);
    for (int j = 1; j <= JM + 4; ++j)
      for (int i = 1; i <= IM + 4; ++i) {
        const int im = IM + 5 - i;
        const CellWeather s = weather(south, i, j, 60.0f), n = weather(north, im, j, 60.0f);
        EXPECT_EQ(bits(s.pressure), bits(n.pressure)) << lat << ": " << i << " " << j;
        EXPECT_EQ(bits(south.air_pressure(i, j)), bits(north.air_pressure(im, j)));
        EXPECT_NEAR(s.u, -n.u, 4e-6f * strongest) << lat << ": " << i << " " << j;
        EXPECT_NEAR(s.v, n.v, 4e-6f * strongest) << lat << ": " << i << " " << j;
        // (Gradients are written for i, j >= 2: row i' = 1 of the mirror has none.)
        if (i >= 2 && j >= 2) {
          EXPECT_EQ(south.pressure_grad_x(i, j), -north.pressure_grad_x(IM + 6 - i, j)) << i << " " << j;
        }
        if (i >= 2 && i <= IM + 3 && j >= 2) {
          EXPECT_EQ(bits(south.pressure_grad_y(i, j)), bits(north.pressure_grad_y(im, j))) << i << " " << j;
        }
      }
  }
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
