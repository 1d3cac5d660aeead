#include "results/results_module.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "io/case_lock.h"
#include "io/error.h"
#include "io/output_file.h"
#include "io/text_file.h"
#include "results/gauges.h"
#include "results/grids.h"
#include "results/hazard.h"
#include "results/placement.h"
#include "results/tidy.h"

namespace surgecast::results {
namespace fs = std::filesystem;

namespace {

// The same directory (device and inode) as `other`.
bool same_directory(const fs::path& dir, const fs::path& other) {
  struct stat a {}, b {};
  return ::stat(dir.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// A directory for the rasters: created when missing; never one reached
// through a symbolic link; locked for the run like the case directory (which
// the run holds already), so that no other run writes or cleans up in it
// meanwhile. The output/ of another case is that case's: its lock is taken too.
void prepare_raster_directory(const fs::path& dir, std::optional<io::CaseLock>& lock,
                              std::optional<io::CaseLock>& case_lock) {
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
  if (same_directory(dir, ".") || same_directory(dir, "output")) return;
  lock.emplace(dir, "raster directory");
  const fs::path real = fs::canonical(dir, ec);
  if (!ec && real.filename() == "output" && !same_directory(real.parent_path(), "."))
    case_lock.emplace(real.parent_path(), "case directory (the raster directory is its output)");
}

// A name for the run's record: inside the case directory as given, else absolute.
std::string recorded_name(const fs::path& file) {
  if (io::inside_case(file.lexically_normal().string())) return file.lexically_normal().string();
  std::error_code ec;
  const fs::path a = fs::absolute(file, ec);
  return (ec ? file : a.lexically_normal()).string();
}

// An option's file, read once (with the regular-file check and its own size
// limit): its text for its parser, its hash for the record.
struct OptionFile {
  io::RunInput input;
  std::string text;
};
OptionFile read_option_file(const std::string& file, std::uintmax_t max_bytes) {
  std::string text = io::read_regular_file(file, file, max_bytes);
  io::RunInput input{file, text.size(), io::sha256_hex(text)};
  return {std::move(input), std::move(text)};
}

class RunResults final : public ResultsModule {
 public:
  explicit RunResults(const Options& o) : o_(o) {
    if (!o.place.empty()) {
      const OptionFile f = read_option_file(o.place, kMaxPlacementFileBytes);
      inputs_.push_back(f.input);
      frame_ = parse_placement(f.text, o.place, &placement_start_);
      projection_ = std::make_unique<Projection>(frame_.crs);
    }
    // Read now, parsed in the grid's frame before the first step: the text a
    // checkpoint's hash is of is the one the run uses.
    if (!o.gauges.empty()) {
      OptionFile f = read_option_file(o.gauges, kMaxGaugeFileBytes);
      inputs_.push_back(f.input);
      gauge_text_ = std::move(f.text);
    }
  }
  bool placed() const override { return frame_.placed; }
  const Frame& placement() const override { return frame_; }
  void track_position(float lat, float lon, float& south, float& east) const override {
    results::track_position(*projection_, frame_, lat, lon, south, east);
  }
  double centre_latitude(const Params& p) const override {
    return results::centre_latitude(*projection_, frame_, p);
  }
  void before_first_step(Model& m, const std::string& run) override {
    if (frame_.placed) {
      set_steps(frame_, m.p);
      place_coordinates(m, frame_);
    } else {
      frame_ = fixed_frame(m.p);
    }
    std::vector<Gauge> gauges;
    if (!o_.gauges.empty()) {
      gauge_list_ = parse_gauges(gauge_text_, o_.gauges, frame_, m.p);
      gauge_text_.clear();
      gauges = gauge_list_;
    }
    if (!o_.rasters.empty()) prepare_raster_directory(o_.rasters, raster_lock_, raster_case_lock_);
    // Every option has been checked: from here on files are made.
    if (!o_.rasters.empty()) io::remove_stale_partials(o_.rasters, !io::last_run_completed("."));
    if (!gauges.empty()) {
      gauges_ = std::make_unique<GaugeRecorder>(".", std::move(gauges), o_.gauge_every);
      gauges_->record(m, 0);
    }
    if (!o_.rasters.empty() || o_.tables_csv) hazard_ = std::make_unique<Hazard>(m.p);
    if (!o_.rasters.empty()) {
      info_.version = SURGECAST_VERSION;
      info_.commit = io::build_commit();
      // An explicit --start wins over the placement file's start.
      info_.start_time = o_.start.empty() ? placement_start_ : o_.start;
      info_.run = run;
      netcdf_ = std::make_unique<NetcdfWriter>(o_.rasters, recorded_name(o_.rasters), m, frame_, info_);
    }
  }
  void after_step(const Model& m, int k) override {
    if (hazard_) hazard_->accumulate(m);
    if (gauges_) gauges_->record(m, k);
    if (netcdf_ && k % m.p.KOUT == 0) netcdf_->snapshot(m, *hazard_, snapshot_minutes(k, m.p.DT));
  }
  bool reads_each_step() const override { return !o_.gauges.empty() || !o_.rasters.empty() || o_.tables_csv; }
  void after_tables(const Model& m, io::OutputSet& set) override {
    if (gauges_) set.add(gauges_->finish());
    if (o_.tables_csv) set.add(stage_tidy_table(".", m, *hazard_, frame_));
    if (!o_.rasters.empty()) {
      stage_rasters(o_.rasters, recorded_name(o_.rasters), m, *hazard_, frame_, info_, set);
      set.add(netcdf_->finish(m, *hazard_));
    }
  }
  std::vector<io::RunInput> inputs() const override { return inputs_; }
  // The gauges' rows (the only state of the options a checkpoint carries).
  std::string checkpoint_state() const override { return gauges_ ? gauges_->text() : ""; }
  void resume_state(const std::string& state) override {
    if (!gauges_) return;
    gauges_ = std::make_unique<GaugeRecorder>(".", gauge_list_, o_.gauge_every);
    gauges_->restore(state);
  }

 private:
  const Options o_;
  Frame frame_;
  std::string placement_start_;  // the placement file's start, or ""
  std::unique_ptr<Projection> projection_;
  std::unique_ptr<Hazard> hazard_;
  std::string gauge_text_;  // the gauge file until it is parsed
  std::vector<Gauge> gauge_list_;
  std::unique_ptr<GaugeRecorder> gauges_;
  std::optional<io::CaseLock> raster_lock_, raster_case_lock_;
  std::unique_ptr<NetcdfWriter> netcdf_;
  RunInfo info_;
  std::vector<io::RunInput> inputs_;
};

}  // namespace

std::unique_ptr<ResultsModule> make_results_module(const Options& o) { return std::make_unique<RunResults>(o); }

}  // namespace surgecast::results
