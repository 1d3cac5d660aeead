#pragma once
// Room src/results (floor 3): the results module (rasters, NetCDF, placement,
// gauges, hazard, tidy table) and the one list of result fields (fields.h).
//
// The interface of the results module, ResultsModule: what the options add
// to a run, set up before its first step, fed after
// every step, written when it has finished. The code behind this interface
// needs GDAL, PROJ and NetCDF, so it is built into the results module
// (surgecast-results.so), which surgecast loads only when an option asks for
// it; a plain run maps none of those libraries. The module is built from the
// same sources as the program and is only used by the build it came with
// (see build_name).
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.h"
#include "io/build_name.h"
#include "io/output_file.h"
#include "io/run_record.h"
#include "state/model.h"

namespace surgecast::results {

// The options beside the run, as the command line gave them.
struct Options {
  std::string rasters, place, gauges, start;
  int gauge_every = 1;
  bool tables_csv = false;
};

class ResultsModule {
 public:
  virtual ~ResultsModule() = default;
  // From a placement file: the track's latitudes and longitudes are then
  // projected onto the grid by track_position.
  virtual bool placed() const = 0;
  // The placement as read (its cell spacing comes with card.dat).
  virtual const Frame& placement() const = 0;
  virtual void track_position(float lat, float lon, float& south, float& east) const = 0;
  // The latitude of the grid's centre (degrees north), once before_first_step
  // has set up the placed frame.
  virtual double centre_latitude(const Params& p) const = 0;
  // Reads and checks the options' files and prepares their outputs; `run`
  // is the run's name in its record, which the rasters carry.
  virtual void before_first_step(Model& m, const std::string& run) = 0;
  virtual void after_step(const Model& m, int k) = 0;
  // Whether after_step reads the model (the gauges, the rasters' statistics
  // and snapshots, the tidy table's): the state must then be whole after
  // every step.
  virtual bool reads_each_step() const = 0;
  // After the tables are complete in their temporaries: every further file,
  // complete, into the run's set (put in place with the tables, before the
  // run's record).
  virtual void after_tables(const Model& m, io::OutputSet& set) = 0;
  // The files the options made the run read, for its record.
  virtual std::vector<io::RunInput> inputs() const = 0;
  // What the options have accumulated so far, for a checkpoint; and back,
  // after before_first_step, in a run that goes on from one.
  virtual std::string checkpoint_state() const = 0;
  virtual void resume_state(const std::string& state) = 0;
};

// Named float grids of one IM x JM grid in a frame, for the rasters and the
// NetCDF file of a tool that has no run of its own (the ensemble's
// summaries): each grid in raster order (element r * JM + c is cell
// (r + 3, c + 3)), fields::kNoData where it describes nothing.
struct NamedGrid {
  std::string name;                 // file stem and NetCDF variable: "envelope", "exceedance_0p2m"
  std::string long_name, unit;
  float arrival_depth = 0;          // m, for a field of a flood depth; 0 otherwise
  std::string nodata_means;         // what nodata stands for on a land cell, or ""
  std::vector<float> values;
};
struct GridSet {
  Frame frame;
  int IM = 0, JM = 0;
  std::string netcdf_name;  // the one NetCDF file of every grid
  std::string title;        // its title
  // Metadata of every raster (KEY, value) and global attributes of the NetCDF
  // file (key in lower case).
  std::vector<std::pair<std::string, std::string>> metadata;
  std::vector<NamedGrid> grids;
};
// One Cloud-Optimised GeoTIFF per grid (NAME.tif) and the NetCDF file, in
// `dir`, complete in their temporaries, into `set`; `shown` is dir as
// messages name it. Throws Error.
void stage_grid_set(const GridSet& g, const std::filesystem::path& dir, const std::string& shown, io::OutputSet& set);

// Reads the placement file, if any; throws Error.
std::unique_ptr<ResultsModule> make_results_module(const Options& o);
// See ModuleEntry::shutdown.
void shutdown_libraries();

// The module's one exported symbol, kModuleEntry, is a function returning
// this table.
struct ModuleEntry {
  const char* build;  // build_name() of the module; the program loads only its own
  ResultsModule* (*create)(const Options& o);  // make_results_module(o).release()
  // Closes the libraries of the module, NetCDF (and HDF5 under it) before
  // GDAL, once every ResultsModule is gone: their own exit handlers, run later in
  // an order of their own, end in a crash after a failed write.
  void (*shutdown)();
  // stage_grid_set.
  void (*stage_grids)(const GridSet& g, const std::filesystem::path& dir, const std::string& shown,
                      io::OutputSet& set);
};
using ModuleEntryFunction = const ModuleEntry* (*)();

constexpr const char* kModuleFile = "surgecast-results.so";
constexpr const char* kModuleEntry = "surgecast_results_module";
// The name of this build (see io/build_name.h).
using io::build_name;

}  // namespace surgecast::results
