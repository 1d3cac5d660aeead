#include "frame.h"

#include <ogr_spatialref.h>

#include <cmath>
#include <cstdio>

#include "io/error.h"

namespace surgecast::casebuild {

bool supported_azimuth(double azimuth) { return azimuth == 180.0; }

void cell_point(const GridFrame& g, double di, double dj, double& north, double& east) {
  // Open edge south: i runs south, j east.
  north = g.frame.north0 - di * g.frame.step_i;
  east = g.frame.east0 + dj * g.frame.step_j;
}

void cell_offsets(const GridFrame& g, double north, double east, double& di, double& dj) {
  di = (g.frame.north0 - north) / g.frame.step_i;
  dj = (east - g.frame.east0) / g.frame.step_j;
}

void geotransform(const GridFrame& g, double gt[6]) {
  double n0, e0, n1, e1, n2, e2;
  cell_point(g, -0.5, -0.5, n0, e0);  // the outer corner of cell (3, 3)
  cell_point(g, -0.5, 0.5, n1, e1);   // one column on
  cell_point(g, 0.5, -0.5, n2, e2);   // one row on
  gt[0] = e0;
  gt[1] = e1 - e0;
  gt[2] = e2 - e0;
  gt[3] = n0;
  gt[4] = n1 - n0;
  gt[5] = n2 - n0;
}

GridFrame make_frame(double lat, double lon, bool corner, double dx, double dy, int im, int jm, double azimuth,
                     const std::string& crs, const std::string& what) {
  if (!supported_azimuth(azimuth))
    throw Error(what, "the open edge must face south (azimuth 180); found azimuth " + std::to_string(azimuth) +
                          ": other directions are not laid out yet");
  if (!(std::fabs(lat) <= 84.0 && std::fabs(lon) <= 180.0))
    throw Error(what, "latitude must lie in -84..84 and longitude in -180..180 degrees");
  if (!(dx > 0 && dy > 0 && std::isfinite(dx) && std::isfinite(dy))) throw Error(what, "the cell size must be above 0 m");
  if (im < 1 || jm < 1 || im > 896 || jm > 896) throw Error(what, "IM and JM must each lie in 1..896");
  GridFrame g;
  g.IM = im;
  g.JM = jm;
  g.azimuth = azimuth;
  if (crs.empty()) {
    const int zone = std::min(60, static_cast<int>(std::floor((lon + 180.0) / 6.0)) + 1);
    g.frame.crs = "EPSG:" + std::to_string((lat >= 0 ? 32600 : 32700) + zone);
  } else {
    g.frame.crs = crs;
  }
  OGRSpatialReference srs;
  if (srs.SetFromUserInput(g.frame.crs.c_str()) != OGRERR_NONE)
    throw Error(what, "unknown coordinate reference system " + quote_token(g.frame.crs));
  if (!srs.IsProjected())
    throw Error(what, "the grid's CRS " + g.frame.crs + " is not projected: cells are metres of a projected CRS");
  if (std::fabs(srs.GetLinearUnits() - 1.0) > 1e-12)
    throw Error(what, "the grid's CRS " + g.frame.crs + " is not in metres");
  results::Projection proj(g.frame.crs);
  double n = 0, e = 0;
  proj.to_plane(lat, lon, n, e);
  g.frame.step_i = dx;
  g.frame.step_j = dy;
  g.frame.placed = true;
  // The given point is the grid's centre or its outer north-west corner.
  g.frame.north0 = corner ? n - 0.5 * dx : n + 0.5 * (im - 1) * dx;
  g.frame.east0 = corner ? e + 0.5 * dy : e - 0.5 * (jm - 1) * dy;
  return g;
}

std::string placement_text(const GridFrame& g) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "crs = %s\nnorthing = %.17g\neasting = %.17g\n", g.frame.crs.c_str(),
                g.frame.north0, g.frame.east0);
  return "# where the grid lies: the centre of the north-west cell, the open edge facing south\n" + std::string(buf);
}

}  // namespace surgecast::casebuild
