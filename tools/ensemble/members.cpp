// prepare: one case directory per member, from a directory of track files or
// from perturbations of the base case's track. Every member is read back with
// the simulator's own readers, and checked as a run would check it, before
// anything is written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "cal/cal.h"
#include "commands.h"
#include "driver/driver.h"
#include "input/readers.h"
#include "io/calendar_time.h"
#include "io/error.h"
#include "io/format.h"
#include "io/free_format.h"
#include "io/output_file.h"
#include "io/run_record.h"
#include "io/text_file.h"
#include "state/model.h"
#include "study.h"

namespace surgecast::ensemble {

namespace {

constexpr const char* kInputs[] = {"card.dat", "map.dat", "depth.txt", "TyphoonTrack.dat", "e_mon.out"};
constexpr const char* kTrackFile = "TyphoonTrack.dat";
constexpr const char* kSeriesFile = "e_mon.out";

// Every file prepare reads gets the check of every input: a regular file
// (a FIFO or a device is refused at once) of bounded size.
std::string read_bytes(const fs::path& p) {
  return io::read_regular_file(p, shown(p), io::TextFile::kDefaultMaxBytes);
}

// The files of a member copied from the base case, as "SHA256  NAME" lines:
// a member's e_mon.out is its own unless it is the copy listed here, and a
// copy follows the base case when the study is prepared again.
constexpr const char* kFromBase = "from-base.sha256";

std::map<std::string, std::string> copies_from_base(const fs::path& dir) {
  std::map<std::string, std::string> copies;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir / kFromBase, ec))) return copies;
  const io::TextFile f(shown(dir / kFromBase), read_bytes(dir / kFromBase));
  for (int l = 1; l <= f.line_count(); ++l) {
    const std::string line(f.line(l));
    if (line.size() > 66 && line.compare(64, 2, "  ") == 0) copies[line.substr(66)] = line.substr(0, 64);
  }
  return copies;
}

// Whether the member in `dir` has a series of its own (one not copied from
// the base case).
bool own_series(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir / kSeriesFile, ec))) return false;
  const auto copies = copies_from_base(dir);
  const auto it = copies.find(kSeriesFile);
  return it == copies.end() || it->second != io::sha256_hex(read_bytes(dir / kSeriesFile));
}

// An error of a reader (which names the file alone) with the file's directory.
Error in_dir(const fs::path& dir, const Error& e) { return Error(shown(dir / e.file()), e.line(), e.message()); }

struct TrackPoint {
  float t, lat, lon, pc, fifth;
};

struct TrackPoints {
  float dt = 0;
  std::vector<TrackPoint> points;
};

// The records of a track file as written (latitude and longitude, which the
// model converts at once): the reader's own targets, record by record.
TrackPoints read_points(io::TextFile file) {
  using io::Target;
  io::FreeFormatReader in(std::move(file));
  TrackPoints b;
  in.skip_line("a header line (line 1)");
  in.read({Target::real(b.dt, "TRACK_DT")});
  in.skip_line("a header line (line 3)");
  TrackPoint r{};
  while (static_cast<int>(b.points.size()) < kMaxTrack &&
         in.read({Target::real(r.t, "time"), Target::real(r.lat, "latitude"), Target::real(r.lon, "longitude"),
                  Target::real(r.pc, "central pressure"), Target::real(r.fifth, "fifth value")},
                 true))
    b.points.push_back(r);
  return b;
}

// The base track moved across and along its heading (km), deepened by dp and
// run faster by `speed`. Local flat-earth kilometres per degree.
TrackPoints perturb(const TrackPoints& base, double cross, double along, double dp, double speed) {
  TrackPoints out = base;
  out.dt = static_cast<float>(static_cast<double>(base.dt) / speed);
  const size_t n = base.points.size();
  for (size_t k = 0; k < n; ++k) {
    const TrackPoint& r = base.points[k];
    const TrackPoint& a = base.points[k == 0 ? 0 : k - 1];
    const TrackPoint& b = base.points[k + 1 < n ? k + 1 : n - 1];
    const double km_lat = 110.57, km_lon = 111.32 * std::cos(static_cast<double>(r.lat) * M_PI / 180.0);
    double east = (static_cast<double>(b.lon) - static_cast<double>(a.lon)) * km_lon;
    double north = (static_cast<double>(b.lat) - static_cast<double>(a.lat)) * km_lat;
    const double len = std::hypot(east, north);
    if (len > 0) {
      east /= len;
      north /= len;
    } else {
      east = 0;
      north = 1;  // a stationary storm: "along" is north
    }
    // Right of the heading is the heading turned clockwise.
    const double de = cross * north + along * east, dn = -cross * east + along * north;
    TrackPoint& o = out.points[k];
    o.lat = static_cast<float>(static_cast<double>(r.lat) + dn / km_lat);
    o.lon = static_cast<float>(static_cast<double>(r.lon) + de / km_lon);
    o.pc = static_cast<float>(static_cast<double>(r.pc) + dp);
    o.t = static_cast<float>(static_cast<double>(r.t) / speed);
  }
  return out;
}

// A track file in the simulator's free-format layout, every value written so
// that it reads back as the same float: an unperturbed member runs the base
// case's storm exactly.
std::string track_text(const TrackPoints& t, const std::string& name) {
  std::string s = io::FreeLine().text("track interval (minutes), member " + name).str() + "\n";
  s += " " + io::exact_real(t.dt) + "\n";
  s += io::FreeLine().text("time(min) latitude longitude pressure(hPa) unused").str() + "\n";
  for (const TrackPoint& r : t.points) {
    for (float v : {r.t, r.lat, r.lon, r.pc, r.fifth}) s += " " + io::exact_real(v);
    s += "\n";
  }
  return s;
}

// A member's inputs as a run reads them: card.dat, map.dat and depth.txt are
// the base case's (read once, into `base`), the track and the series its own.
void check_member(const Model& base, const std::string& track, const std::string& series) {
  Model m;
  m.large_grid = base.large_grid;
  m.p = base.p;
  std::ostringstream sink;
  io::Transcript quiet(sink);
  TYREAD(m, io::TextFile(kTrackFile, track), quiet);
  EMREAD(m, io::TextFile(kSeriesFile, series), quiet);
  compute_kmax(m);
}

struct Planned {
  std::string name;
  std::string track;  // the member's TyphoonTrack.dat
  std::string where;  // the members file or track file, for messages
  int line = 0;
};

std::vector<Planned> plan_from_tracks(const fs::path& members) {
  std::vector<fs::path> tracks;
  // Every NAME.dat but directories: one that is no regular file is refused
  // when read.
  for (const auto& e : fs::directory_iterator(members))
    if (!e.is_directory() && e.path().extension() == ".dat") tracks.push_back(e.path());
  std::sort(tracks.begin(), tracks.end());
  std::vector<Planned> v;
  for (const auto& t : tracks) {
    const std::string name = t.stem().string();
    const std::string why = name_problem(name);
    if (!why.empty()) throw Error(shown(t), why);
    v.push_back({name, read_bytes(t), shown(t), 0});
  }
  return v;
}

std::vector<Planned> plan_from_list(const fs::path& members, const TrackPoints& base) {
  const std::string shown_list = shown(members);
  const io::TextFile list(shown_list, read_bytes(members));
  std::vector<Planned> v;
  std::map<std::string, int> first_line;
  for (int l = 1; l <= list.line_count(); ++l) {
    std::string line(list.line(l));
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string name, extra;
    double cross, along, dp, speed;
    if (!(in >> name)) continue;
    if (!(in >> cross >> along >> dp >> speed) || (in >> extra))
      throw Error(shown_list, l, "expected NAME CROSS_KM ALONG_KM DP_HPA SPEED");
    const std::string why = name_problem(name);
    if (!why.empty()) throw Error(shown_list, l, why);
    const auto [at, fresh] = first_line.emplace(name, l);
    if (!fresh)
      throw Error(shown_list, l, "member name \"" + name + "\" is already used on line " + std::to_string(at->second));
    if (!(speed > 0) || !std::isfinite(speed)) throw Error(shown_list, l, "SPEED must be a finite factor above 0");
    for (double x : {cross, along, dp})
      if (!std::isfinite(x)) throw Error(shown_list, l, "CROSS_KM, ALONG_KM and DP_HPA must be finite numbers");
    v.push_back({name, track_text(perturb(base, cross, along, dp, speed), name), shown_list, l});
  }
  return v;
}


// The names of the option files in every member.
constexpr const char* kPlaceFile = "place.txt";
constexpr const char* kGaugesFile = "gauges.txt";

// The run-options text of a study and its members; throws when the options
// cannot make a run.
std::string run_options_text(const MemberOptions& o) {
  for (const std::string* v : {&o.place, &o.gauges, &o.rasters, &o.start, &o.gauge_every})
    if (v->find_first_of("\n\r") != std::string::npos) throw Error("prepare", "an option's value may not hold a line end");
  if (!o.rasters.empty() && (!io::inside_case(o.rasters) || o.rasters.find('\0') != std::string::npos))
    throw Error("prepare", "--rasters " + o.rasters + ": the rasters of each member go into a directory inside it "
                           "(a relative path without \"..\")");
  if (!o.start.empty() && o.rasters.empty()) throw Error("prepare", "--start needs --rasters");
  if (!o.gauge_every.empty() && o.gauges.empty()) throw Error("prepare", "--gauge-every needs --gauges");
  // The values every member's run would refuse, refused before any member is written.
  if (!o.gauge_every.empty() && !step_count(o.gauge_every))
    throw Error("prepare", "--gauge-every needs a whole number of steps above 0, found " + quote_token(o.gauge_every));
  if (const std::string why = io::calendar_time_problem(o.start); !o.start.empty() && !why.empty())
    throw Error("prepare", "--start needs a time YYYY-MM-DDTHH:MM[:SS] (UTC), found " + quote_token(o.start) + ": " +
                               why);
  std::string s = "# The options of every member's run of surgecast, one a line (written by surgecast-ensemble "
                  "prepare).\n";
  if (!o.place.empty()) s += std::string("--place ") + kPlaceFile + "\n";
  if (!o.gauges.empty()) s += std::string("--gauges ") + kGaugesFile + "\n";
  if (!o.gauge_every.empty()) s += "--gauge-every " + o.gauge_every + "\n";
  if (!o.rasters.empty()) s += "--rasters " + o.rasters + "\n";
  if (o.tables_csv) s += "--tables-csv\n";
  if (!o.start.empty()) s += "--start " + o.start + "\n";
  if (o.large_grid) s += std::string(kLargeGridOption) + "\n";
  return s;
}

// What the member's run-options file holds now ("" when it has none).
std::string current_run_options(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir / kRunOptions, ec))) return "";
  return read_bytes(dir / kRunOptions);
}
}  // namespace

int prepare(const fs::path& base, const fs::path& members, const fs::path& out, bool update,
            const MemberOptions& options) {
  // Everything is read and checked before anything is created: a bad input
  // leaves no study directory behind.
  std::map<std::string, std::string> base_files;
  // The grid's files of a large grid are read once its card.dat has said how
  // large the run takes them.
  auto grid_file = [&](const std::string& f) { return options.large_grid && (f == "map.dat" || f == "depth.txt"); };
  for (const char* f : kInputs) {
    std::error_code ec;
    if (!fs::exists(base / f, ec)) throw Error(shown(base / f), "the base case lacks this file");
    if (!grid_file(f)) base_files[f] = read_bytes(base / f);
  }
  // The options' files, read once: every member gets a copy.
  const std::string run_options = run_options_text(options);
  if (!options.place.empty()) base_files[kPlaceFile] = read_bytes(options.place);
  if (!options.gauges.empty()) base_files[kGaugesFile] = read_bytes(options.gauges);
  // The base case as the run reads it.
  Model bm;
  bm.large_grid = options.large_grid;
  std::ostringstream sink;
  io::Transcript quiet(sink);
  TrackPoints base_points;
  try {
    CREAD(bm, io::TextFile("card.dat", base_files["card.dat"]), quiet);
    for (const char* f : kInputs)
      if (grid_file(f))
        base_files[f] = io::read_regular_file(
            base / f, f, std::max<std::uintmax_t>(io::TextFile::kDefaultMaxBytes, input_size_limit(bm.p, f)));
    MPREAD(bm, io::TextFile("map.dat", base_files["map.dat"]));
    DPREAD(bm, io::TextFile("depth.txt", base_files["depth.txt"]));
    base_points = read_points(io::TextFile(kTrackFile, base_files[kTrackFile]));
  } catch (const Error& e) {
    throw in_dir(base, e);
  }

  std::vector<Planned> plan = fs::is_directory(members) ? plan_from_tracks(members) : plan_from_list(members, base_points);
  if (plan.empty()) throw Error(shown(members), "no member");

  std::error_code ec;
  const bool exists = fs::exists(out / kMembersList, ec);
  if (exists && !update)
    throw Error(shown(out), std::string("is a study already (it has ") + kMembersList +
                                "); prepare --update rewrites its members, or choose a new directory");
  if (!exists && update) throw Error(shown(out / kMembersList), "not found: --update needs a study made by prepare");
  std::optional<DirLock> lock;
  if (exists) lock = lock_study(out);

  // Every member is checked before any is written.
  for (const Planned& p : plan) {
    const fs::path dir = out / p.name;
    if (fs::is_symlink(dir)) throw Error(shown(dir), "is a symbolic link; a member needs a directory of its own");
    if (fs::is_directory(dir) && member_locked(dir))
      throw Error(shown(dir), "is running; let it finish or stop it before preparing it again");
    const std::string series = own_series(dir) ? read_bytes(dir / kSeriesFile) : base_files[kSeriesFile];
    try {
      check_member(bm, p.track, series);
    } catch (const Error& e) {
      const std::string what = "member " + p.name + ": " + e.what();
      throw p.line > 0 ? Error(p.where, p.line, what) : Error(p.where, what);
    }
  }

  if (!exists) {
    fs::create_directories(out);
    lock = lock_study(out);
  }
  int kept = 0;
  for (const Planned& p : plan) {
    const fs::path dir = out / p.name;
    const bool own = own_series(dir);
    fs::create_directories(dir / "output");
    std::string copies;
    auto copy = [&](const char* f) {
      io::write_file(dir / f, shown(dir / f), base_files[f]);
      copies += io::sha256_hex(base_files[f]) + "  " + f + "\n";
    };
    for (const char* f : {"card.dat", "map.dat", "depth.txt"}) copy(f);
    if (!own) copy(kSeriesFile);
    // The options' files, copies of the study's; one no longer given goes.
    for (const char* f : {kPlaceFile, kGaugesFile})
      if (base_files.count(f))
        copy(f);
      else
        fs::remove(dir / f);
    io::write_file(dir / kFromBase, shown(dir / kFromBase), copies);
    io::write_file(dir / kTrackFile, shown(dir / kTrackFile), p.track);
    // Other options than its run had: a result of another run.
    const bool same_options = current_run_options(dir) == run_options;
    io::write_file(dir / kRunOptions, shown(dir / kRunOptions), run_options);
    // A member keeps its result while its run's record matches its inputs.
    if (update && same_options && member_state(dir).state == State::kDone)
      ++kept;
    else
      for (const char* f : {kStatusFile, kTranscriptFile, kStderrFile}) fs::remove(dir / f);
  }
  std::vector<std::string> names;
  for (const Planned& p : plan) names.push_back(p.name);
  io::write_file(out / kRunOptions, shown(out / kRunOptions), run_options);
  io::write_file(out / kMembersList, shown(out / kMembersList), members_list_text(names));

  std::printf("prepared %zu members in %s", plan.size(), out.string().c_str());
  if (update) std::printf(" (%d unchanged and done)", kept);
  std::printf("\n");
  report_unlisted(open_study(out), "left alone");
  return 0;
}

}  // namespace surgecast::ensemble
