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
#include <algorithm>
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
// step_i and step_j metres of the CRS between cell centres. Grid-south is the
// direction the open edge faces, `azimuth` degrees clockwise from north (180:
// rows run south, columns east, north up); grid-east lies 90 degrees
// counter-clockwise of it, so that the grid is turned, never mirrored. Every
// position of a cell centre and every conversion between the grid frame and
// the CRS goes through the functions below.
struct Frame {
  std::string crs;         // anything PROJ accepts ("EPSG:32654", a WKT, a PROJ string)
  double north0 = 0;       // northing of the centre of cell (3, 3), m
  double east0 = 0;        // easting of the centre of cell (3, 3), m
  double step_i = 0;       // distance between cell centres along i (grid-south), m
  double step_j = 0;       // along j (grid-east), m
  double azimuth = 180;    // the direction grid-south (the open edge) faces, degrees clockwise from north
  bool placed = false;     // from a placement file

  // The north and east components of grid-south, (cos a, sin a), exact at
  // the multiples of 90 degrees: a north-up grid's positions are sums and
  // differences of the plain numbers (grid-east is (sin a, -cos a)).
  void axes(double& c, double& s) const {
    const double a = std::fmod(std::fmod(azimuth, 360.0) + 360.0, 360.0);
    if (a == 0.0) c = 1, s = 0;
    else if (a == 90.0) c = 0, s = 1;
    else if (a == 180.0) c = -1, s = 0;
    else if (a == 270.0) c = 0, s = -1;
    else {
      constexpr double kRadian = 3.14159265358979323846 / 180.0;
      c = std::cos(a * kRadian), s = std::sin(a * kRadian);
    }
  }
  bool north_up() const {
    double c, s;
    axes(c, s);
    return c == -1.0;
  }
  // The centre of cell (i, j).
  PlanePoint centre(int i, int j) const { return to_plane({(i - 3) * step_i, (j - 3) * step_j}); }
  PlanePoint to_plane(GridPoint g) const {
    double c, s;
    axes(c, s);
    return {north0 + g.south * c + g.east * s, east0 + g.south * s - g.east * c};
  }
  GridPoint to_grid(PlanePoint p) const {
    double c, s;
    axes(c, s);
    const double dn = p.north - north0, de = p.east - east0;
    return {dn * c + de * s, dn * s - de * c};
  }
  // A GDAL geotransform of the cells as a raster of JM columns and IM rows
  // (row 0 = i 3, column 0 = j 3): x = gt[0] + column * gt[1] + row * gt[2]
  // is the easting, y = gt[3] + column * gt[4] + row * gt[5] the northing of
  // a raster position; the outer corner of cell (3, 3) at (0, 0). Rotation
  // terms gt[2] and gt[4] are 0 for a north-up grid.
  void geotransform(double gt[6]) const {
    double c, s;
    axes(c, s);
    const PlanePoint corner = to_plane({-step_i / 2, -step_j / 2});
    gt[0] = corner.east;
    gt[1] = -c * step_j;
    gt[2] = s * step_i;
    gt[3] = corner.north;
    gt[4] = s * step_j;
    gt[5] = c * step_i;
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
// A grid placed with the centre of cell (3, 3) at `corner` of `crs`, its
// open edge facing `azimuth`: cells DX by DY metres of the CRS.
inline Frame placed_frame(const std::string& crs, PlanePoint corner, double azimuth, const Params& p) {
  Frame f;
  f.crs = crs;
  f.north0 = corner.north;
  f.east0 = corner.east;
  f.step_i = static_cast<double>(p.DX);
  f.step_j = static_cast<double>(p.DY);
  f.azimuth = azimuth;
  f.placed = true;
  return f;
}

// The UTM zone (on WGS 84) of a point: the default CRS of a placed grid.
inline std::string utm_zone_crs(double lat, double lon) {
  const int zone = std::min(60, static_cast<int>(std::floor((lon + 180.0) / 6.0)) + 1);
  return "EPSG:" + std::to_string((lat >= 0 ? 32600 : 32700) + zone);
}

// When a grid of IM * DX by JM * DY metres differs from the fixed frame's
// span by more than a cell and no placement puts it elsewhere: the warning
// that the fixed frame stretches it; empty otherwise.
std::string fixed_frame_stretch_warning(const Params& p);

}  // namespace surgecast
