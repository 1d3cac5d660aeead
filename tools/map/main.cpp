// surgecast-map: PNG maps and a short summary of a case's results.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "case_data.h"
#include "io/error.h"
#include "io/fields.h"
#include "render.h"

namespace fs = std::filesystem;
using namespace surgecast;
using namespace surgecast::map;

namespace {

const char* kUsage =
    "NAME\n"
    "    surgecast-map - PNG maps of the results of a surgecast run or study\n"
    "\n"
    "SYNOPSIS\n"
    "    surgecast-map COMMAND [CASE_DIR] [options]\n"
    "    surgecast-map --help | --version\n"
    "\n"
    "DESCRIPTION\n"
    "    Maps the results of a surgecast run; CASE_DIR (default .) holds card.dat,\n"
    "    map.dat, depth.txt and the output directory of the run.\n"
    "\n"
    "Commands:\n"
    "  depth     largest flood depth over land (output/time.csv, output/dmax.csv)\n"
    "  arrival   arrival time of a flood depth (output/time.csv); --depth D with D\n"
    "            one of 0.2 0.5 0.7 1 2 3 (default 0.5)\n"
    "  level     water level of a snapshot; --snapshot FILE (default: the last\n"
    "            output/outNNN.dat)\n"
    "  summary   flooded land cells, deepest flood, earliest arrival of 0.5 m\n"
    "\n"
    "On an ensemble directory (of surgecast-ensemble, after summarize), from its\n"
    "summary tables:\n"
    "  envelope    largest maximum depth over the members\n"
    "  exceedance  share of members exceeding --depth D (default 0.5)\n"
    "  earliest    earliest arrival of --depth D over the members\n"
    "\n"
    "Options:\n"
    "  -o FILE   the PNG to write (default output/map-COMMAND.png in CASE_DIR)\n"
    "  --help    this text;  --version  the version\n"
    "\n"
    "Rows of map.dat run north to south, so north is at the top of every map.\n"
    "Sea is grey, dry land sand-coloured, closed cells (code 2) dark grey.\n"
    "\n"
    "EXIT STATUS\n"
    "    0 when the map is written; 1 after an error (one line on standard\n"
    "    error); 2 for a wrong command or option.\n";

constexpr Rgb kSea{200, 204, 208}, kLand{240, 228, 204}, kClosed{99, 99, 99}, kWall{120, 84, 60};

// Sequential, colour-blind safe classes (light to dark).
const std::vector<Rgb> kDepthPalette = {{199, 233, 180}, {127, 205, 187}, {65, 182, 196},
                                        {29, 145, 192},  {34, 94, 168},   {12, 44, 132}};
const std::vector<Rgb> kArrivalPalette = {{128, 0, 38},   {189, 0, 38},  {227, 26, 28},
                                          {252, 78, 42},  {253, 141, 60}, {254, 178, 76}};  // early (dark) to late
const std::vector<Rgb> kLevelPalette = {{255, 255, 204}, {199, 233, 180}, {127, 205, 187}, {65, 182, 196},
                                        {29, 145, 192},  {34, 94, 168},   {12, 44, 132}};

// Class of a value among upper bounds; a value beyond its field is in the top class.
int class_of(const Value& v, const std::vector<float>& upper) {
  if (v.beyond) return static_cast<int>(upper.size());
  for (size_t n = 0; n < upper.size(); ++n)
    if (v.v < upper[n]) return static_cast<int>(n);
  return static_cast<int>(upper.size());
}

MapImage base_image(const Case& c) {
  const Params& p = c.model.p;
  MapImage m;
  m.rows = p.IM;
  m.cols = p.JM;
  m.cell.resize(static_cast<size_t>(p.IM) * static_cast<size_t>(p.JM));
  for (int i = 3; i <= p.IM + 2; ++i)
    for (int j = 3; j <= p.JM + 2; ++j) {
      const int code = c.model.cell_code(i, j);
      const bool wall = c.model.still_depth(i, j) < -500.0f;
      m.cell[static_cast<size_t>(i - 3) * static_cast<size_t>(p.JM) + static_cast<size_t>(j - 3)] =
          code == 2 ? kClosed : wall ? kWall : code == 0 ? kSea : kLand;
      m.has_wall = m.has_wall || wall;
    }
  char sub[160];
  std::snprintf(sub, sizeof sub, "%d x %d cells of %.0f x %.0f m, north at the top", p.IM, p.JM,
                static_cast<double>(p.DX), static_cast<double>(p.DY));
  m.subtitle = sub;
  return m;
}

Rgb& at(MapImage& m, int i, int j) {
  return m.cell[static_cast<size_t>(i - 3) * static_cast<size_t>(m.cols) + static_cast<size_t>(j - 3)];
}

void add_base_legend(MapImage& m, const char* land = "dry land") {
  m.legend.push_back({kLand, land});
  m.legend.push_back({kSea, "sea"});
  m.legend.push_back({kClosed, "closed cell"});
  if (m.has_wall) m.legend.push_back({kWall, "wall (above 500 m)"});
}

const auto& kDepths = surgecast::fields::kArrivalDepths;

MapImage depth_map(const Case& c, const char* time_table = "time.csv", const char* dmax_table = "dmax.csv",
                   const char* title = "Largest flood depth") {
  MapImage m = base_image(c);
  Table time = read_table(c, time_table, 6);
  Table dmax = read_table(c, dmax_table, 1);
  const std::vector<float> upper = {0.5f, 1.0f, 2.0f, 3.0f, 5.0f};
  for (size_t n = 0; n < dmax.i.size(); ++n) {
    if (at(m, dmax.i[n], dmax.j[n]) != kLand) continue;
    const Value& arrived = time.columns[0][n];
    if (!arrived.beyond && arrived.v >= surgecast::fields::kNotSetAbove) continue;  // never deeper than 0.2 m
    at(m, dmax.i[n], dmax.j[n]) = kDepthPalette[static_cast<size_t>(class_of(dmax.columns[0][n], upper))];
  }
  m.title = title;
  m.legend_title = "flood depth (m)";
  const char* labels[6] = {"0.2 - 0.5", "0.5 - 1", "1 - 2", "2 - 3", "3 - 5", "above 5"};
  for (int k = 0; k < 6; ++k) m.legend.push_back({kDepthPalette[static_cast<size_t>(k)], labels[k]});
  add_base_legend(m, "dry land (under 0.2 m)");
  return m;
}

MapImage arrival_map(const Case& c, int q, const char* time_table = "time.csv", const char* what = "Arrival") {
  MapImage m = base_image(c);
  Table time = read_table(c, time_table, 6);
  const std::vector<float> upper = {60.0f, 180.0f, 360.0f, 720.0f, 1440.0f};  // minutes
  for (size_t n = 0; n < time.i.size(); ++n) {
    if (at(m, time.i[n], time.j[n]) != kLand) continue;
    const Value& v = time.columns[static_cast<size_t>(q)][n];
    if (!v.beyond && v.v >= surgecast::fields::kNotSetAbove) continue;
    at(m, time.i[n], time.j[n]) = kArrivalPalette[static_cast<size_t>(class_of(v, upper))];
  }
  char title[64];
  std::snprintf(title, sizeof title, "%s of %g m of flood", what, static_cast<double>(kDepths[q]));
  m.title = title;
  m.legend_title = "model time (h)";
  const char* labels[6] = {"0 - 1", "1 - 3", "3 - 6", "6 - 12", "12 - 24", "after 24"};
  for (int k = 0; k < 6; ++k) m.legend.push_back({kArrivalPalette[static_cast<size_t>(k)], labels[k]});
  add_base_legend(m, "land not reached");
  return m;
}

// Share of the ensemble's members whose flood exceeded a depth.
MapImage share_map(const Case& c, int q) {
  MapImage m = base_image(c);
  Table share = read_table(c, "exceedance.csv", 6);
  const std::vector<float> upper = {0.1001f, 0.2501f, 0.5001f, 0.7501f, 0.9999f};
  for (size_t n = 0; n < share.i.size(); ++n) {
    if (at(m, share.i[n], share.j[n]) != kLand) continue;
    const Value& v = share.columns[static_cast<size_t>(q)][n];
    if (!v.beyond && !(v.v > 0.0f)) continue;
    at(m, share.i[n], share.j[n]) = kDepthPalette[static_cast<size_t>(class_of(v, upper))];
  }
  char title[64];
  std::snprintf(title, sizeof title, "Members exceeding %g m", static_cast<double>(kDepths[q]));
  m.title = title;
  m.legend_title = "share of members";
  const char* labels[6] = {"up to 0.1", "0.1 - 0.25", "0.25 - 0.5", "0.5 - 0.75", "0.75 - 1", "all"};
  for (int k = 0; k < 6; ++k) m.legend.push_back({kDepthPalette[static_cast<size_t>(k)], labels[k]});
  add_base_legend(m, "land never reached");
  return m;
}

MapImage level_map(const Case& c, const fs::path& snapshot) {
  MapImage m = base_image(c);
  std::vector<Value> eta = read_snapshot(c, snapshot);
  const Params& p = c.model.p;
  const std::vector<float> upper = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f};
  for (int i = 3; i <= p.IM + 2; ++i)
    for (int j = 3; j <= p.JM + 2; ++j) {
      const int code = c.model.cell_code(i, j);
      if (code == 2 || c.model.still_depth(i, j) < -500.0f) continue;
      const Value& v = eta[static_cast<size_t>(i - 3) * static_cast<size_t>(p.JM) + static_cast<size_t>(j - 3)];
      // Land shows water only where it stands deeper than the wet threshold.
      if (code > 0 && !v.beyond && !(v.v - c.model.bed_level(i, j) > p.WET_DEPTH)) continue;
      at(m, i, j) = kLevelPalette[static_cast<size_t>(class_of(v, upper))];
    }
  m.title = "Water level, " + snapshot.filename().string();
  m.legend_title = "level above still water (m)";
  const char* labels[7] = {"below 0", "0 - 0.5", "0.5 - 1", "1 - 1.5", "1.5 - 2", "2 - 3", "above 3"};
  for (int k = 0; k < 7; ++k) m.legend.push_back({kLevelPalette[static_cast<size_t>(k)], labels[k]});
  m.legend.push_back({kLand, "dry land"});
  m.legend.push_back({kClosed, "closed cell"});
  if (m.has_wall) m.legend.push_back({kWall, "wall (above 500 m)"});
  return m;
}

int summary(const Case& c) {
  Table time = read_table(c, "time.csv", 6);
  Table dmax = read_table(c, "dmax.csv", 1);
  int flooded = 0;
  Value deepest{0, false};
  int deep_i = 0, deep_j = 0;
  float earliest = surgecast::fields::kNotSet;
  for (size_t n = 0; n < time.i.size(); ++n) {
    const Value& t00 = time.columns[0][n];
    if (t00.beyond || t00.v < surgecast::fields::kNotSetAbove) ++flooded;
    const Value& d = dmax.columns[0][n];
    if ((d.beyond && !deepest.beyond) || (!deepest.beyond && d.v > deepest.v)) {
      deepest = d;
      deep_i = dmax.i[n];
      deep_j = dmax.j[n];
    }
    const Value& t01 = time.columns[1][n];
    if (!t01.beyond && t01.v < earliest) earliest = t01.v;
  }
  std::printf("flooded land cells (deeper than 0.2 m): %d of %zu\n", flooded, time.i.size());
  if (deepest.beyond)
    std::printf("deepest flood: above 9999.9 m at cell (%d, %d)\n", deep_i, deep_j);
  else
    std::printf("deepest flood: %.1f m at cell (%d, %d)\n", static_cast<double>(deepest.v), deep_i, deep_j);
  if (earliest < surgecast::fields::kNotSetAbove)
    std::printf("earliest arrival of 0.5 m: %.1f min (%.1f h)\n", static_cast<double>(earliest),
                static_cast<double>(earliest) / 60.0);
  else
    std::printf("earliest arrival of 0.5 m: never\n");
  return 0;
}

void write_map(const MapImage& m, const fs::path& out) {
  Layout l{};
  std::vector<uint8_t> px = render(m, l);
  write_png(out.string(), px, l.width, l.height);
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "surgecast-map: %s (see surgecast-map --help)\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("a command is needed");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("surgecast-map %s (commit %s)\n", SURGECAST_VERSION, SURGECAST_COMMIT);
    return 0;
  }
  const std::string command = args[0];
  const bool ensemble = command == "envelope" || command == "exceedance" || command == "earliest";
  if (command != "depth" && command != "arrival" && command != "level" && command != "summary" && !ensemble)
    return usage_error("unknown command \"" + command + "\"");
  fs::path dir = ".", out, snapshot;
  float depth = 0.5f;
  bool have_dir = false;
  for (size_t n = 1; n < args.size(); ++n) {
    const std::string& a = args[n];
    auto value = [&]() -> std::string {
      if (n + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++n];
    };
    try {
      if (a == "-o") {
        out = value();
      } else if (a == "--depth" && (command == "arrival" || command == "exceedance" || command == "earliest")) {
        depth = std::stof(value());
      } else if (a == "--snapshot" && command == "level") {
        snapshot = value();
      } else if (!a.empty() && a[0] != '-' && !have_dir) {
        dir = a;
        have_dir = true;
      } else {
        return usage_error("unexpected argument \"" + a + "\"");
      }
    } catch (const std::exception& e) {
      return usage_error(e.what());
    }
  }
  int q = -1;
  for (int k = 0; k < 6; ++k)
    if (std::fabs(depth - kDepths[static_cast<size_t>(k)]) < 1e-6f) q = k;
  if (q < 0) return usage_error("--depth must be one of 0.2 0.5 0.7 1 2 3");
  try {
    if (ensemble) {
      // An ensemble directory: the grid of its first finished member, the
      // tables of its summary.
      fs::path first;
      for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream st(e.path() / "surgecast.status");
        std::string word;
        st >> word;
        if (e.is_directory() && word == "done" && (first.empty() || e.path() < first)) first = e.path();
      }
      if (first.empty()) throw Error(dir.string(), "no finished member found (run surgecast-ensemble first)");
      Case c = read_case(first, fs::exists(first / "depth.txt"));
      c.tables = dir / "summary";
      c.tables_shown = "summary";
      if (out.empty()) out = dir / "summary" / ("map-" + command + ".png");
      if (command == "envelope") write_map(depth_map(c, "earliest.csv", "envelope.csv", "Envelope of the largest flood depth"), out);
      if (command == "exceedance") write_map(share_map(c, q), out);
      if (command == "earliest") write_map(arrival_map(c, q, "earliest.csv", "Earliest arrival"), out);
      std::printf("%s\n", out.string().c_str());
      return 0;
    }
    Case c = read_case(dir, command == "level" || fs::exists(dir / "depth.txt"));
    if (command == "summary") return summary(c);
    if (out.empty()) out = dir / "output" / ("map-" + command + ".png");
    if (command == "depth") {
      write_map(depth_map(c), out);
    } else if (command == "arrival") {
      write_map(arrival_map(c, q), out);
    } else {
      if (snapshot.empty()) snapshot = last_snapshot(c);
      if (snapshot.empty()) throw Error((dir / "output").string(), "no snapshot file outNNN.dat found");
      write_map(level_map(c, snapshot), out);
    }
    std::printf("%s\n", out.string().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "surgecast-map: %s\n", e.what());
    return 1;
  }
  return 0;
}
