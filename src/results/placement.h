#pragma once
// Where the grid lies on the earth: a projected coordinate system, the
// position of the centre of cell (3, 3) (map line 1, column 1) in it and the
// direction the open edge faces. Rows (index i) run grid-south, toward the
// open edge, and columns (index j) grid-east.
//
// Without a placement file the frame is that of the tables' x and y, the
// fixed frame (frame/frame.h).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "frame/frame.h"
#include "state/model.h"

namespace surgecast::results {

// The frame type and its plain geometry are the frame room's.
using surgecast::Frame;
using surgecast::fixed_frame;
using surgecast::GridPoint;
using surgecast::PlanePoint;

// A placement file: lines KEY = VALUE (or KEY VALUE), "#" starts a comment.
//   latitude, longitude   of the centre of map line 1, column 1 (degrees,
//                          WGS 84); crs optional (default: the UTM zone there)
//   crs, northing, easting of that cell centre in that CRS
//   azimuth               optional: the direction the open edge faces, degrees
//                          clockwise from north, 0 to below 360 (default 180:
//                          the open edge south, north up)
//   start                 optional: the calendar time (UTC) of model time 0,
//                          YYYY-MM-DDTHH:MM[:SS], into *start when given
//                          (without a zone letter)
// The cells are DX by DY metres of the CRS (set_steps). Throws Error naming
// the file.
Frame read_placement(const std::filesystem::path& file, const std::string& display, std::string* start = nullptr);
// The same from the file's text.
Frame parse_placement(const std::string& text, const std::string& display, std::string* start = nullptr);
// A few lines of keys; anything far larger is not a placement file.
inline constexpr std::uintmax_t kMaxPlacementFileBytes = std::uintmax_t{1} << 20;
// The cell spacing of a placed frame, once card.dat is read.
void set_steps(Frame& f, const Params& p);

// Latitude and longitude (degrees, WGS 84 / the CRS's own datum) to and from
// northing and easting of a CRS, through PROJ.
class Projection {
 public:
  explicit Projection(const std::string& crs);
  ~Projection();
  Projection(const Projection&) = delete;
  Projection& operator=(const Projection&) = delete;
  void to_plane(double lat, double lon, double& north, double& east) const;
  void to_geographic(double north, double east, double& lat, double& lon) const;
  // Why the CRS cannot hold a grid of cells in metres (a geographic or
  // geocentric one, or axes in another unit than the metre); empty when it can.
  std::string not_a_metre_plane() const;
  // The CRS as WKT2 and its name.
  std::string wkt() const;
  std::string name() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The grid-frame position (southward and eastward of cell (3, 3), metres) of
// a latitude and longitude in a placed frame.
void track_position(const Projection& proj, const Frame& f, float lat, float lon, float& south, float& east);

// The latitude (degrees north) of the grid's centre, the middle of the
// interior cells, in a placed frame with its steps set.
double centre_latitude(const Projection& proj, const Frame& f, const Params& p);

// Map coordinates of the placed frame into coord_x (northing) and coord_y
// (easting) of the interior cells, in place of the fixed ones.
void place_coordinates(Model& m, const Frame& f);

// The interior cell whose centre is nearest a northing and easting; false
// when the point lies outside the grid.
inline bool cell_at(const Frame& f, const Params& p, double north, double east, int& i, int& j) {
  return f.cell_at(p, {north, east}, i, j);
}

}  // namespace surgecast::results
