#pragma once
// Room src/frame (floor 2): the fixed frame.
//
// The fixed frame, the one home of its constants: where a grid lies when no
// placement file says otherwise. It is the plane-rectangular zone IX of Japan
// on JGD2011 (EPSG:6677), x northing and y easting, the north-west cell centre
// at (kFixedNorth, kFixedEast) and the grid spanning kFixedExtentI metres
// southward by kFixedExtentJ eastward whatever its cell count. The tables' x
// and y are in this frame (COORD); the results module places its rasters in
// it; the map tool reads the tables' cells back by it.
#include "state/model.h"

namespace surgecast {

constexpr const char* kFixedCrs = "EPSG:6677";
constexpr double kFixedNorth = -25999.082, kFixedEast = -8932.932;  // m
constexpr double kFixedExtentI = 29950.0, kFixedExtentJ = 14950.0;   // m

// Map coordinates of the interior cells in the fixed frame, for the result
// tables: coord_x (northing) falls from kFixedNorth along i, coord_y
// (easting) rises from kFixedEast along j.
void COORD(Model& m);

}  // namespace surgecast
