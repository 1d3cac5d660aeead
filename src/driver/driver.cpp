#include "driver/driver.h"

#include <xmmintrin.h>

#include <algorithm>
#include <optional>

#include "cal/checkpoint.h"
#include "driver/check.h"
#include "input/readers.h"
#include "io/build_name.h"
#include "io/case_lock.h"
#include "io/error.h"
#include "io/format.h"
#include "io/run_record.h"
#include "state/parallel.h"

namespace surgecast {

void enable_flush_to_zero() { set_flush_to_zero(); }
bool flush_to_zero_enabled() { return (_mm_getcsr() & 0x8000u) != 0; }

namespace {

// What the run record says of this run, gathered as it goes.
struct RunLog {
  io::RunRecord record;
  bool writing = false;  // the time loop has started: the outputs are this run's
  const Checkpoints* checkpoints = nullptr;

  RunLog() {
    record.version = SURGECAST_VERSION;
    record.commit = io::build_commit();
    record.started = io::utc_now();
    record.run = io::new_run_name();
  }
  io::TextFile input(const Params& p, const std::filesystem::path& dir, const std::string& name) {
    io::TextFile f = open_input(p, dir, name);
    recorded(f);
    return f;
  }
  void recorded(const io::TextFile& f) {
    record.inputs.push_back({f.name(), f.text().size(), io::sha256_hex(f.text())});
  }
  void wrote(const std::string& file) {
    std::vector<std::string>& list = io::inside_case(file) ? record.files : record.files_elsewhere;
    if (std::find(list.begin(), list.end(), file) == list.end()) list.push_back(file);
  }
  void finish(const Model& m, const std::filesystem::path& dir, const char* status, const std::string& message) {
    record.status = status;
    record.message = message;
    record.KMAX = m.p.KMAX;
    record.KOUT = m.p.KOUT;
    record.threads = m.threads.count;
    record.storm_latitude = m.coriolis.latitude;
    record.half_coriolis = static_cast<double>(m.coriolis.half_f);
    if (checkpoints) record.resumed_from = checkpoints->resumed_from();
    record.ended = io::utc_now();
    io::write_run_record(dir, record);
  }
};

}  // namespace

void run(Model& m, const std::filesystem::path& dir, io::Transcript& out, const CalHooks& hooks,
         std::optional<io::TextFile> card) {
  // One run at a time in a case directory, for the whole run.
  const io::CaseLock lock(dir);
  enable_flush_to_zero();
  RunLog log;
  log.record.placed = static_cast<bool>(hooks.track_position);
  Checkpoints* checkpoints = hooks.checkpoints;
  if (checkpoints) {
    checkpoints->inputs = &log.record.inputs;
    checkpoints->files = &log.record.files;
    log.record.hot_start = checkpoints->hot_start;
    log.checkpoints = checkpoints;
  }
  CalHooks cal_hooks = hooks;
  // The case check's findings (when there is a warning hook), as warnings
  // before the first step; they leave the run as it is.
  std::vector<CaseProblem> found;
  if (!hooks.run_name.empty()) log.record.run = hooks.run_name;
  cal_hooks.before_first_step = [&] {
    for (const CaseProblem& p : found) hooks.warn(p.where_what());
    // The options' own files are read and checked here: a run that fails on
    // them has written nothing and leaves the earlier record.
    if (hooks.before_first_step) hooks.before_first_step();
    if (hooks.more_inputs)
      for (const io::RunInput& in : hooks.more_inputs()) log.record.inputs.push_back(in);
    // From the first step on, the files of the earlier run are replaced: its
    // record goes first, so that a run killed at any later moment leaves a
    // record that claims none of the files it did not put in place.
    log.writing = true;
    log.finish(m, dir, io::kRunFailed,
               "the run has not ended: it is still running, or it was killed or its machine stopped");
  };
  cal_hooks.wrote = [&](const std::string& file) {
    log.wrote(file);
    if (hooks.wrote) hooks.wrote(file);
  };
  cal_hooks.wrote_result = [&](const io::FileDigest& d) {
    log.record.results.push_back({d.display, d.size, d.sha256});
    if (hooks.wrote_result) hooks.wrote_result(d);
  };
  auto marker = [&](const char* text) { out.line(io::FreeLine().text(text).str()); };
  try {
    // Each input is read once: its reader, its entry in the run record and
    // the case check all see the same bytes. The texts are kept for the
    // check and dropped before the time loop.
    CaseTexts files;
    if (checkpoints) {
      checkpoints->open(dir);
      // A run that may refuse its checkpoint prints nothing before it has
      // checked it.
      if (checkpoints->resume || !checkpoints->hot_start.empty()) out.hold();
    }
    auto input = [&](std::optional<io::TextFile>& f, const char* name) -> const io::TextFile& {
      f = log.input(m.p, dir, name);
      return *f;
    };
    if (card) {
      files.card = std::move(card);
      log.recorded(*files.card);
    } else {
      input(files.card, "card.dat");
    }
    CREAD(m, *files.card, out);
    if (hooks.track_position) {
      const Frame f = placed_frame(hooks.placement.crs, {hooks.placement.north0, hooks.placement.east0},
                                   hooks.placement.azimuth, m.p);
      log.record.placement = {f.crs, f.north0, f.east0, f.step_i, f.step_j, f.azimuth};
    }
    marker(":::CREAD END:::");
    MPREAD(m, input(files.map, "map.dat"));
    marker(":::MPREAD END:::");
    DPREAD(m, input(files.depth, "depth.txt"));
    marker(":::DPREAD END:::");
    // A placed grid: the case check sees the track as placed, from the
    // latitudes and longitudes the reader read.
    std::optional<TrackPlacement> placement;
    if (hooks.track_position) placement.emplace(TrackPlacement{hooks.track_position, hooks.place_file, {}});
    TYREAD(m, input(files.track, "TyphoonTrack.dat"), out, hooks.warn,
           placement ? placement->reader_hook() : TrackPosition{});
    EMREAD(m, input(files.series, "e_mon.out"), out, hooks.warn);
    marker(":::ERIC END:::");
    marker(":::CAL START:::");
    if (checkpoints) {
      checkpoints->check_case(m);
      out.release();
    }
    if (hooks.warn) {
      try {
        found = check_read_case(m, files, false, nullptr, placement ? &*placement : nullptr);
      } catch (const std::exception&) {
      }
    }
    files = CaseTexts{};
    CAL(m, dir, out, cal_hooks);
  } catch (const std::exception& e) {
    // A run that failed before its time loop has written nothing, and the
    // record of the run before it still describes the directory.
    if (log.writing) {
      const bool stopped = hooks.stop && *hooks.stop;
      const bool ours = dynamic_cast<const Error*>(&e) != nullptr;
      try {
        log.finish(m, dir, stopped ? io::kRunStopped : io::kRunFailed,
                   (ours ? "" : "internal error: ") + std::string(e.what()));
      } catch (const std::exception&) {
        // The run's own error is the one to report.
      }
    }
    throw;
  }
  log.finish(m, dir, io::kRunCompleted, "");
  try {
    marker(":::CAL END:::");
  } catch (const Error& e) {
    log.finish(m, dir, io::kRunFailed, e.what());
    throw;
  }
}

std::optional<int> step_count(const std::string& text) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const long long n = std::stoll(text);
  if (n < 1 || n > 1000000000) return std::nullopt;
  return static_cast<int>(n);
}

}  // namespace surgecast
