#pragma once
// Where the case's grid lies: the one frame of every tool (frame/frame.h),
// made from a centre or outer corner in latitude and longitude, and its size.
// Every cell's geography comes from the frame's functions.
#include <string>

#include "results/placement.h"

namespace surgecast::casebuild {

struct GridFrame {
  results::Frame frame;  // crs, cell (3, 3), step_i = DX, step_j = DY, the azimuth of the open edge
  int IM = 0, JM = 0;
  // The point at fractional cell offsets (di along i, dj along j) from the
  // centre of cell (3, 3): cell (i, j)'s centre is (i - 3, j - 3), its
  // corners half a cell either side.
  results::PlanePoint at(double di, double dj) const { return frame.to_plane({di * frame.step_i, dj * frame.step_j}); }
};

// A frame from a centre (or the outer corner of map line 1, column 1: the
// north-west corner of a grid facing south) in latitude and longitude, the
// open edge facing `azimuth` degrees clockwise from north (0 to below 360).
// `crs` empty: the UTM zone of the point. Refuses a geographic CRS or one
// whose unit is not the metre, and a grid beyond the run's limit (that of a
// run given --large-grid when `large_grid`). Throws Error naming `what`.
GridFrame make_frame(double lat, double lon, bool corner, double dx, double dy, int im, int jm, double azimuth,
                     const std::string& crs, const std::string& what, bool large_grid = false);

// The placement file the run reads with --place: the frame and the storm's
// start time (UTC).
std::string placement_text(const GridFrame& g, const std::string& start);

}  // namespace surgecast::casebuild
