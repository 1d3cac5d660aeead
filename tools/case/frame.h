#pragma once
// Where the case's grid lies: a projected CRS, the centre of cell (3, 3) (the
// north-west cell of a grid whose open edge faces south), the cell size and
// the direction the open edge faces. Every cell's geography comes from
// cell_point, so that a grid turned to another azimuth changes only there.
#include <string>

#include "results/placement.h"

namespace surgecast::casebuild {

struct GridFrame {
  results::Frame frame;   // crs, north0/east0 of cell (3, 3), step_i = DX, step_j = DY
  int IM = 0, JM = 0;
  double azimuth = 180;   // degrees clockwise from north that the open edge faces
};

// The open-edge azimuths the builder lays out.
bool supported_azimuth(double azimuth);

// Northing and easting of the point at fractional cell offsets (di along i,
// dj along j) from the centre of cell (3, 3): cell (i, j)'s centre is
// (i - 3, j - 3), its corners half a cell either side.
void cell_point(const GridFrame& g, double di, double dj, double& north, double& east);

// The inverse: the fractional cell offsets of a northing and easting.
void cell_offsets(const GridFrame& g, double north, double east, double& di, double& dj);

// A GDAL geotransform of the cells as a raster of JM columns and IM rows
// (row 0 = i 3, column 0 = j 3).
void geotransform(const GridFrame& g, double gt[6]);

// A frame from a centre (or north-west corner) in latitude and longitude.
// `crs` empty: the UTM zone of the centre. Refuses a geographic CRS or one
// whose unit is not the metre, and a grid beyond the run's limit (that of a
// run given --large-grid when `large_grid`). Throws Error naming `what`.
GridFrame make_frame(double lat, double lon, bool corner, double dx, double dy, int im, int jm, double azimuth,
                     const std::string& crs, const std::string& what, bool large_grid = false);

// The placement file the run reads with --place.
std::string placement_text(const GridFrame& g);

}  // namespace surgecast::casebuild
