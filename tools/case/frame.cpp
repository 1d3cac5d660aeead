#include "frame.h"

#include <ogr_spatialref.h>

#include <cmath>
#include <cstdio>

#include "io/error.h"
#include "state/model.h"

namespace surgecast::casebuild {

GridFrame make_frame(double lat, double lon, bool corner, double dx, double dy, int im, int jm, double azimuth,
                     const std::string& crs, const std::string& what, bool large_grid) {
  if (!(azimuth >= 0.0 && azimuth < 360.0))
    throw Error(what, "the azimuth of the open edge must lie in 0..360 degrees (clockwise from north, below 360)");
  if (!(std::fabs(lat) <= 84.0 && std::fabs(lon) <= 180.0))
    throw Error(what, "latitude must lie in -84..84 and longitude in -180..180 degrees");
  if (!(dx > 0 && dy > 0 && std::isfinite(dx) && std::isfinite(dy))) throw Error(what, "the cell size must be above 0 m");
  const int most = max_cells(large_grid);
  if (im < 1 || jm < 1 || im > most || jm > most)
    throw Error(what, "IM and JM must each lie in 1.." + std::to_string(most));
  GridFrame g;
  g.IM = im;
  g.JM = jm;
  g.frame.crs = crs.empty() ? utm_zone_crs(lat, lon) : crs;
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
  g.frame.azimuth = azimuth;
  g.frame.placed = true;
  // The given point is the grid's centre or the outer corner of cell (3, 3):
  // cell (3, 3)'s centre lies that far back along the turned axes.
  const results::PlanePoint from = corner ? g.at(-0.5, -0.5) : g.at(0.5 * (im - 1), 0.5 * (jm - 1));
  g.frame.north0 = n - from.north;
  g.frame.east0 = e - from.east;
  return g;
}

std::string placement_text(const GridFrame& g, const std::string& start) {
  char buf[320];
  std::snprintf(buf, sizeof buf, "crs = %s\nnorthing = %.17g\neasting = %.17g\nazimuth = %.17g\nstart = %s\n",
                g.frame.crs.c_str(), g.frame.north0, g.frame.east0, g.frame.azimuth, start.c_str());
  return "# where the grid lies: the centre of map line 1, column 1, and the direction the open edge faces\n"
         "# (degrees clockwise from north); when the storm's track starts (UTC)\n" +
         std::string(buf);
}

}  // namespace surgecast::casebuild
