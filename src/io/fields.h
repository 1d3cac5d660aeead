#pragma once
// Every result field of a run, declared once: its name in the tidy tables,
// rasters and NetCDF files, its column in the fixed tables, its unit, where
// it is defined and what "not set" looks like. The result tables, the
// rasters, the NetCDF file, the map tool and the ensemble summaries read
// their names, depths and markers from here.
#include <array>
#include <cstddef>
#include <string>

namespace surgecast::fields {

// An arrival time starts at kNotSet; any value above kNotSetAbove counts as
// not yet set (so a run longer than that many minutes keeps overwriting it).
inline constexpr float kNotSet = 99999.0f;
inline constexpr float kNotSetAbove = 99990.0f;

// The flood depths whose first arrival is timed, in metres, in the order of
// the columns t00 .. t05.
inline constexpr std::size_t kArrivalCount = 6;
inline constexpr std::array<float, kArrivalCount> kArrivalDepths = {0.2f, 0.5f, 0.7f, 1.0f, 2.0f, 3.0f};
// As written in names and texts.
inline constexpr std::array<const char*, kArrivalCount> kArrivalDepthText = {"0.2", "0.5", "0.7", "1", "2", "3"};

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

inline constexpr Field kArrival[kArrivalCount] = {
    {"arrival_0.2m", "t00", "min", "min", "first model time with flood depth above 0.2 m", Where::kLand, 0.2f},
    {"arrival_0.5m", "t01", "min", "min", "first model time with flood depth above 0.5 m", Where::kLand, 0.5f},
    {"arrival_0.7m", "t02", "min", "min", "first model time with flood depth above 0.7 m", Where::kLand, 0.7f},
    {"arrival_1m", "t03", "min", "min", "first model time with flood depth above 1 m", Where::kLand, 1.0f},
    {"arrival_2m", "t04", "min", "min", "first model time with flood depth above 2 m", Where::kLand, 2.0f},
    {"arrival_3m", "t05", "min", "min", "first model time with flood depth above 3 m", Where::kLand, 3.0f},
};
inline constexpr Field kMaxDepth = {"max_depth", "dmax", "m", "m", "largest flood depth", Where::kLand, 0.0f};
inline constexpr Field kMaxMomentumFlux = {"max_momentum_flux", "Xmax", "m3 s-2", "m3_s2",
                                    "largest momentum flux (M^2 + N^2) / D at the cell centre", Where::kLand, 0.0f};
// Hazard measures beside the tables (see the README for their formulas).
inline constexpr Field kMaxSpeed = {"max_speed", "", "m s-1", "m_s", "largest depth-averaged speed on wet land",
                             Where::kLand, 0.0f};
inline constexpr Field kMaxDepthSpeed = {"max_depth_x_speed", "", "m2 s-1", "m2_s",
                                  "largest product of flood depth and speed", Where::kLand, 0.0f};
inline constexpr Field kTimeFlooded = {"time_flooded_0.2m", "", "min", "min", "time with flood depth above 0.2 m",
                                Where::kLand, 0.2f};
// The water-level snapshots.
inline constexpr Field kWaterLevel = {"water_level", "", "m", "m", "water level above still water", Where::kAllCells, 0.0f};

// The fields of the rasters and of the NetCDF file, one grid each, in this order.
inline constexpr std::array<const Field*, 11> kGridFields = {
    &kMaxDepth, &kMaxMomentumFlux, &kArrival[0], &kArrival[1], &kArrival[2], &kArrival[3],
    &kArrival[4], &kArrival[5], &kMaxSpeed, &kMaxDepthSpeed, &kTimeFlooded};

// Coordinates of the tables: x along the rows' index (northward), y along
// the columns' (eastward), in metres.
inline constexpr const char* kTableX = "x";
inline constexpr const char* kTableY = "y";

// Value of the rasters and NetCDF fields outside the cells a field describes.
inline constexpr float kNoData = -9999.0f;

// "arrival_0.2m" -> "arrival_0p2m": a name without dots, for file names and
// NetCDF variables.
inline std::string plain_name(const Field& f) {
  std::string s = f.name;
  for (char& c : s)
    if (c == '.') c = 'p';
  return s;
}

// Header of a fixed table: "x,y," then the columns.
template <std::size_t N>
std::string table_header(const std::array<const Field*, N>& columns) {
  std::string s = std::string(kTableX) + "," + kTableY;
  for (const Field* f : columns) s += std::string(",") + f->table_column;
  return s;
}

}  // namespace surgecast::fields
