#pragma once
// Every result field of a run, declared once: its name in the tidy table,
// the rasters and the NetCDF file, its column in the fixed tables, its unit,
// where it is defined and what "not set" looks like. It builds on the core's
// flood-statistics constants (state/model.h) and the layouts of the fixed
// tables (io/table_reader.h), which the table writers, the map tool and the
// ensemble summaries use.
#include <array>
#include <cstddef>
#include <limits>
#include <string>

#include "io/table_reader.h"
#include "state/model.h"

namespace surgecast::fields {

// The flood statistics' constants of the core (state/model.h): an arrival
// time starts at kNotSet; any value above kNotSetAbove counts as not yet set.
inline constexpr float kNotSet = kNever;
inline constexpr float kNotSetAbove = kNotArrived;

// The flood depths whose first arrival is timed, in metres, in the order of
// the columns t00 .. t05.
inline constexpr std::size_t kArrivalCount = surgecast::kArrivalDepths.size();
inline constexpr std::array<float, kArrivalCount> kArrivalDepths = surgecast::kArrivalDepths;

// Cells a field describes: the land cells (cell code > 0, the rows of the
// tables), or every interior cell.
enum class Where { kLand, kAllCells };

struct Field {
  const char* name;          // tidy-table, raster and NetCDF name
  const char* table_column;  // column of the fixed tables, or "" if none
  const char* unit;          // UDUNITS spelling
  const char* unit_suffix;   // appended to tidy-table headers: name_suffix
  const char* long_name;
  Where where;
  float arrival_depth;  // m, for arrival fields; 0 otherwise
};

// The columns of the fixed tables are named by their layouts (io/table_reader.h).
inline constexpr Field kArrival[kArrivalCount] = {
    {"arrival_0.2m", io::kTimeFields[2].name, "min", "min", "first model time with flood depth above 0.2 m", Where::kLand,
     kArrivalDepths[0]},
    {"arrival_0.5m", io::kTimeFields[3].name, "min", "min", "first model time with flood depth above 0.5 m", Where::kLand,
     kArrivalDepths[1]},
    {"arrival_0.7m", io::kTimeFields[4].name, "min", "min", "first model time with flood depth above 0.7 m", Where::kLand,
     kArrivalDepths[2]},
    {"arrival_1m", io::kTimeFields[5].name, "min", "min", "first model time with flood depth above 1 m", Where::kLand,
     kArrivalDepths[3]},
    {"arrival_2m", io::kTimeFields[6].name, "min", "min", "first model time with flood depth above 2 m", Where::kLand,
     kArrivalDepths[4]},
    {"arrival_3m", io::kTimeFields[7].name, "min", "min", "first model time with flood depth above 3 m", Where::kLand,
     kArrivalDepths[5]},
};
inline constexpr Field kMaxDepth = {"max_depth", io::kDmaxFields[2].name, "m", "m", "largest flood depth", Where::kLand, 0.0f};
inline constexpr Field kMaxMomentumFlux = {"max_momentum_flux", io::kXmaxFields[2].name, "m3 s-2", "m3_s2",
                                    "largest momentum flux (M^2 + N^2) / D at the cell centre", Where::kLand, 0.0f};
// Hazard measures beside the tables (see the README for their formulas).
inline constexpr Field kMaxSpeed = {"max_speed", "", "m s-1", "m_s", "largest depth-averaged speed on wet land",
                             Where::kLand, 0.0f};
inline constexpr Field kMaxDepthSpeed = {"max_depth_x_speed", "", "m2 s-1", "m2_s",
                                  "largest product of flood depth and speed", Where::kLand, 0.0f};
inline constexpr Field kTimeFlooded = {"time_flooded_0.2m", "", "min", "min", "time with flood depth above 0.2 m",
                                Where::kLand, kArrivalDepths[0]};
// The water-level snapshots: the level on wet cells (depth above kWetDepth),
// and beside it the water depth, level minus bed, 0 on dry cells.
inline constexpr Field kWaterLevel = {"water_level", "", "m", "m",
                                      "water level above still water on wet cells (depth above 0.2 m)",
                                      Where::kAllCells, 0.0f};
inline constexpr Field kDepth = {"depth", "", "m", "m", "water depth, level minus bed elevation; 0 where dry",
                                 Where::kAllCells, 0.0f};
// The bed the depths are measured from: ground on land, sea bed at sea.
inline constexpr Field kBedElevation = {"bed_elevation", "", "m", "m",
                                        "bed elevation above still water (ground on land, sea bed at sea) at the end of "
                                        "the run",
                                        Where::kAllCells, 0.0f};
// Land cells (map code above 0): 1, other cells 0; tells a cell never
// flooded (nodata in the arrival rasters, 1 here) from one that is no land.
inline constexpr Field kLandMask = {"land_mask", "", "1", "", "land cell (map code above 0): 1, other cells 0",
                                    Where::kAllCells, 0.0f};

// The fields of the rasters and of the NetCDF file, one grid each, in this order.
inline constexpr std::array<const Field*, 11> kGridFields = {
    &kMaxDepth, &kMaxMomentumFlux, &kArrival[0], &kArrival[1], &kArrival[2], &kArrival[3],
    &kArrival[4], &kArrival[5], &kMaxSpeed, &kMaxDepthSpeed, &kTimeFlooded};

// The flood-depth classes, light to dark and colour-blind safe, of the depth
// maps of surgecast-map and of the QGIS style of max_depth.tif: class k holds
// the depths from the upper bound of class k - 1 (kDepthClassesFrom for the
// first) up to its own; the last has none. Shallower depths are not drawn.
struct DepthClass {
  float upper;        // m
  const char* bound;  // the upper bound as the style writes it
  const char* label;  // in metres, without the unit
  unsigned char red, green, blue;
};
inline constexpr const char* kDepthClassesFrom = "0.2";  // m
inline constexpr std::array<DepthClass, 6> kDepthClasses = {{
    {0.5f, "0.5", "0.2 - 0.5", 199, 233, 180},
    {1.0f, "1", "0.5 - 1", 127, 205, 187},
    {2.0f, "2", "1 - 2", 65, 182, 196},
    {3.0f, "3", "2 - 3", 29, 145, 192},
    {5.0f, "5", "3 - 5", 34, 94, 168},
    {std::numeric_limits<float>::infinity(), "inf", "above 5", 12, 44, 132},
}};

// Value of the rasters and NetCDF fields outside the cells a field
// describes, on walls, and in the arrival fields where the depth was never
// exceeded (the tables hold kNotSet there).
inline constexpr float kNoData = -9999.0f;

// "arrival_0.2m" -> "arrival_0p2m": a name without dots, for file names and
// NetCDF variables.
inline std::string plain_name(const Field& f) {
  std::string s = f.name;
  for (char& c : s)
    if (c == '.') c = 'p';
  return s;
}

}  // namespace surgecast::fields
