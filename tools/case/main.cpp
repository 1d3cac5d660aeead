// Room tools/case (floor 5): surgecast-case, a case directory built from
// rasters, a best track and an open-edge series.
//
// surgecast-case: a complete case directory from a bathymetry/topography
// raster, a best track and an open-edge level, then the case check.
//
// The grid is laid out in a projected CRS around a point, rows grid-south and
// columns grid-east with the open edge beyond the last row; the cells'
// elevations come from the rasters (elevation.h), their codes from the still
// level, the open edge and the polygons; the time step from a Courant number;
// the track from the selected storm (best_track.h) and the edge series from a
// level, a gauge or a tide (edge.h). All files are written as one set through
// the all-or-nothing writer.
#include <sys/stat.h>

#include <cpl_error.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "best_track.h"
#include "driver/check.h"
#include "input/readers.h"
#include "edge.h"
#include "elevation.h"
#include "frame.h"
#include "inputs.h"
#include "io/case_lock.h"
#include "io/error.h"
#include "io/format.h"
#include "io/free_format.h"
#include "io/output_file.h"
#include "io/transcript.h"
#include "state/model.h"
#include "tide_station.h"

namespace {

namespace fs = std::filesystem;
namespace cb = surgecast::casebuild;
using surgecast::Error;

const char* kUsage =
    "Usage: surgecast-case DIR GRID ELEVATION TRACK WINDOW EDGE [OPTIONS]\n"
    "\n"
    "Writes a case directory DIR (card.dat, map.dat, depth.txt, TyphoonTrack.dat,\n"
    "e_mon.out, output/, place.txt and case-build.txt), then checks it as\n"
    "`surgecast check DIR` does and prints the report. Run it with\n"
    "    cd DIR && surgecast --place place.txt\n"
    "\n"
    "Grid:\n"
    "  --centre LAT,LON | --corner LAT,LON   centre of the grid, or the outer\n"
    "                          corner of map line 1, column 1 (the north-west\n"
    "                          corner facing south; degrees, WGS 84)\n"
    "  --cell DX[,DY]          cell size along the rows (north-south) and the\n"
    "                          columns (west-east) of a grid facing south, m\n"
    "  --size IMxJM            rows (north to south) by columns (west to east)\n"
    "  --large-grid            allow a grid beyond 896 cells in either direction\n"
    "                          (run it with surgecast --large-grid)\n"
    "  --azimuth DEG           the direction the open edge faces, degrees\n"
    "                          clockwise from north (default 180: south); the\n"
    "                          rows run that way, the columns 90 degrees\n"
    "                          counter-clockwise of it; it must face the sea\n"
    "  --crs CRS               projected CRS in metres (default: the UTM zone\n"
    "                          of the centre)\n"
    "Elevation:\n"
    "  --elevation FILE        a raster GDAL reads (GeoTIFF, NetCDF, ESRI ASCII\n"
    "                          grid, ...), any CRS; repeat in priority order\n"
    "  --offset M              added to the values of the --elevation before it\n"
    "                          (to the model's datum)\n"
    "  --resample METHOD       average (the area average of the pixels in each\n"
    "                          cell; default), bilinear, cubic or near (at the\n"
    "                          cell centre, for rasters coarser than the cells)\n"
    "  --fill nearest|M        cells no raster covers: the nearest covered\n"
    "                          cell's elevation, or M (default: refused)\n"
    "  --still-level M         still-water level above the datum (TIDE; 0)\n"
    "  --closed FILE           polygons of closed cells (GeoPackage, Shapefile,\n"
    "                          GeoJSON); repeatable\n"
    "  --coast FILE            land polygons settling cells within\n"
    "  --coast-tolerance M     M of the still level (0.5)\n"
    "Track:\n"
    "  --track FILE            RSMC Tokyo best track, IBTrACS v04 CSV, HURDAT2\n"
    "                          or ATCF b-deck (recognised from its lines)\n"
    "  --storm ID | --storm-name NAME --storm-year YEAR\n"
    "  --pressure-column COL   IBTrACS column of central pressure (WMO_PRES)\n"
    "  --bridge-pressure       interpolate across fixes without a pressure\n"
    "Window:\n"
    "  --start TIME            start of the run, YYYY-MM-DDTHH:MM (UTC)\n"
    "  --hours H | --end TIME  its length or its end\n"
    "  --courant C             Courant number of the time step at the deepest\n"
    "                          sea (0.5)\n"
    "  --dt-max S              longest time step (6 s)\n"
    "  --snapshot-minutes M    minutes between snapshots (60)\n"
    "Open edge:\n"
    "  --edge-level M | --edge-gauge FILE | --edge-tide FILE | --edge-station NAME\n"
    "                          a constant level, a CSV of TIME,LEVEL rows (UTC,\n"
    "                          m above the datum) or a table of constituents\n"
    "                          (NAME AMPLITUDE PHASE lines, m and degrees of\n"
    "                          Greenwich phase lag; Z0 LEVEL), or a reference\n"
    "                          station of a harmonics file (levels above its\n"
    "                          datum)\n"
    "  --harmonics FILE        the harmonics file (TCD) of --edge-station\n"
    "                          (default: the one of xtide-data)\n"
    "  --surge-offset M        added to the edge level (0)\n"
    "\n"
    "Exit status: 0 when the case is written and its check finds no error, 1\n"
    "when the check finds errors, 2 for a usage error, 3 when the case cannot be\n"
    "built.\n";

constexpr const char* kMarker = "# case written by surgecast-case";

struct Options {
  std::string dir;
  double lat = NAN, lon = NAN;
  bool corner = false;
  double dx = 0, dy = 0;
  int im = 0, jm = 0;
  double azimuth = 180;
  std::string crs;
  std::vector<cb::ElevationSource> rasters;
  cb::FillRule fill;
  std::string resampling = "average";
  double still = 0;
  std::vector<std::string> closed;
  std::string coast;
  double coast_tolerance = 0.5;
  std::string track, storm, storm_name, pressure_column = "WMO_PRES";
  int storm_year = 0;
  bool bridge = false;
  bool large_grid = false;
  cb::Seconds start = 0, end = 0;
  bool have_start = false, have_end = false;
  double hours = 0;
  double courant = 0.5, dt_max = 6.0, snapshot_minutes = 60;
  bool have_level = false;
  double edge_level = 0, surge = 0;
  std::string edge_gauge, edge_tide, edge_station, harmonics;
  std::vector<std::string> words;
};

bool number(const std::string& s, double& v) { return surgecast::io::parse_decimal(s, v); }

bool pair_of(const std::string& s, char sep, double& a, double& b) {
  const auto k = s.find(sep);
  if (k == std::string::npos) return false;
  return number(s.substr(0, k), a) && number(s.substr(k + 1), b);
}

int usage(const std::string& why) {
  std::fprintf(stderr, "surgecast-case: %s (see surgecast-case --help)\n", surgecast::one_line(why).c_str());
  return 2;
}

int parse(int argc, char** argv, Options& o) {
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    o.words.push_back(a);
    if (a.empty() || a[0] != '-') {
      if (!o.dir.empty()) return usage("one case directory at most, found \"" + a + "\" after \"" + o.dir + "\"");
      o.dir = a;
      continue;
    }
    if (a == "--bridge-pressure") {
      o.bridge = true;
      continue;
    }
    if (a == "--large-grid") {
      o.large_grid = true;
      continue;
    }
    if (k + 1 >= argc) return usage(a + " needs a value");
    const std::string v = argv[++k];
    o.words.push_back(v);
    double x = 0, y = 0;
    auto num = [&](double& out) {
      if (!number(v, out)) throw std::invalid_argument(a + " expects a number, found \"" + v + "\"");
    };
    try {
      if (a == "--centre" || a == "--center" || a == "--corner") {
        if (!pair_of(v, ',', o.lat, o.lon)) return usage(a + " expects LAT,LON, found \"" + v + "\"");
        o.corner = a == "--corner";
      } else if (a == "--cell") {
        if (pair_of(v, ',', x, y)) o.dx = x, o.dy = y;
        else num(o.dx), o.dy = o.dx;
      } else if (a == "--size") {
        if (!pair_of(v, 'x', x, y) || x != std::floor(x) || y != std::floor(y) || !(x >= 1 && x <= 1e6) ||
            !(y >= 1 && y <= 1e6))
          return usage("--size expects IMxJM, found \"" + v + "\"");
        o.im = static_cast<int>(x), o.jm = static_cast<int>(y);
      } else if (a == "--azimuth") {
        num(o.azimuth);
      } else if (a == "--crs") {
        o.crs = v;
      } else if (a == "--elevation") {
        o.rasters.push_back({v, 0});
      } else if (a == "--offset") {
        if (o.rasters.empty()) return usage("--offset follows the --elevation it applies to");
        num(o.rasters.back().offset);
      } else if (a == "--fill") {
        if (v == "nearest") o.fill.kind = cb::FillRule::Kind::kNearest;
        else num(o.fill.value), o.fill.kind = cb::FillRule::Kind::kValue;
      } else if (a == "--resample") {
        o.resampling = v;
      } else if (a == "--still-level") {
        num(o.still);
      } else if (a == "--closed") {
        o.closed.push_back(v);
      } else if (a == "--coast") {
        o.coast = v;
      } else if (a == "--coast-tolerance") {
        num(o.coast_tolerance);
      } else if (a == "--track") {
        o.track = v;
      } else if (a == "--storm") {
        o.storm = v;
      } else if (a == "--storm-name") {
        o.storm_name = v;
      } else if (a == "--storm-year") {
        num(x);
        if (x != std::floor(x) || !(x >= 1 && x <= 9999))
          return usage("--storm-year expects a year, found \"" + v + "\"");
        o.storm_year = static_cast<int>(x);
      } else if (a == "--pressure-column") {
        o.pressure_column = v;
      } else if (a == "--start" || a == "--end") {
        cb::Seconds t = 0;
        if (!cb::parse_utc(v, t)) return usage(a + " expects YYYY-MM-DDTHH:MM (UTC), found \"" + v + "\"");
        (a == "--start" ? o.start : o.end) = t;
        (a == "--start" ? o.have_start : o.have_end) = true;
      } else if (a == "--hours") {
        num(o.hours);
      } else if (a == "--courant") {
        num(o.courant);
      } else if (a == "--dt-max") {
        num(o.dt_max);
      } else if (a == "--snapshot-minutes") {
        num(o.snapshot_minutes);
      } else if (a == "--edge-level") {
        num(o.edge_level), o.have_level = true;
      } else if (a == "--edge-gauge") {
        o.edge_gauge = v;
      } else if (a == "--edge-tide") {
        o.edge_tide = v;
      } else if (a == "--edge-station") {
        o.edge_station = v;
      } else if (a == "--harmonics") {
        o.harmonics = v;
      } else if (a == "--surge-offset") {
        num(o.surge);
      } else {
        return usage("unknown option \"" + a + "\"");
      }
    } catch (const std::invalid_argument& e) {
      return usage(e.what());
    }
  }
  if (o.dir.empty()) return usage("expected the case directory");
  if (std::isnan(o.lat)) return usage("expected --centre LAT,LON or --corner LAT,LON");
  if (o.dx <= 0 || o.dy <= 0) return usage("expected --cell DX[,DY] above 0 m");
  if (o.im <= 0 || o.jm <= 0) return usage("expected --size IMxJM");
  if (o.rasters.empty()) return usage("expected at least one --elevation FILE");
  if (o.track.empty()) return usage("expected --track FILE");
  if (o.storm.empty() == (o.storm_name.empty() || o.storm_year == 0))
    return usage("expected --storm ID, or --storm-name NAME with --storm-year YEAR");
  if (!o.have_start) return usage("expected --start TIME");
  if (o.have_end == (o.hours > 0)) return usage("expected --hours H or --end TIME");
  if (!o.have_end) o.end = o.start + static_cast<cb::Seconds>(std::llround(o.hours * 3600.0));
  if (o.end <= o.start) return usage("the run must end after it starts");
  if (o.have_level + !o.edge_gauge.empty() + !o.edge_tide.empty() + !o.edge_station.empty() != 1)
    return usage("expected one of --edge-level M, --edge-gauge FILE, --edge-tide FILE and --edge-station NAME");
  if (!o.harmonics.empty() && o.edge_station.empty()) return usage("--harmonics goes with --edge-station");
  if (!(o.courant > 0 && o.courant <= 1)) return usage("--courant must lie in (0, 1]");
  if (!(o.dt_max > 0)) return usage("--dt-max must be above 0 s");
  if (!(o.snapshot_minutes > 0)) return usage("--snapshot-minutes must be above 0");
  return 0;
}

// A time step: C times the stable limit at the deepest sea, at most dt_max,
// rounded down to two significant digits.
float time_step(double courant, double dt_max, float h_max, float dx, float dy) {
  double dt = dt_max;
  if (h_max > 0) dt = std::min(dt_max, courant * static_cast<double>(surgecast::largest_stable_dt(h_max, dx, dy)));
  const double digits = 1 - std::floor(std::log10(dt));
  return static_cast<float>(std::floor(dt * std::pow(10.0, digits)) / std::pow(10.0, digits));
}

std::string card_text(float dt, float dx, float dy, float tide, int im, int jm, int kout) {
  using surgecast::io::exact_real;
  return "DT(s) DX(m) DY(m)\n" + exact_real(dt) + " " + exact_real(dx) + " " + exact_real(dy) +
         "\nIREG (mode, echoed only)\n1\nHWAVE TWAVE TIDE(m)\n0 0 " + exact_real(tide) +
         "\nKMAX(replaced by the run length) IM JM\n0 " + std::to_string(im) + " " + std::to_string(jm) +
         "\nKDEF1 KDEF2 (bed-change window; none here)\n0 -1\nKOUT (steps between snapshots)\n" +
         std::to_string(kout) + "\nunused\n0\n";
}

// The case directory: new, or one this program wrote.
void prepare_directory(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) throw Error(dir.string(), "is a symbolic link; give the case directory itself");
    if (!S_ISDIR(st.st_mode)) throw Error(dir.string(), "exists and is not a directory");
    bool empty = fs::is_empty(dir);
    struct stat mk {};
    const fs::path marker = dir / "case-build.txt";
    bool ours = false;
    if (::lstat(marker.c_str(), &mk) == 0 && S_ISREG(mk.st_mode)) {
      const std::string text = surgecast::io::read_regular_file(marker, marker.string(), 1 << 20);
      ours = text.rfind(kMarker, 0) == 0;
    }
    if (!empty && !ours)
      throw Error(dir.string(), "exists and holds files that surgecast-case did not write; choose a new directory");
  } else {
    // With the parents it lacks, as mkdir -p makes them.
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Error(dir.string(), "cannot create the case directory: " + ec.message());
  }
  const fs::path out = dir / "output";
  if (::lstat(out.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw Error(out.string(), "exists and is not a directory");
  } else {
    std::error_code ec;
    fs::create_directory(out, ec);
    if (ec) throw Error(out.string(), "cannot create the directory: " + ec.message());
  }
}

std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

int build(const Options& o) {
  std::vector<std::string> report;
  // Grid.
  const cb::GridFrame g = cb::make_frame(o.lat, o.lon, o.corner, o.dx, o.dy, o.im, o.jm, o.azimuth, o.crs, "grid", o.large_grid);
  surgecast::results::Projection proj(g.frame.crs);
  double lat0, lon0, latc, lonc;
  proj.to_geographic(g.frame.north0, g.frame.east0, lat0, lon0);
  {
    const surgecast::results::PlanePoint c = g.at(0.5 * (g.IM - 1), 0.5 * (g.JM - 1));
    proj.to_geographic(c.north, c.east, latc, lonc);
  }
  const bool south = g.frame.north_up();
  report.push_back("grid: " + std::to_string(g.IM) + " x " + std::to_string(g.JM) + " cells of " + fixed(o.dx, 2) +
                   " x " + fixed(o.dy, 2) + " m in " + proj.name() + " (" + g.frame.crs + "); " +
                   (south ? "north-west cell" : "first cell (map line 1, column 1)") + " at " + fixed(lat0, 5) +
                   " N " + fixed(lon0, 5) + " E; open edge facing " +
                   (south ? std::string("south") : "azimuth " + fixed(o.azimuth, 2) + " degrees"));
  // Elevation and codes.
  const cb::Elevation el = cb::resample(g, o.rasters, o.fill, o.resampling);
  for (size_t s = 0; s < o.rasters.size(); ++s)
    report.push_back("elevation: " + std::to_string(el.count[s]) + " cells from " + o.rasters[s].path +
                     " (" + (o.resampling == "average" ? std::string("area average") : o.resampling) + ", offset " + fixed(o.rasters[s].offset, 3) + " m)");
  if (el.filled > 0)
    report.push_back("elevation: " + std::to_string(el.filled) + " cells covered by no raster, filled with " +
                     (o.fill.kind == cb::FillRule::Kind::kNearest ? std::string("the nearest covered cell's elevation")
                                                                  : fixed(o.fill.value, 3) + " m"));
  // The open edge must face the sea: the row beyond it mostly water.
  if (const cb::EdgeRow beyond = cb::beyond_open_edge(g, o.rasters, o.resampling, o.still);
      beyond.covered > 0 && 2 * beyond.land > beyond.covered)
    throw Error("grid", "the open edge, facing azimuth " + fixed(o.azimuth, 2) + " degrees, faces land: " +
                            std::to_string(beyond.land) + " of the " + std::to_string(beyond.covered) +
                            " cells of the row beyond it lie at or above the still level; give the --azimuth of "
                            "the direction the coast opens to the sea");
  const cb::Classes cls = cb::classify(g, el.z, o.still, o.closed, o.coast, o.coast_tolerance);
  report.push_back("cells: " + std::to_string(cls.sea) + " sea, " + std::to_string(cls.land) + " land (" +
                   std::to_string(cls.low_land) + " of them below the still level, not connected to the open edge), " +
                   std::to_string(cls.closed) + " closed" +
                   (o.coast.empty() ? "" : "; " + std::to_string(cls.coast_settled) + " settled by the coastline"));
  // Time step.
  float h_max = 0;
  for (size_t k = 0; k < el.z.size(); ++k)
    if (cls.code[k] == 0)
      h_max = std::max(h_max, static_cast<float>(o.still) - std::max(static_cast<float>(el.z[k]), -500.0f));
  const float dt = time_step(o.courant, o.dt_max, h_max, static_cast<float>(o.dx), static_cast<float>(o.dy));
  const int kout = std::max(1, static_cast<int>(std::lround(o.snapshot_minutes * 60.0 / static_cast<double>(dt))));
  report.push_back("time step: " + surgecast::io::exact_real(dt) + " s (Courant number " + fixed(o.courant, 2) +
                   " at the deepest sea, " + fixed(h_max, 2) + " m, at most " + fixed(o.dt_max, 2) +
                   " s); a snapshot every " + std::to_string(kout) + " steps");
  // Track.
  const surgecast::io::TextFile tf = cb::read_text_input(o.track);
  const cb::TrackFormat fmt = cb::detect_format(tf);
  const std::vector<cb::Storm> storms = cb::read_storms(tf, fmt, o.pressure_column);
  const cb::Storm& storm = cb::select_storm(storms, o.track, o.storm, o.storm_name, o.storm_year);
  const cb::RunTrack track = cb::interpolate(storm, o.track, o.start, o.end, lonc, o.bridge, surgecast::kMaxTrack);
  const std::string track_text = cb::track_file_text(
      track, "storm " + storm.id + (storm.name.empty() ? "" : " " + storm.name) + " from " + o.track + ", every " +
                 std::to_string(track.interval) + " min from " + cb::format_utc(o.start));
  {
    // The run's own reader takes the file as written.
    surgecast::Model m;
    std::ostringstream sink;
    surgecast::io::Transcript t(sink);
    m.p.IM = g.IM, m.p.JM = g.JM, m.p.DX = static_cast<float>(o.dx), m.p.DY = static_cast<float>(o.dy);
    surgecast::TYREAD(m, surgecast::io::TextFile("TyphoonTrack.dat", track_text), t);
    if (m.track.NTRACK != static_cast<int>(track.records.size()))
      throw Error("TyphoonTrack.dat", "the run would read " + std::to_string(m.track.NTRACK) + " of its " +
                                          std::to_string(track.records.size()) + " records");
  }
  double pmin = 1e9, pmax = -1e9;
  for (const auto& r : track.records) pmin = std::min(pmin, r.pressure), pmax = std::max(pmax, r.pressure);
  report.push_back("track: " + storm.id + (storm.name.empty() ? "" : " " + storm.name) + " (" +
                   cb::format_name(fmt) + "), " + std::to_string(track.records.size()) + " records every " +
                   std::to_string(track.interval) + " min from " + cb::format_utc(o.start) +
                   ", along the great circle between fixes, pressure linear: " + fixed(pmin, 1) + " to " +
                   fixed(pmax, 1) + " hPa");
  // Open edge.
  cb::EdgeSeries edge;
  std::string edge_what;
  if (o.have_level) {
    edge = cb::constant_edge(o.edge_level, o.end - o.start);
    edge_what = "a constant level";
  } else if (!o.edge_gauge.empty()) {
    edge = cb::gauge_edge(cb::read_text_input(o.edge_gauge), o.start, o.end);
    edge_what = "the gauge record " + o.edge_gauge;
  } else if (!o.edge_tide.empty()) {
    edge = cb::tide_edge(cb::read_tide_table(cb::read_text_input(o.edge_tide)), o.start, o.end);
    edge_what = "the tide of " + o.edge_tide;
  } else {
    const std::string file = o.harmonics.empty() ? cb::default_harmonics_file() : o.harmonics;
    if (file.empty())
      throw Error("/usr/share/xtide", "no harmonics file (install xtide-data, or give --harmonics FILE)");
    const cb::StationTide st = cb::station_edge(file, o.edge_station, o.start, o.end);
    edge = st.series;
    edge_what = "the tide of " + st.name + " (" + fixed(st.lat, 4) + ", " + fixed(st.lon, 4) + ") from " + file +
                ", levels above its datum";
  }
  const std::string edge_text = cb::edge_file_text(edge, o.surge);
  double lo = 1e9, hi = -1e9;
  for (size_t n = 1; n < edge.level.size(); ++n)
    lo = std::min(lo, edge.level[n] + o.surge), hi = std::max(hi, edge.level[n] + o.surge);
  report.push_back("open edge: " + edge_what + (o.surge != 0 ? " plus a surge of " + fixed(o.surge, 3) + " m" : "") +
                   ", " + std::to_string(edge.level.size()) + " records every " + std::to_string(edge.interval) +
                   " min; levels " + fixed(lo, 3) + " to " + fixed(hi, 3) +
                   " m above the datum; the scheme holds the open edge at twice the level above the still water, " +
                   fixed(2 * (lo - o.still), 3) + " to " + fixed(2 * (hi - o.still), 3) + " m");
  // The files, as one set.
  std::string build_record = std::string(kMarker) + "\n# surgecast-case";
  for (const std::string& w : o.words) build_record += " " + w;
  build_record += "\n";
  for (const std::string& l : report) build_record += l + "\n";
  build_record += "start = " + cb::format_utc(o.start) + "\n";
  const fs::path dir = o.dir;
  prepare_directory(dir);
  const std::vector<std::string> names = {"card.dat", "map.dat", "depth.txt", "TyphoonTrack.dat", "e_mon.out",
                                          "place.txt", "case-build.txt"};
  const std::vector<std::string> contents = {
      card_text(dt, static_cast<float>(o.dx), static_cast<float>(o.dy), static_cast<float>(o.still), g.IM, g.JM, kout),
      cb::map_text(g, cls), cb::depth_text(g, el.z), track_text, edge_text, cb::placement_text(g, cb::format_utc(o.start)), build_record};
  std::vector<fs::path> targets;
  std::vector<std::string> displays;
  for (const auto& n : names) targets.push_back(dir / n), displays.push_back((dir / n).string());
  {
    // The run's lock while the set goes in: never under a run reading the case.
    const surgecast::io::CaseLock lock(dir);
    surgecast::io::write_files_together(targets, displays, contents);
  }
  for (const std::string& l : report) std::printf("%s\n", l.c_str());
  const char* large = o.large_grid ? " --large-grid" : "";
  std::printf("case written to %s; run it with: cd %s && surgecast --place place.txt%s (with --rasters DIR for "
              "rasters on the storm's calendar time, from %s)\n",
              o.dir.c_str(), o.dir.c_str(), large, cb::format_utc(o.start).substr(0, 16).c_str());
  std::printf("check of %s:\n", o.dir.c_str());
  std::fflush(stdout);
  if (o.large_grid) return surgecast::check_command({o.dir, "--large-grid"});
  return surgecast::check_command({o.dir});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  if (const int rc = parse(argc, argv, o)) return rc;
  // GDAL's own messages stay off stderr: a raster or polygon file it cannot
  // read is the one error line, which carries its message.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  try {
    return build(o);
  } catch (const Error& e) {
    std::fprintf(stderr, "surgecast-case: %s\n", surgecast::one_line(e.what()).c_str());
    return 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "surgecast-case: %s\n", surgecast::one_line(e.what()).c_str());
    return 3;
  }
}
