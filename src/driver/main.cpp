// surgecast: one storm-surge run in the working directory.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>
#include <iostream>
#include <string>

#include "cal/checkpoint.h"
#include "driver/check.h"
#include "driver/driver.h"
#include "forcing/forcing.h"
#include "input/readers.h"
#include "io/build_name.h"
#include "io/calendar_time.h"
#include "io/error.h"
#include "io/run_record.h"
#include "io/standard_output.h"
#include "io/text_file.h"
#include "driver/module_library.h"
#include "results/results_module.h"
#include "threads/threads.h"

namespace {

namespace fs = std::filesystem;
namespace res = surgecast::results;
using surgecast::ModuleLibrary;

const char* kUsage =
    "NAME\n"
    "    surgecast - storm-surge flooding of one typhoon on a coastal grid\n"
    "\n"
    "SYNOPSIS\n"
    "    surgecast [CASE_DIR] [--rasters DIR] [--place FILE] [--gauges FILE\n"
    "              [--gauge-every N]] [--tables-csv] [--start TIME]\n"
    "              [--checkpoint-every N] [--resume | --hot-start FILE]\n"
    "              [--large-grid]\n"
    "    surgecast check [--place FILE] [--large-grid] [DIR]\n"
    "    surgecast --help | --version\n"
    "\n"
    "DESCRIPTION\n"
    "    Simulates the storm surge of one typhoon on a coastal grid. Run it in a\n"
    "    case directory holding the five inputs, or name the directory (CASE_DIR:\n"
    "    the run is then that of cd CASE_DIR && surgecast, the options' files\n"
    "    taken from there too):\n"
    "      card.dat          control parameters (time step, spacings, grid size, output interval)\n"
    "      map.dat           one-digit cell codes per grid row (0 sea, >0 land, 2 closed)\n"
    "      depth.txt         ground and sea-bed elevations per grid row\n"
    "      TyphoonTrack.dat  track interval and storm positions and central pressures\n"
    "      e_mon.out         water-level series at the open edge (also sets the run length)\n"
    "    Without options the run reads nothing else and writes only the files\n"
    "    under FILES. The options add results beside them; they change none.\n"
    "\n"
    "OPTIONS\n"
    "    --rasters DIR    also write, into DIR (created if missing), one\n"
    "                     Cloud-Optimised GeoTIFF per field (largest depth,\n"
    "                     largest momentum flux, the six arrival times, largest\n"
    "                     speed, largest depth x speed, time flooded above 0.2 m)\n"
    "                     and surgecast.nc (CF-1.8 NetCDF: the same fields and the\n"
    "                     water-level snapshots), full float precision, land cells\n"
    "                     only, north up (a turned grid: its rotation in the\n"
    "                     geotransform)\n"
    "    --place FILE     where the grid lies: lines \"latitude = ...\" and\n"
    "                     \"longitude = ...\" of the centre of map line 1, column 1\n"
    "                     (and an optional \"crs = EPSG:...\", default the UTM\n"
    "                     zone), or \"crs\", \"northing\" and \"easting\" of it;\n"
    "                     optional \"azimuth = A\", the direction the open edge\n"
    "                     faces (degrees clockwise from north, default 180), and\n"
    "                     \"start = TIME\", the NetCDF time axis's start; the track's\n"
    "                     latitudes and longitudes are then projected onto the grid\n"
    "                     of DX x DY cells, and the tables' x and y are northing and\n"
    "                     easting in that CRS. Without it the grid lies in the fixed\n"
    "                     frame (plane-rectangular zone IX of Japan, EPSG:6677)\n"
    "    --gauges FILE    output/gauges.csv: step, model minutes, and the water\n"
    "                     level and depth at each gauge; one gauge a line,\n"
    "                     \"NAME LATITUDE LONGITUDE\" or \"NAME cell LINE COLUMN\"\n"
    "                     (map.dat line and column, from 1); NAME starts with a\n"
    "                     letter, a digit or _ and holds no quote\n"
    "    --gauge-every N  record the gauges every N steps (default 1)\n"
    "    --tables-csv     output/cells.csv: one row per land cell in map order,\n"
    "                     plain headers (x_m, y_m, map_line, map_column, ...), full\n"
    "                     precision\n"
    "    --start TIME     calendar time of model time 0 (YYYY-MM-DDTHH:MM[:SS],\n"
    "                     UTC) for the NetCDF time axis, over the placement\n"
    "                     file's start; otherwise minutes\n"
    "    --checkpoint-every N\n"
    "                     write the state of the run to output/checkpoint.bin\n"
    "                     every N steps, and at the end of the current step on\n"
    "                     SIGUSR1 (then go on) or SIGTERM (then stop, status %d)\n"
    "    --resume         go on from output/checkpoint.bin: the files and the\n"
    "                     transcript come out as those of a run never stopped;\n"
    "                     refused when an input or the build is not the one the\n"
    "                     checkpoint was made with, or the file is damaged\n"
    "    --hot-start FILE start from the water levels and fluxes of another\n"
    "                     run's checkpoint on a grid of the same size; the\n"
    "                     statistics, the step count and the forcing start anew\n"
    "    --large-grid     take grids of up to %d x %d cells (IM and JM of\n"
    "                     card.dat); without it a grid beyond %d in either\n"
    "                     direction is refused. A cell costs about 110 bytes of\n"
    "                     memory (see docs/performance.md)\n"
    "    --help           this text\n"
    "    --version        the version and the commit it was built from\n"
    "\n"
    "FILES\n"
    "    The directory output must exist; the run writes into it\n"
    "      output/outNNN.dat  water-level snapshots every KOUT steps\n"
    "      output/time.csv    arrival times of 0.2, 0.5, 0.7, 1, 2 and 3 m of flood on land\n"
    "      output/dmax.csv    largest flood depth on land\n"
    "      output/Xmax.csv    largest momentum flux on land\n"
    "    and tempE.dat (the latest water level, every 500 steps) beside the inputs.\n"
    "    Every file is written to a temporary and renamed once complete.\n"
    "\n"
    "COMMANDS\n"
    "    surgecast check [--place FILE] [--large-grid] [DIR]\n"
    "                     reads the case in DIR (default: the working directory)\n"
    "                     with the run's readers, writes nothing, and lists its\n"
    "                     problems as error: (the run would stop) or warning: (it\n"
    "                     would go on, probably not as meant) lines naming file and\n"
    "                     line; see surgecast check --help. The run shows the same\n"
    "                     warnings on standard error before its first step\n"
    "\n"
    "ENVIRONMENT\n"
    "    OMP_NUM_THREADS  threads of the run; by default one per %ld grid cells\n"
    "                     (a smaller share costs more in waiting than it saves),\n"
    "                     at most the processors the process may run on (taskset,\n"
    "                     batch systems, containers). The results are the same\n"
    "                     for any number of threads\n"
    "    OMP_WAIT_POLICY, GOMP_SPINCOUNT\n"
    "                     how waiting threads wait; when neither is set, they\n"
    "                     sleep at once on a busy machine and spin briefly on a\n"
    "                     quiet one\n"
    "\n"
    "EXIT STATUS\n"
    "    0 after a complete run; 1 after an input or output error, reported as one\n"
    "    line on standard error naming the file and line, or when the run blew up;\n"
    "    2 for a wrong argument; 3 after an internal error; 128 + the signal when\n"
    "    stopped by SIGINT, SIGTERM or SIGHUP (130, 143, 129); %d when stopped by\n"
    "    SIGTERM after writing a checkpoint (go on with --resume). surgecast check:\n"
    "    0 without errors, 1 with errors, 2 for a wrong argument.\n"
    "\n"
    "Progress markers go to standard output, warnings and errors to standard error.\n";

// One live line on a terminal's stderr: steps done, model time, elapsed and
// estimated time left; redrawn a few times a second at most, erased at the end.
class LiveProgress {
 public:
  explicit LiveProgress(bool on) : on_(on), start_(Clock::now()), last_(start_) {}
  ~LiveProgress() { erase(); }
  void update(int k, int kmax, float t) {
    if (!on_) return;
    const auto now = Clock::now();
    if (k < kmax && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double left = k > 0 ? elapsed * (kmax - k) / k : 0.0;
    std::fprintf(stderr, "\r\033[Kstep %d/%d  t = %.1f min  elapsed %s  left ~%s", k, kmax, static_cast<double>(t),
                 clock_text(elapsed).c_str(), clock_text(left).c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void erase() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static std::string clock_text(double s) {
    char buf[32];
    const long v = static_cast<long>(s + 0.5);
    if (v >= 3600)
      std::snprintf(buf, sizeof buf, "%ldh%02ldm", v / 3600, v / 60 % 60);
    else if (v >= 60)
      std::snprintf(buf, sizeof buf, "%ldm%02lds", v / 60, v % 60);
    else
      std::snprintf(buf, sizeof buf, "%lds", v);
    return buf;
  }
  bool on_, shown_ = false;
  Clock::time_point start_, last_;
};

// SIGINT, SIGTERM and SIGHUP (the terminal of the run closed) ask the run
// to stop after the current step, so that no file is left half written; a
// second signal ends the process at once.
volatile int g_stop_signal = 0;

extern "C" void on_stop_signal(int sig) {
  if (g_stop_signal != 0) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
  g_stop_signal = sig;
}

// SIGUSR1 asks a run that writes checkpoints for one after the current step.
volatile std::sig_atomic_t g_checkpoint_request = 0;

extern "C" void on_checkpoint_signal(int) { g_checkpoint_request = 1; }

// The exit status of a run stopped by SIGTERM once its checkpoint is written
// (EX_TEMPFAIL: try again, with --resume).
constexpr int kStoppedWithCheckpoint = 75;

void install_checkpoint_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_checkpoint_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, nullptr);
}

void install_stop_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A run started to outlive its terminal (nohup) keeps ignoring SIGHUP.
  struct sigaction hup {};
  if (sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN) sigaction(SIGHUP, &sa, nullptr);
}

using Options = res::Options;

std::string option_needing_results(const Options& o);

// Parses the arguments; returns false (after one line on stderr) on a wrong one.
bool parse_options(int argc, char** argv, Options& o, surgecast::Checkpoints& c, bool& large_grid) {
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "surgecast: %s (see surgecast --help)\n", surgecast::one_line(what).c_str());
    return false;
  };
  bool gauge_every_given = false;
  for (int n = 1; n < argc; ++n) {
    std::string a = argv[n];
    // "--opt=value" is "--opt value".
    std::optional<std::string> inline_value;
    if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = a.substr(eq + 1);
      a.resize(eq);
    }
    auto value = [&](std::string& v) {
      if (inline_value) {
        v = *inline_value;
        return !v.empty();
      }
      if (n + 1 >= argc || argv[n + 1][0] == '\0') return false;
      v = argv[++n];
      return true;
    };
    if (inline_value && (a == "--tables-csv" || a == "--resume" || a == "--large-grid"))
      return fail(a + " takes no value");
    if (a == "--rasters" || a == "--place" || a == "--gauges" || a == "--start") {
      std::string& v = a == "--rasters" ? o.rasters : a == "--place" ? o.place : a == "--gauges" ? o.gauges : o.start;
      if (!v.empty()) return fail(a + " given twice");
      if (!value(v)) return fail(a + " needs a value");
    } else if (a == "--gauge-every") {
      if (gauge_every_given) return fail(a + " given twice");
      std::string v;
      if (!value(v)) return fail(a + " needs a value");
      const std::optional<int> e = surgecast::step_count(v);
      if (!e) return fail("--gauge-every needs a whole number of steps above 0");
      o.gauge_every = *e;
      gauge_every_given = true;
    } else if (a == "--tables-csv") {
      o.tables_csv = true;
    } else if (a == "." && !inline_value) {
      // The case directory, entered already (enter_case_directory).
    } else if (a == "--checkpoint-every") {
      if (c.every != 0) return fail(a + " given twice");
      std::string v;
      if (!value(v)) return fail(a + " needs a value");
      const std::optional<int> e = surgecast::step_count(v);
      if (!e) return fail(a + " needs a whole number of steps above 0");
      c.every = *e;
    } else if (a == "--resume") {
      c.resume = true;
    } else if (a == "--large-grid") {
      large_grid = true;
    } else if (a == "--hot-start") {
      if (!c.hot_start.empty()) return fail(a + " given twice");
      if (!value(c.hot_start)) return fail(a + " needs a value");
    } else {
      return fail("unknown argument \"" + a + "\"");
    }
  }
  if (gauge_every_given && o.gauges.empty()) return fail("--gauge-every needs --gauges");
  if (c.resume && !c.hot_start.empty()) return fail("--resume and --hot-start exclude each other");
  if (const std::string x = surgecast::option_checkpoints_exclude(!o.rasters.empty(), o.tables_csv);
      c.active() && !x.empty())
    return fail("checkpoints do not carry what " + x +
                " accumulates over a run; use --checkpoint-every, --resume and --hot-start without it");
  if (!o.start.empty()) {
    const std::string why = surgecast::io::calendar_time_problem(o.start);
    if (!why.empty())
      return fail("--start needs a time YYYY-MM-DDTHH:MM[:SS] (UTC), found " + surgecast::quote_token(o.start) + ": " +
                  why);
  }
  if (!o.start.empty() && o.rasters.empty()) return fail("--start needs --rasters");
  o.start = surgecast::io::calendar_time_for_units(o.start);
  return true;
}

// The first option that needs the results module ("" for none).
std::string option_needing_results(const Options& o) {
  if (!o.rasters.empty()) return "--rasters";
  if (!o.place.empty()) return "--place";
  if (!o.gauges.empty()) return "--gauges";
  if (o.tables_csv) return "--tables-csv";
  return "";
}

// The directory the programs were built or installed into: the one holding
// this executable.
void print_install_place(const char* argv0) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = fs::absolute(argv0, ec);
  std::printf("\nPROGRAMS\n    surgecast, surgecast-map (maps of a finished case) and surgecast-ensemble\n"
              "    (studies of many runs) are in %s\n",
              exe.parent_path().string().c_str());
}

// `surgecast DIR [OPTIONS]` runs the case in DIR as `cd DIR && surgecast
// [OPTIONS]` would: the process enters DIR first and DIR becomes "." in the
// arguments (which a restart for the waiting policy passes on). Returns false,
// after one line on stderr, when DIR cannot be entered.
bool enter_case_directory(int argc, char** argv) {
  int positional = 0;
  for (int n = 1; n < argc; ++n) {
    const std::string a = argv[n];
    if (a == "--rasters" || a == "--place" || a == "--gauges" || a == "--start" || a == "--gauge-every" ||
        a == "--checkpoint-every" || a == "--hot-start") {
      ++n;  // its value
      continue;
    }
    if (!a.empty() && a[0] != '-') {
      if (positional != 0) return true;  // the option parser names the second
      positional = n;
    }
  }
  if (positional == 0 || std::strcmp(argv[positional], ".") == 0) return true;
  std::error_code ec;
  if (!fs::is_directory(argv[positional], ec)) {
    std::fprintf(stderr, "surgecast: %s: no such case directory (see surgecast --help)\n",
                 surgecast::one_line(argv[positional]).c_str());
    return false;
  }
  if (chdir(argv[positional]) != 0) {
    std::fprintf(stderr, "surgecast: %s: cannot enter the case directory: %s\n",
                 surgecast::one_line(argv[positional]).c_str(), std::strerror(errno));
    return false;
  }
  static char here[] = ".";
  argv[positional] = here;
  return true;
}

int run_main(int argc, char** argv) {
  if (!(argc > 1 && std::string(argv[1]) == "check") && !enter_case_directory(argc, argv)) return 2;
  // card.dat when read to choose the waiting: the run uses that text.
  std::optional<surgecast::io::TextFile> card;
  {
    // Only a run's threads wait: the check, the help and the version have none.
    const std::string first = argc > 1 ? argv[1] : "";
    const bool runs = first != "check" && !(argc == 2 && (first == "--help" || first == "-h" || first == "--version"));
    const bool large_grid = std::find(argv + 1, argv + argc, std::string("--large-grid")) != argv + argc;
    if (runs && !surgecast::wait_policy_given() && surgecast::planned_threads(".", &card, large_grid) > 1)
      surgecast::choose_wait_policy(argv);
  }
  if (argc > 1 && std::string(argv[1]) == "check") {
    // check --place: the placement is read by the results module, as the run reads it.
    std::optional<ModuleLibrary> module;
    std::unique_ptr<res::ResultsModule> placed;
    return surgecast::check_command(std::vector<std::string>(argv + 2, argv + argc), [&](const std::string& file) {
      Options o;
      o.place = file;
      module.emplace("--place");
      placed = module->create(o);
      return surgecast::TrackPosition([&](float lat, float lon, float& south, float& east) {
        placed->track_position(lat, lon, south, east);
      });
    });
  }
  if (argc == 2) {
    const std::string a = argv[1];
    if (a == "--help" || a == "-h") {
      std::printf(kUsage, kStoppedWithCheckpoint, surgecast::kMaxCellsLarge, surgecast::kMaxCellsLarge,
                  surgecast::kMaxCells, surgecast::kCellsPerThread, kStoppedWithCheckpoint);
      print_install_place(argv[0]);
      return 0;
    }
    if (a == "--version") {
      std::printf("surgecast %s (commit %s)\n", SURGECAST_VERSION, surgecast::io::build_commit());
      return 0;
    }
  }
  Options options;
  surgecast::Checkpoints checkpoints;
  bool large_grid = false;
  if (!parse_options(argc, argv, options, checkpoints, large_grid)) return 2;
  surgecast::io::Transcript out(std::cout);
  surgecast::Model model;
  model.large_grid = large_grid;
  LiveProgress progress(isatty(STDERR_FILENO) == 1);
  surgecast::CalHooks hooks;
  install_stop_handlers();
  hooks.stop = &g_stop_signal;
  if (checkpoints.active()) {
    install_checkpoint_handler();
    checkpoints.request = &g_checkpoint_request;
    hooks.checkpoints = &checkpoints;
  }
  out.set_before_line([&] { progress.erase(); });
  hooks.warn = [&](const std::string& w) {
    progress.erase();
    std::fprintf(stderr, "surgecast: warning: %s\n", surgecast::one_line(w).c_str());
  };
  // After a failed write, HDF5's own exit handler closes again the file
  // whose close failed and crashes: once the module has shut its libraries
  // down (NetCDF, then GDAL), a failed run ends without their handlers.
  bool libraries = false;
  auto failed = [&](int status) {
    if (!libraries) return status;
    std::fflush(nullptr);
    std::_Exit(status);
  };
  try {
    // Without options the results module is not loaded and the hooks are those of a plain run.
    // (The library outlives the module object it made.)
    std::optional<ModuleLibrary> module;
    std::unique_ptr<res::ResultsModule> results;
    if (const std::string option = option_needing_results(options); !option.empty()) {
      libraries = true;
      module.emplace(option);
      results = module->create(options);
    }
    if (results && checkpoints.active()) {
      // The files of the options are inputs of the run a checkpoint holds,
      // as the results module read them (once, for its own use).
      const std::vector<surgecast::io::RunInput> read = results->inputs();
      auto input = [&](const std::string& option, const std::string& file) {
        for (const surgecast::io::RunInput& in : read)
          if (in.name == file) {
            checkpoints.option_inputs.push_back({option + " " + file, in.size, in.sha256});
            break;
          }
      };
      if (!options.place.empty()) input("--place", options.place);
      if (!options.gauges.empty())
        input("--gauge-every " + std::to_string(options.gauge_every) + " --gauges", options.gauges);
      checkpoints.extras_state = [&] { return results->checkpoint_state(); };
      checkpoints.resume_extras = [&](const std::string& state) { results->resume_state(state); };
    }
    // The run's name in its record, which the rasters carry.
    hooks.run_name = surgecast::io::new_run_name();
    if (results && results->placed()) {
      hooks.track_position = [&](float lat, float lon, float& south, float& east) {
        results->track_position(lat, lon, south, east);
      };
      hooks.place_file = options.place;
      hooks.placement = results->placement();
    }
    // The input texts, kept for the case check, and the check's workings are
    // freed just before the time loop; glibc may keep such freed buffers in
    // its heap (its threshold for blocks mapped on their own grows with each
    // large block freed), resident for the whole run: hand the free pages
    // back before the first step.
    hooks.before_first_step = [&] {
      malloc_trim(0);
      if (results) results->before_first_step(model, hooks.run_name);
      // A placed storm turns with the earth under the grid's centre: the wind
      // that drives the water is the wind over the cells, where f varies by a
      // few per cent at most, not at a storm centre that may be far away.
      if (results && results->placed())
        model.coriolis = surgecast::coriolis_at(results->centre_latitude(model.p));
    };
    if (results) {
      hooks.after_tables = [&](surgecast::io::OutputSet& set) { results->after_tables(model, set); };
      hooks.more_inputs = [&] { return results->inputs(); };
    }
    hooks.step_done = [&](int k, int kmax, float t) {
      if (results) results->after_step(model, k);
      progress.update(k, kmax, t);
    };
    hooks.step_done_reads_state = results && results->reads_each_step();
    surgecast::run(model, ".", out, hooks, std::move(card));
  } catch (const surgecast::Error& e) {
    progress.erase();
    std::cout.flush();
    std::fprintf(stderr, "surgecast: %s\n", surgecast::one_line(e.what()).c_str());
    if (checkpoints.stopped_at() > 0) return failed(kStoppedWithCheckpoint);
    return failed(g_stop_signal != 0 ? 128 + g_stop_signal : 1);
  } catch (const std::exception& e) {
    progress.erase();
    std::cout.flush();
    std::fprintf(stderr, "surgecast: internal error: %s\n", surgecast::one_line(e.what()).c_str());
    return failed(3);
  }
  progress.erase();
  return 0;
}

}  // namespace

// The transcript, the help and the check's report must have reached their
// destination.
int main(int argc, char** argv) { return surgecast::io::finish_standard_output("surgecast", run_main(argc, argv)); }
