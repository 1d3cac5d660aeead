// The frame of a grid: where its cell centres lie in the CRS, for a grid
// facing south and for grids turned to other azimuths.
#include "frame/frame.h"

#include <gtest/gtest.h>

#include <cmath>


namespace surgecast {
namespace {

Params grid(int im, int jm, float dx, float dy) {
  Params p;
  p.IM = im;
  p.JM = jm;
  p.DX = dx;
  p.DY = dy;
  return p;
}

// A 4 x 3 grid of DX = 100 by DY = 60 m cells, cell (3, 3) at northing 1000,
// easting 2000. The last cell, (IM + 2, JM + 2) = (6, 5), lies 3 x 100 = 300 m
// grid-south and 2 x 60 = 120 m grid-east of it.
Frame turned(double azimuth) {
  const Params p = grid(4, 3, 100.0f, 60.0f);
  return placed_frame("EPSG:32654", {1000, 2000}, azimuth, p);
}

TEST(Frame, TurnedCellCentresWorkedByHand) {
  // Grid-south faces the azimuth a, (north, east) = (cos a, sin a); grid-east
  // lies 90 degrees counter-clockwise of it, (sin a, -cos a).
  //   a = 180: south (-1, 0), east (0, 1): (1000 - 300, 2000 + 120).
  //   a = 90 (open edge east): grid-south is east (0, 1), grid-east north
  //     (1, 0): (1000 + 120, 2000 + 300).
  //   a = 270 (open edge west): grid-south west (0, -1), grid-east south
  //     (-1, 0): (1000 - 120, 2000 - 300).
  //   a = 135 (south-east): grid-south (-r, r), grid-east (r, r), r = sqrt(1/2)
  //     = 0.70710678: north 1000 - 300 r + 120 r = 1000 - 180 r = 872.72078,
  //     east 2000 + 300 r + 120 r = 2000 + 420 r = 2296.98485.
  //   a = 0 (open edge north): grid-south north (1, 0), grid-east west
  //     (0, -1): (1000 + 300, 2000 - 120).
  const struct {
    double azimuth, north, east;
  } cases[] = {{180, 700, 2120}, {90, 1120, 2300}, {270, 880, 1700}, {135, 872.72078, 2296.98485}, {0, 1300, 1880}};
  for (const auto& tc : cases) {
    const Frame f = turned(tc.azimuth);
    const PlanePoint first = f.centre(3, 3), last = f.centre(6, 5);
    EXPECT_EQ(first.north, 1000.0) << tc.azimuth;
    EXPECT_EQ(first.east, 2000.0) << tc.azimuth;
    EXPECT_NEAR(last.north, tc.north, 1e-5) << tc.azimuth;
    EXPECT_NEAR(last.east, tc.east, 1e-5) << tc.azimuth;
  }
}

TEST(Frame, GridAndPlaneRoundTripAndCellsAreFoundAgain) {
  const Params p = grid(4, 3, 100.0f, 60.0f);
  for (double a : {0.0, 17.5, 90.0, 135.0, 180.0, 222.2, 270.0, 359.9}) {
    const Frame f = turned(a);
    for (const GridPoint g : {GridPoint{0, 0}, GridPoint{300, 120}, GridPoint{-37.5, 81.25}, GridPoint{1e5, -2e4}}) {
      const GridPoint back = f.to_grid(f.to_plane(g));
      EXPECT_NEAR(back.south, g.south, 1e-9) << a;
      EXPECT_NEAR(back.east, g.east, 1e-9) << a;
    }
    // Distances are kept: the grid is turned, not stretched.
    const PlanePoint c0 = f.centre(3, 3), c1 = f.centre(6, 5);
    EXPECT_NEAR(std::hypot(c1.north - c0.north, c1.east - c0.east), std::hypot(300.0, 120.0), 1e-9) << a;
    for (int i = 3; i <= 6; ++i)
      for (int j = 3; j <= 5; ++j) {
        int ci = 0, cj = 0;
        ASSERT_TRUE(f.cell_at(p, f.centre(i, j), ci, cj)) << a;
        EXPECT_EQ(ci, i) << a;
        EXPECT_EQ(cj, j) << a;
      }
    // Half a cell beyond the open edge is outside.
    int ci = 0, cj = 0;
    EXPECT_FALSE(f.cell_at(p, f.to_plane({350.5, 0}), ci, cj)) << a;
  }
}

TEST(Frame, GeotransformPutsEachPixelCentreOnItsCellCentre) {
  // x = gt0 + column gt1 + row gt2 (easting), y = gt3 + column gt4 + row gt5
  // (northing); the centre of cell (i, j) is at column j - 3 + 0.5, row
  // i - 3 + 0.5. For a = 90: the outer corner of cell (3, 3) is half a cell
  // grid-north (west) and grid-west (south) of its centre, (1000 - 30,
  // 2000 - 50); a column moves 60 m north, a row 100 m east:
  // gt = (1950, 0, 100, 970, 60, 0).
  double gt[6];
  turned(90).geotransform(gt);
  const double expected[6] = {1950, 0, 100, 970, 60, 0};
  for (int n = 0; n < 6; ++n) EXPECT_EQ(gt[n], expected[n]) << n;
  for (double a : {90.0, 135.0, 180.0, 301.0}) {
    const Frame f = turned(a);
    f.geotransform(gt);
    for (int i = 3; i <= 6; ++i)
      for (int j = 3; j <= 5; ++j) {
        const double col = j - 3 + 0.5, row = i - 3 + 0.5;
        const PlanePoint c = f.centre(i, j);
        EXPECT_NEAR(gt[0] + col * gt[1] + row * gt[2], c.east, 1e-9) << a;
        EXPECT_NEAR(gt[3] + col * gt[4] + row * gt[5], c.north, 1e-9) << a;
      }
  }
}

TEST(Frame, FacingSouthIsTheNorthUpGridBitForBit) {
  // Azimuth 180 (the default) gives exactly the north-up sums: centres
  // north0 - (i - 3) step_i and east0 + (j - 3) step_j, the geotransform
  // (east0 - step_j / 2, step_j, 0, north0 + step_i / 2, 0, -step_i), grid
  // positions north0 - north and east - east0; so results of a grid facing
  // south are what they were, byte for byte.
  Frame f;
  f.north0 = -25999.082;
  f.east0 = -8932.932;
  f.step_i = 29950.0 / 11;
  f.step_j = 14950.0 / 7;
  EXPECT_EQ(f.azimuth, 180.0);
  EXPECT_TRUE(f.north_up());
  for (int i = 3; i <= 14; ++i)
    for (int j = 3; j <= 10; ++j) {
      const PlanePoint c = f.centre(i, j);
      EXPECT_EQ(c.north, f.north0 - (i - 3) * f.step_i);
      EXPECT_EQ(c.east, f.east0 + (j - 3) * f.step_j);
      const GridPoint g = f.to_grid({c.north + 0.1, c.east - 0.3});
      EXPECT_EQ(g.south, f.north0 - (c.north + 0.1));
      EXPECT_EQ(g.east, (c.east - 0.3) - f.east0);
    }
  double gt[6];
  f.geotransform(gt);
  const double old[6] = {f.east0 - f.step_j / 2, f.step_j, 0.0, f.north0 + f.step_i / 2, 0.0, -f.step_i};
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(gt[n], old[n]) << n;
    EXPECT_FALSE(std::signbit(gt[n]) != std::signbit(old[n])) << n;
  }
}

}  // namespace
}  // namespace surgecast
