#pragma once
// The cells' elevations from rasters, and their land, sea and closed codes.
//
// Elevation: each raster (any format and CRS that GDAL reads; a raster
// without a CRS is taken as longitude/latitude on WGS 84) is warped onto the
// grid's cells with GDAL's area-weighted average (GRA_Average: every source
// pixel counts with the share of its area that falls inside the cell; pixels
// at nodata do not count), then raised by its vertical offset to the model's
// datum. A cell takes the first raster, in the order given, that has valid
// pixels under it. Cells that no raster covers are refused, or filled: with
// the value of the nearest covered cell (steps along rows and columns, breadth
// first from all covered cells at once) or with a fixed elevation.
//
// Codes: a cell is water when its elevation lies below the still level; water
// connected to the open edge (the row beyond the last one) through water cells
// sharing a side is sea (code 0); every other cell is land (code 1) at its own
// elevation, so ground below the still level behind a dune stays land and can
// flood. A cell that a polygon of a closed-cells file overlaps (by any area)
// is closed (code 2) and blocks the sea's connection. With a coastline file
// (polygons of land), a cell whose elevation lies within the tolerance of the
// still level is land when its centre lies in a land polygon and water
// otherwise.
#include <string>
#include <vector>

#include "frame.h"

namespace surgecast::casebuild {

struct ElevationSource {
  std::string path;
  double offset = 0;  // m added to the raster's values
};

struct FillRule {
  enum class Kind { kRefuse, kNearest, kValue } kind = Kind::kRefuse;
  double value = 0;
};

// Row-major cells: index r * JM + c, r = 0 map line 1 (i = 3; the northern row
// of a grid facing south), c = 0 map column 1 (j = 3).
struct Elevation {
  std::vector<double> z;
  std::vector<int> source;  // index of the raster that gave the cell, -1 filled
  std::vector<int> count;   // cells from each raster
  int filled = 0;
};

// `method`: GDAL's resampling, "average" (the area average above) or
// "bilinear", "cubic", "near" (the value at the cell centre, for rasters much
// coarser than the cells).
Elevation resample(const GridFrame& g, const std::vector<ElevationSource>& sources, const FillRule& fill,
                   const std::string& method = "average");

// The row of cells just beyond the open edge (beyond the last row), from the
// same rasters in the same priority: how many a raster covers and how many
// of those lie at or above the still level.
struct EdgeRow {
  int covered = 0, land = 0;
};
EdgeRow beyond_open_edge(const GridFrame& g, const std::vector<ElevationSource>& sources, const std::string& method,
                         double still);

struct Classes {
  std::vector<int> code;
  int sea = 0, land = 0, closed = 0, low_land = 0;  // low_land: land below the still level
  int coast_settled = 0;
};

Classes classify(const GridFrame& g, const std::vector<double>& z, double still,
                 const std::vector<std::string>& closed_files, const std::string& coast_file, double coast_tolerance);

// map.dat and depth.txt of the cells.
std::string map_text(const GridFrame& g, const Classes& c);
std::string depth_text(const GridFrame& g, const std::vector<double>& z);

}  // namespace surgecast::casebuild
