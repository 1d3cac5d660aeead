#pragma once
// The results of a run as georeferenced grids: one Cloud-Optimised GeoTIFF
// per field and one CF-1.8 NetCDF file with every field and the water-level
// snapshots. Rows are map.dat's lines (index i), columns its columns (index
// j): north to south and west to east, north up, for a grid whose open edge
// faces south; a turned grid's rasters carry the rotation in their
// geotransform and its NetCDF file each cell's northing and easting. Values
// are the model's own floats; cells a field does not describe hold
// fields::kNoData.
#include <filesystem>
#include <string>
#include <vector>

#include "io/output_file.h"
#include "results/fields.h"
#include "results/hazard.h"
#include "results/placement.h"
#include "state/model.h"

namespace surgecast::results {

struct RunInfo {
  std::string version, commit;
  std::string run;         // the run's name in its record output/run.json
  std::string start_time;  // ISO 8601 calendar time of model time 0, or ""
};

// One field in raster order: element r * JM + c is cell (r + 3, c + 3).
std::vector<float> field_grid(const Model& m, const Hazard& h, const fields::Field& f);
// The same for the rasters and the NetCDF file: an arrival that never came
// is fields::kNoData there (the tables keep fields::kNotSet).
std::vector<float> gis_grid(const Model& m, const Hazard& h, const fields::Field& f);

// The file name of a field's GeoTIFF: "max_depth.tif", "arrival_0p2m.tif", ...
std::string raster_name(const fields::Field& f);
constexpr const char* kNetcdfName = "surgecast.nc";

// Model time (minutes) at the end of step k for a time step of dt seconds,
// in double from the step number and DT as written: 1000 steps of 3.6 s are
// 60.0 minutes.
double snapshot_minutes(int k, float dt);

// One GeoTIFF per field of fields::kGridFields for dir, and the style of
// max_depth.tif, complete in their temporaries, into the run's set; `shown`
// is dir as the run's record names it.
void stage_rasters(const std::filesystem::path& dir, const std::string& shown, const Model& m, const Hazard& h,
                   const Frame& frame, const RunInfo& info, io::OutputSet& set);

// The NetCDF file, written as the run goes: created before the first step,
// a water-level slice at every snapshot, the fields at the end; it takes its
// name only when complete.
class NetcdfWriter {
 public:
  NetcdfWriter(const std::filesystem::path& dir, const std::string& shown, const Model& m, const Frame& frame,
               const RunInfo& info);
  ~NetcdfWriter();
  NetcdfWriter(const NetcdfWriter&) = delete;
  NetcdfWriter& operator=(const NetcdfWriter&) = delete;
  // The water level and depth at model time `minutes`.
  void snapshot(const Model& m, const Hazard& h, double minutes);
  // Completes the file, for the run's set.
  io::NamedTemp finish(const Model& m, const Hazard& h);

 private:
  void check(int status, const char* what) const;
  void define(const Frame& frame, const RunInfo& info);
  io::NamedTemp temp_;
  int nc_ = -1, time_var_ = -1, level_var_ = -1, depth_var_ = -1;
  size_t slices_ = 0;
  int IM_, JM_;
};

}  // namespace surgecast::results
