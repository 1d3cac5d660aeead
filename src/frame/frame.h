#pragma once
// Room src/frame (floor 2): the frame of a grid, where it lies on the earth.
//
// The fixed frame, the one home of its constants: where a grid lies when no
// placement file says otherwise. It is the plane-rectangular zone IX of Japan
// on JGD2011 (EPSG:6677), x northing and y easting, the north-west cell centre
// at (kFixedNorth, kFixedEast) and the grid spanning kFixedExtentI metres
// southward by kFixedExtentJ eastward whatever its cell count. The tables' x
// and y are in this frame (COORD); the results module places its rasters in
// it; the map tool reads the tables' cells back by it.
//
// Frame: the one description of where a grid lies that the run, the check,
// the results module and the tools share. Its plain geometry is here; the
// projection between latitude and longitude and the frame's CRS is the
// results module's (results/placement.h), the only part that needs PROJ.
#include <cmath>
#include <string>

#include "state/model.h"

namespace surgecast {

constexpr const char* kFixedCrs = "EPSG:6677";
constexpr double kFixedNorth = -25999.082, kFixedEast = -8932.932;  // m
constexpr double kFixedExtentI = 29950.0, kFixedExtentJ = 14950.0;   // m

// Map coordinates of the interior cells in the fixed frame, for the result
// tables: coord_x (northing) falls from kFixedNorth along i, coord_y
// (easting) rises from kFixedEast along j.
void COORD(Model& m);

// A point of a frame's CRS (metres).
struct PlanePoint {
  double north = 0, east = 0;
};
// A point of the grid frame of the forcing: metres south (along i) and east
// (along j) of the centre of cell (3, 3).
struct GridPoint {
  double south = 0, east = 0;
};

// A projected CRS and the grid in it: the centre of cell (3, 3) at
// (north0, east0), rows (index i) grid-south, columns (index j) grid-east,
// step_i and step_j metres of the CRS between cell centres. Every position of
// a cell centre and every conversion between the grid frame and the CRS goes
// through the functions below, so that a turn of the grid would change only
// them.
struct Frame {
  std::string crs;         // anything PROJ accepts ("EPSG:32654", a WKT, a PROJ string)
  double north0 = 0;       // northing of the centre of cell (3, 3), m
  double east0 = 0;        // easting of the centre of cell (3, 3), m
  double step_i = 0;       // distance between cell centres along i (southward), m
  double step_j = 0;       // along j (eastward), m
  bool placed = false;     // from a placement file

  // The centre of cell (i, j).
  PlanePoint centre(int i, int j) const { return to_plane({(i - 3) * step_i, (j - 3) * step_j}); }
  // The centres' northing of row i and easting of column j (the grid is not turned).
  double north(int i) const { return centre(i, 3).north; }
  double east(int j) const { return centre(3, j).east; }
  PlanePoint to_plane(GridPoint g) const { return {north0 - g.south, east0 + g.east}; }
  GridPoint to_grid(PlanePoint p) const { return {north0 - p.north, p.east - east0}; }
  // The affine transform of a north-up raster of the grid, GDAL's order:
  // easting = t[0] + column * t[1] + row * t[2], northing = t[3] + column *
  // t[4] + row * t[5], from the north-west corner of cell (3, 3).
  void raster_transform(double t[6]) const {
    const PlanePoint corner = to_plane({-step_i / 2, -step_j / 2});
    t[0] = corner.east, t[1] = step_j, t[2] = 0.0;
    t[3] = corner.north, t[4] = 0.0, t[5] = -step_i;
  }
  // The interior cell whose centre is nearest a point; false when the point
  // lies outside the grid.
  bool cell_at(const Params& p, PlanePoint at, int& i, int& j) const {
    const GridPoint g = to_grid(at);
    const double ri = g.south / step_i, rj = g.east / step_j;
    if (!(ri > -0.5 && ri < p.IM - 0.5 && rj > -0.5 && rj < p.JM - 0.5)) return false;
    i = 3 + static_cast<int>(std::lround(ri));
    j = 3 + static_cast<int>(std::lround(rj));
    return true;
  }
};

// The fixed frame of a grid of IM x JM cells (cells 29950 / (IM - 1) by
// 14950 / (JM - 1) m, whatever DX and DY are). (The frame's geometry is all
// in this header: the results module uses it without the core.)
inline Frame fixed_frame(const Params& p) {
  Frame f;
  f.crs = kFixedCrs;
  f.north0 = kFixedNorth;
  f.east0 = kFixedEast;
  // A single row or column sits at the origin.
  f.step_i = p.IM > 1 ? kFixedExtentI / (p.IM - 1) : kFixedExtentI;
  f.step_j = p.JM > 1 ? kFixedExtentJ / (p.JM - 1) : kFixedExtentJ;
  return f;
}
// A grid placed with the centre of cell (3, 3) at `corner` of `crs`: cells
// DX by DY metres of the CRS.
inline Frame placed_frame(const std::string& crs, PlanePoint corner, const Params& p) {
  Frame f;
  f.crs = crs;
  f.north0 = corner.north;
  f.east0 = corner.east;
  f.step_i = static_cast<double>(p.DX);
  f.step_j = static_cast<double>(p.DY);
  f.placed = true;
  return f;
}

// When a grid of IM * DX by JM * DY metres differs from the fixed frame's
// span by more than a cell and no placement puts it elsewhere: the warning
// that the fixed frame stretches it; empty otherwise.
std::string fixed_frame_stretch_warning(const Params& p);

}  // namespace surgecast
