#include "results/results_module.h"

#include <filesystem>

#include "io/error.h"
#include "io/output_file.h"
#include "results/gauges.h"
#include "results/grids.h"
#include "results/hazard.h"
#include "results/placement.h"
#include "results/run_info.h"
#include "results/tidy.h"

namespace surgecast::results {
namespace fs = std::filesystem;

namespace {

// A directory for the rasters: created when missing; never one reached
// through a symbolic link.
void prepare_raster_directory(const fs::path& dir) {
  std::error_code ec;
  // "lnk/" (or "lnk/.") resolves the link itself: look at the name before them.
  fs::path own = dir;
  while (!own.empty() && own != own.root_path() && (!own.has_filename() || own.filename() == "."))
    own = own.parent_path();
  if (own.empty()) own = ".";
  if (fs::is_symlink(fs::symlink_status(own, ec)))
    throw Error(dir.string(), "is a symbolic link; give the directory itself");
  const auto st = fs::symlink_status(dir, ec);
  if (fs::is_symlink(st)) throw Error(dir.string(), "is a symbolic link; give the directory itself");
  if (fs::exists(st) && !fs::is_directory(st)) throw Error(dir.string(), "is not a directory");
  if (!fs::exists(st)) {
    fs::create_directories(dir, ec);
    if (ec) throw Error(dir.string(), "cannot create the directory: " + ec.message());
  }
  // Temporaries of earlier runs that were killed outright.
  io::remove_stale_partials(dir);
}

class RunResults final : public ResultsModule {
 public:
  explicit RunResults(const Options& o) : o_(o) {
    if (!o.place.empty()) {
      frame_ = read_placement(o.place, o.place);
      projection_ = std::make_unique<Projection>(frame_.crs);
    }
  }
  bool placed() const override { return frame_.placed; }
  void track_position(float lat, float lon, float& south, float& east) const override {
    results::track_position(*projection_, frame_, lat, lon, south, east);
  }
  double centre_latitude(const Params& p) const override {
    return results::centre_latitude(*projection_, frame_, p);
  }
  void before_first_step(Model& m) override {
    if (frame_.placed) {
      set_steps(frame_, m.p);
      place_coordinates(m, frame_);
    } else {
      frame_ = fixed_frame(m.p);
    }
    if (!o_.gauges.empty()) {
      gauge_list_ = read_gauges(o_.gauges, o_.gauges, frame_, m.p);
      gauges_ = std::make_unique<GaugeRecorder>(".", gauge_list_, o_.gauge_every);
      gauges_->record(m, 0);
    }
    if (!o_.rasters.empty() || o_.tables_csv) hazard_ = std::make_unique<Hazard>(m.p);
    if (!o_.rasters.empty()) {
      prepare_raster_directory(o_.rasters);
      info_.version = SURGECAST_VERSION;
      info_.commit = SURGECAST_COMMIT;
      info_.start_time = o_.start;
      netcdf_ = std::make_unique<NetcdfWriter>(o_.rasters, m, frame_, info_);
    }
  }
  void after_step(const Model& m, int k) override {
    if (hazard_) hazard_->accumulate(m);
    if (gauges_) gauges_->record(m, k);
    if (netcdf_ && k % m.p.KOUT == 0) netcdf_->snapshot(m, *hazard_, snapshot_minutes(k, m.p.DT));
  }
  std::vector<std::string> after_tables(const Model& m) override {
    std::vector<std::string> wrote;
    if (gauges_) {
      gauges_->finish();
      wrote.push_back("output/gauges.csv");
    }
    if (o_.tables_csv) {
      write_tidy_table(".", m, *hazard_, frame_);
      wrote.push_back(std::string("output/") + kTidyName);
    }
    return wrote;
  }
  // The gauges' rows (the only state of the options a checkpoint carries).
  std::string checkpoint_state() const override { return gauges_ ? gauges_->text() : ""; }
  void resume_state(const std::string& state) override {
    if (!gauges_) return;
    gauges_ = std::make_unique<GaugeRecorder>(".", gauge_list_, o_.gauge_every);
    gauges_->restore(state);
  }
  void after_run(const Model& m) override {
    if (!o_.rasters.empty()) {
      info_.run_record_sha256 = run_record_sha256(".");
      write_rasters(o_.rasters, m, *hazard_, frame_, info_);
      netcdf_->finish(m, *hazard_, info_);
    }
  }

 private:
  const Options o_;
  Frame frame_;
  std::unique_ptr<Projection> projection_;
  std::unique_ptr<Hazard> hazard_;
  std::vector<Gauge> gauge_list_;
  std::unique_ptr<GaugeRecorder> gauges_;
  std::unique_ptr<NetcdfWriter> netcdf_;
  RunInfo info_;
};

}  // namespace

std::unique_ptr<ResultsModule> make_results_module(const Options& o) { return std::make_unique<RunResults>(o); }

}  // namespace surgecast::results
