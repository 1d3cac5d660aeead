#pragma once
// The results of a run as georeferenced grids: one Cloud-Optimised GeoTIFF
// per field and one CF-1.8 NetCDF file with every field and the water-level
// snapshots. Rows run north to south (map.dat lines, index i), columns west
// to east (index j): north is up. Values are the model's own floats; cells a
// field does not describe hold fields::kNoData.
#include <filesystem>
#include <string>
#include <vector>

#include "results/fields.h"
#include "results/hazard.h"
#include "results/placement.h"
#include "state/model.h"

namespace surgecast::results {

struct RunInfo {
  std::string version, commit;
  std::string run_record_sha256;  // of output/run.json, or "" when there is none
  std::string start_time;         // ISO 8601 calendar time of model time 0, or ""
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

// One GeoTIFF per field of fields::kGridFields into dir.
void write_rasters(const std::filesystem::path& dir, const Model& m, const Hazard& h, const Frame& frame,
                   const RunInfo& info);

// The NetCDF file, written as the run goes: created before the first step,
// a water-level slice at every snapshot, the fields at the end; it takes its
// name only when complete.
class NetcdfWriter {
 public:
  NetcdfWriter(const std::filesystem::path& dir, const Model& m, const Frame& frame, const RunInfo& info);
  ~NetcdfWriter();
  NetcdfWriter(const NetcdfWriter&) = delete;
  NetcdfWriter& operator=(const NetcdfWriter&) = delete;
  // The water level and depth at model time `minutes`.
  void snapshot(const Model& m, const Hazard& h, double minutes);
  // The fields, and the hash of the run record written before.
  void finish(const Model& m, const Hazard& h, const RunInfo& info);

 private:
  void check(int status, const char* what) const;
  void define(const Frame& frame, const RunInfo& info);
  std::filesystem::path target_, temp_;
  int nc_ = -1, time_var_ = -1, level_var_ = -1, depth_var_ = -1;
  size_t slices_ = 0;
  int IM_, JM_;
};

}  // namespace surgecast::results
