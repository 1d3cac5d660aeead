#include "frame.h"

#include <ogr_spatialref.h>

#include <cmath>
#include <cstdio>

#include "io/error.h"
#include "state/model.h"

namespace surgecast::casebuild {

bool supported_azimuth(double azimuth) { return azimuth == 180.0; }

// The frame's own conversions (frame/frame.h), in cells.
void cell_point(const GridFrame& g, double di, double dj, double& north, double& east) {
  const PlanePoint p = g.frame.to_plane({di * g.frame.step_i, dj * g.frame.step_j});
  north = p.north;
  east = p.east;
}

void cell_offsets(const GridFrame& g, double north, double east, double& di, double& dj) {
  const GridPoint at = g.frame.to_grid({north, east});
  di = at.south / g.frame.step_i;
  dj = at.east / g.frame.step_j;
}

void geotransform(const GridFrame& g, double gt[6]) { g.frame.raster_transform(gt); }

GridFrame make_frame(double lat, double lon, bool corner, double dx, double dy, int im, int jm, double azimuth,
                     const std::string& crs, const std::string& what, bool large_grid) {
  if (!supported_azimuth(azimuth))
    throw Error(what, "the open edge must face south (azimuth 180); found azimuth " + std::to_string(azimuth) +
                          ": other directions are not laid out yet");
  if (!(std::fabs(lat) <= 84.0 && std::fabs(lon) <= 180.0))
    throw Error(what, "latitude must lie in -84..84 and longitude in -180..180 degrees");
  if (!(dx > 0 && dy > 0 && std::isfinite(dx) && std::isfinite(dy))) throw Error(what, "the cell size must be above 0 m");
  const int most = max_cells(large_grid);
  if (im < 1 || jm < 1 || im > most || jm > most)
    throw Error(what, "IM and JM must each lie in 1.." + std::to_string(most));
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
  results::Projection proj(g.frame.crs);
  // The placement's own rule: the run would refuse the file otherwise.
  if (const std::string why = proj.not_a_metre_plane(); !why.empty())
    throw Error(what, "the grid's CRS " + g.frame.crs + " " + why);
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
