// surgecast-map: maps (PNG, PDF, SVG) and a short summary of a case's results.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include "case_data.h"
#include "cal/cal.h"
#include "frame/frame.h"
#include "io/build_name.h"
#include "input/readers.h"
#include "io/error.h"
#include "io/free_format.h"
#include "io/member_list.h"
#include "results/fields.h"
#include "io/run_record.h"
#include "io/standard_output.h"
#include "io/transcript.h"
#include "render.h"
#include "state/wall.h"
#ifdef SURGECAST_MAP_PLACEMENT
#include "results/placement.h"
#endif

namespace fs = std::filesystem;
using namespace surgecast;
using namespace surgecast::map;

namespace {

const char* kHead =
    "NAME\n"
    "    surgecast-map - maps (PNG, PDF or SVG) of the results of a surgecast run or study\n"
    "\n"
    "SYNOPSIS\n"
    "    surgecast-map COMMAND [CASE_DIR] [options] [--large-grid]\n"
    "    surgecast-map COMMAND --help\n"
    "    surgecast-map --help | --version\n"
    "\n"
    "DESCRIPTION\n"
    "    Maps the results of a surgecast run; CASE_DIR (default .) holds card.dat,\n"
    "    map.dat, depth.txt, TyphoonTrack.dat and the output directory of the run.\n"
    "    --large-grid reads a case of a run given --large-grid (a grid beyond 896\n"
    "    cells in either direction).\n"
    "\n"
    "COMMANDS\n";

struct Command {
  const char* name;
  const char* synopsis;
  const char* text;
};

const Command kCommands[] = {
    {"depth", "depth [CASE_DIR] [-o FILE] [--width N]",
     "Largest flood depth over land (output/time.csv, output/dmax.csv), in\n"
     "classes 0.2-0.5, 0.5-1, 1-2, 2-3, 3-5 and above 5 m. Default file\n"
     "output/map-depth.png.\n"},
    {"arrival", "arrival [CASE_DIR] [--depth D] [-o FILE] [--width N]",
     "Model time at which the flood first stood deeper than D (one of 0.2 0.5 0.7\n"
     "1 2 3, default 0.5), on a continuous scale over the whole hours from the\n"
     "first arrival to the last (output/time.csv). Default file\n"
     "output/map-arrival-Dm.png.\n"},
    {"level", "level [CASE_DIR] [--snapshot FILE] [-o FILE] [--width N]",
     "Water of a snapshot: the depth above the ground on land (the classes of\n"
     "depth) and the level above the still water at sea (a colour bar). FILE is\n"
     "looked for in CASE_DIR, then in CASE_DIR/output (default: the last\n"
     "output/outNNN.dat); most-flooded is the snapshot with the most land under\n"
     "water deeper than 0.2 m. Default file output/map-level-outNNN.png.\n"},
    {"summary", "summary [CASE_DIR]",
     "Flooded land cells, the deepest flood and the earliest arrival of 0.5 m,\n"
     "with their cells by map line and column.\n"},
    {"envelope", "envelope ENSEMBLE_DIR [-o FILE] [--width N]",
     "On an ensemble directory (of surgecast-ensemble, after summarize): the\n"
     "largest maximum depth over the members. Default file\n"
     "summary/map-envelope.png.\n"},
    {"exceedance", "exceedance ENSEMBLE_DIR [--depth D] [-o FILE] [--width N]",
     "Share of the members whose flood exceeded D (default 0.5). Default file\n"
     "summary/map-exceedance-Dm.png.\n"},
    {"earliest", "earliest ENSEMBLE_DIR [--depth D] [-o FILE] [--width N]",
     "Earliest arrival of D over the members. Default file\n"
     "summary/map-earliest-Dm.png.\n"},
};

const char* kOptions =
    "\n"
    "OPTIONS (--opt=value works as --opt value)\n"
    "    -o FILE          the map to write; PNG, PDF or SVG by its extension\n"
    "    --width N        width of the picture in pixels (points for PDF and SVG);\n"
    "                     default: the map fits about 700 x 800\n"
    "    --depth D        the flood depth of arrival, exceedance and earliest\n"
    "    --snapshot FILE  the snapshot of level (most-flooded: the flood at its height)\n"
    "    --help           this text;  --version  the version\n"
    "\n"
    "    Rows of map.dat run north to south, so north is at the top of every map;\n"
    "    cells keep their shape (DY wide, DX tall). The frame carries the map line\n"
    "    and column numbers (top and left) and the coordinates of the result\n"
    "    tables in km (bottom and right); the storm track is drawn with the model\n"
    "    time of its points.\n"
    "\n"
    "EXIT STATUS\n"
    "    0 when the map is written; 1 after an error (one line on standard\n"
    "    error); 2 for a wrong command or option.\n";

void print_usage(const Command* only) {
  if (only) {
    std::printf("Usage: surgecast-map %s\n\n%s%s", only->synopsis, only->text, kOptions);
    return;
  }
  std::fputs(kHead, stdout);
  for (const Command& c : kCommands) {
    std::printf("    %s\n", c.synopsis);
    std::istringstream in(c.text);
    std::string line;
    while (std::getline(in, line)) std::printf("        %s\n", line.c_str());
  }
  std::fputs(kOptions, stdout);
}

constexpr Rgb kSea{200, 204, 208}, kLand{240, 228, 204}, kClosed{99, 99, 99}, kWall{120, 84, 60};

// The depth classes (results/fields.h): their colours, labels and the upper
// bounds of all but the last.
const std::vector<Rgb> kDepthPalette = [] {
  std::vector<Rgb> v;
  for (const fields::DepthClass& c : fields::kDepthClasses) v.push_back({c.red, c.green, c.blue});
  return v;
}();
const std::vector<float> kDepthUpper = [] {
  std::vector<float> v;
  for (size_t k = 0; k + 1 < fields::kDepthClasses.size(); ++k) v.push_back(fields::kDepthClasses[k].upper);
  return v;
}();
// Early (dark purple) to late (yellow), of many hues so that an hour apart
// reads as a different colour; lightness rises evenly (colour-blind safe).
const std::vector<Rgb> kArrivalStops = {{68, 1, 84},    {72, 40, 120},  {62, 74, 137},   {49, 104, 142},
                                        {38, 130, 142}, {31, 158, 137}, {53, 183, 121},  {109, 205, 89},
                                        {180, 222, 44}, {253, 231, 37}};
// Low (light) to high (dark) sea level; purple to tell it from the depth classes.
const std::vector<Rgb> kSeaLevelStops = {{239, 237, 245}, {188, 189, 220}, {128, 125, 186}, {84, 39, 143},
                                         {63, 0, 125}};

// Class of a value among upper bounds; a value beyond its field is in the top class.
int class_of(const Value& v, const std::vector<float>& upper) {
  if (v.beyond) return static_cast<int>(upper.size());
  for (size_t n = 0; n < upper.size(); ++n)
    if (v.v < upper[n]) return static_cast<int>(n);
  return static_cast<int>(upper.size());
}

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string cell_name(int i, int j) { return "map " + map_line_column(i, j); }

// The case's name, its track and run date, read beside the grid.
struct CaseContext {
  std::string name;
  std::string run_date;  // empty when no run record
  bool have_track = false;
  // The frame the run put the grid in (its record's placement, else the
  // fixed frame); none for a placed run whose record does not say where.
  std::optional<Frame> frame;
  float run_minutes = 0;  // 0 when the series is not readable
  int members = 0;        // of an ensemble
};

std::string case_name(const fs::path& dir) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  std::string n = p.filename().string();
  return n.empty() ? dir.string() : n;
}

// "2026-12-20T13:16:25Z" as "2026-12-20 13:16 UTC".
std::string shown_time(const std::string& iso) {
  if (iso.size() >= 16 && iso[10] == 'T') return iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC";
  return iso;
}

CaseContext read_context(Case& c, const fs::path& dir) {
  CaseContext e;
  e.name = case_name(dir);
  std::ostringstream sink;
  io::Transcript quiet(sink);
  e.frame = fixed_frame(c.model.p);
  try {
    e.frame = case_frame(c);
  } catch (const Error&) {
    // No run on record: the fixed frame of the inputs.
  }
  try {
    if (e.frame && e.frame->placed) {
      // The track where the run put it: through the run's own projection.
#ifdef SURGECAST_MAP_PLACEMENT
      const results::Projection proj(e.frame->crs);
      const Frame f = *e.frame;
      TYREAD(c.model, dir, quiet, {}, [&](float lat, float lon, float& south, float& east) {
        results::track_position(proj, f, lat, lon, south, east);
      });
      e.have_track = true;
#endif
    } else if (e.frame) {
      TYREAD(c.model, dir, quiet);
      e.have_track = true;
    }
  } catch (const Error&) {
  }
  try {
    EMREAD(c.model, dir, quiet);
    e.run_minutes = static_cast<float>(compute_kmax(c.model) - 1) * c.model.p.DT / 60.0f;
  } catch (const Error&) {
  }
  try {
    const io::RunRecord& r = run_record(c);
    e.run_date = shown_time(r.ended.empty() ? r.started : r.ended);
  } catch (const Error&) {
  }
  return e;
}

MapImage base_image(const Case& c, const CaseContext& e) {
  const Params& p = c.model.p;
  MapImage m;
  m.rows = p.IM;
  m.cols = p.JM;
  m.dx = p.DX;
  m.dy = p.DY;
  m.cell.resize(static_cast<size_t>(p.IM) * static_cast<size_t>(p.JM));
  for (int i = 3; i <= p.IM + 2; ++i)
    for (int j = 3; j <= p.JM + 2; ++j) {
      const int code = c.model.cell_code(i, j);
      const bool wall = is_wall(c.model.still_depth(i, j));
      m.cell[static_cast<size_t>(i - 3) * static_cast<size_t>(p.JM) + static_cast<size_t>(j - 3)] =
          code == 2 ? kClosed : wall ? kWall : code == 0 ? kSea : kLand;
      m.has_wall = m.has_wall || wall;
    }
  // The map coordinates of the frame the run used, named on the axes.
  if (e.frame && e.frame->placed && e.frame->north_up()) {
    for (int i = 3; i <= p.IM + 2; ++i) m.coord_x.push_back(static_cast<float>(e.frame->centre(i, 3).north));
    for (int j = 3; j <= p.JM + 2; ++j) m.coord_y.push_back(static_cast<float>(e.frame->centre(3, j).east));
  } else if (e.frame && e.frame->placed) {
    // A turned grid has no northing per row: the axes give the distance
    // from the first cell along the grid's own rows and columns.
    for (int i = 3; i <= p.IM + 2; ++i) m.coord_x.push_back(-static_cast<float>((i - 3) * e.frame->step_i));
    for (int j = 3; j <= p.JM + 2; ++j) m.coord_y.push_back(static_cast<float>((j - 3) * e.frame->step_j));
  } else if (e.frame) {
    for (int i = 3; i <= p.IM + 2; ++i) m.coord_x.push_back(c.model.coord_x(i, 3));
    for (int j = 3; j <= p.JM + 2; ++j) m.coord_y.push_back(c.model.coord_y(3, j));
  }
  if (e.frame) {
    m.north_label = axis_label(*e.frame, true);
    m.east_label = axis_label(*e.frame, false);
  }
  std::string line = (e.members > 0 ? "ensemble " : "case ") + e.name + "  ·  " + std::to_string(p.IM) + " x " +
                     std::to_string(p.JM) + " cells of " + fmt("%g", static_cast<double>(p.DX)) + " x " +
                     fmt("%g", static_cast<double>(p.DY)) + " m";
  m.subtitle.push_back(line);
  std::string second;
  if (e.members > 0) second = std::to_string(e.members) + " member" + (e.members == 1 ? "" : "s");
  if (!e.run_date.empty()) second += (second.empty() ? "" : "  ·  ") + std::string("run of ") + e.run_date;
  if (e.run_minutes > 0)
    second += (second.empty() ? "" : "  ·  ") + fmt("%g h of model time", static_cast<double>(e.run_minutes) / 60.0);
  if (!second.empty()) m.subtitle.push_back(second);
  if (e.have_track) {
    const Track& tr = c.model.track;
    for (int k = 1; k <= tr.NTRACK; ++k) {
      const double hours = static_cast<double>(k - 1) * static_cast<double>(tr.TRACK_DT) / 60.0;
      m.track.push_back({tr.track_i[static_cast<size_t>(k)], tr.track_j[static_cast<size_t>(k)], fmt("%g h", hours)});
    }
  }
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

void add_depth_classes(MapImage& m) {
  for (const fields::DepthClass& c : fields::kDepthClasses) m.legend.push_back({{c.red, c.green, c.blue}, c.label});
}

std::string depth_text(int q) { return fmt("%g", static_cast<double>(fields::kArrivalDepths[static_cast<size_t>(q)])); }

// Ticks for a bar from lo to hi: a nice step giving about five intervals.
std::vector<float> bar_ticks(float lo, float hi) {
  std::vector<float> t;
  if (!(hi > lo)) return {lo};
  const double step = nice_length((static_cast<double>(hi) - static_cast<double>(lo)) / 5);
  for (double v = std::ceil(static_cast<double>(lo) / step) * step; v <= static_cast<double>(hi) + 1e-6 * step;
       v += step)
    t.push_back(static_cast<float>(std::fabs(v) < 1e-9 * step ? 0.0 : v));
  return t;
}

MapImage depth_map(const Case& c, const CaseContext& e, const io::TableLayout& time_table = io::kTimeTable,
                   const io::TableLayout& dmax_table = io::kDmaxTable, const char* title = "Largest flood depth") {
  MapImage m = base_image(c, e);
  Table time = read_table(c, time_table);
  Table dmax = read_table(c, dmax_table);
  int flooded = 0;
  for (size_t n = 0; n < dmax.i.size(); ++n) {
    if (at(m, dmax.i[n], dmax.j[n]) != kLand) continue;
    const Value& arrived = time.columns[0][n];
    if (!arrived.beyond && arrived.v >= fields::kNotSetAbove) continue;  // never deeper than 0.2 m
    at(m, dmax.i[n], dmax.j[n]) = kDepthPalette[static_cast<size_t>(class_of(dmax.columns[0][n], kDepthUpper))];
    ++flooded;
  }
  m.title = title;
  if (flooded == 0) m.note = "Nothing flooded: no land cell was deeper than 0.2 m";
  m.legend_title = "flood depth (m)";
  add_depth_classes(m);
  add_base_legend(m, "dry land (under 0.2 m)");
  return m;
}

MapImage arrival_map(const Case& c, const CaseContext& e, int q, const io::TableLayout& time_table = io::kTimeTable,
                     const char* what = "Arrival") {
  MapImage m = base_image(c, e);
  Table time = read_table(c, time_table);
  float earliest = fields::kNotSet, latest = 0;
  for (size_t n = 0; n < time.i.size(); ++n) {
    const Value& v = time.columns[static_cast<size_t>(q)][n];
    if (!v.beyond && v.v < fields::kNotSetAbove) {
      earliest = std::min(earliest, v.v);
      latest = std::max(latest, v.v);
    }
  }
  // The scale spans the whole hours from the first arrival to the last, so
  // that the colours tell hours apart (and the bar says where they lie in
  // the run).
  ColourBar bar;
  bar.title = "model time (h)";
  bar.stops = kArrivalStops;
  bar.lo = earliest < fields::kNotSetAbove ? std::floor(earliest / 60.0f) : 0.0f;
  bar.hi = std::max(bar.lo + 1.0f, std::ceil(latest / 60.0f));
  bar.ticks = bar_ticks(bar.lo, bar.hi);
  int reached = 0;
  for (size_t n = 0; n < time.i.size(); ++n) {
    if (at(m, time.i[n], time.j[n]) != kLand) continue;
    const Value& v = time.columns[static_cast<size_t>(q)][n];
    if (!v.beyond && v.v >= fields::kNotSetAbove) continue;
    at(m, time.i[n], time.j[n]) = v.beyond ? kArrivalStops.back() : bar.at(v.v / 60.0f);
    ++reached;
  }
  m.title = std::string(what) + " of " + depth_text(q) + " m of flood";
  if (reached == 0) m.note = "Nothing flooded: no land cell was deeper than " + depth_text(q) + " m";
  m.bars.push_back(bar);
  m.legend_title = "cells";
  add_base_legend(m, "land not reached");
  return m;
}

// Share of the ensemble's members whose flood exceeded a depth.
MapImage share_map(const Case& c, const CaseContext& e, int q) {
  MapImage m = base_image(c, e);
  Table share = read_table(c, io::kExceedanceTable);
  const std::vector<float> upper = {0.1001f, 0.2501f, 0.5001f, 0.7501f, 0.9999f};
  int any = 0;
  for (size_t n = 0; n < share.i.size(); ++n) {
    if (at(m, share.i[n], share.j[n]) != kLand) continue;
    const Value& v = share.columns[static_cast<size_t>(q)][n];
    if (!v.beyond && !(v.v > 0.0f)) continue;
    at(m, share.i[n], share.j[n]) = kDepthPalette[static_cast<size_t>(class_of(v, upper))];
    ++any;
  }
  m.title = "Members exceeding " + depth_text(q) + " m";
  if (any == 0) m.note = "Nothing flooded: no member exceeded " + depth_text(q) + " m on land";
  m.legend_title = "share of members";
  const char* labels[6] = {"up to 0.1", "0.1 - 0.25", "0.25 - 0.5", "0.5 - 0.75", "0.75 - 1", "all"};
  for (int k = 0; k < 6; ++k) m.legend.push_back({kDepthPalette[static_cast<size_t>(k)], labels[k]});
  add_base_legend(m, "land never reached");
  return m;
}

MapImage level_map(const Case& c, const CaseContext& e, const fs::path& snapshot) {
  MapImage m = base_image(c, e);
  std::vector<Value> eta = read_snapshot(c, snapshot);
  const Params& p = c.model.p;
  auto value = [&](int i, int j) -> const Value& {
    return eta[static_cast<size_t>(i - 3) * static_cast<size_t>(p.JM) + static_cast<size_t>(j - 3)];
  };
  // The sea's range of levels sets its colour bar.
  float lo = INFINITY, hi = -INFINITY;
  for (int i = 3; i <= p.IM + 2; ++i)
    for (int j = 3; j <= p.JM + 2; ++j)
      if (c.model.cell_code(i, j) == 0 && !is_wall(c.model.still_depth(i, j)) && !value(i, j).beyond) {
        lo = std::min(lo, value(i, j).v);
        hi = std::max(hi, value(i, j).v);
      }
  ColourBar bar;
  bar.title = "at sea: level (m above\nthe still water)";
  bar.stops = kSeaLevelStops;
  if (!(lo <= hi)) lo = hi = 0;  // no sea
  // The sea's own range, to whole decimetres: a surge shows as a gradient.
  bar.lo = std::floor(lo * 10.0f) / 10.0f;
  bar.hi = std::max(bar.lo + 0.1f, std::ceil(hi * 10.0f) / 10.0f);
  bar.ticks = bar_ticks(bar.lo, bar.hi);
  int wet_land = 0;
  for (int i = 3; i <= p.IM + 2; ++i)
    for (int j = 3; j <= p.JM + 2; ++j) {
      const int code = c.model.cell_code(i, j);
      if (code == 2 || is_wall(c.model.still_depth(i, j))) continue;
      const Value& v = value(i, j);
      if (code == 0) {
        at(m, i, j) = v.beyond ? kSeaLevelStops.back() : bar.at(v.v);
        continue;
      }
      // Land shows water only where it stands deeper than the wet threshold.
      const float depth = v.v - c.model.bed_level(i, j);
      if (!v.beyond && !(depth > kWetDepth)) continue;
      at(m, i, j) = kDepthPalette[static_cast<size_t>(class_of(v.beyond ? v : Value{depth, false}, kDepthUpper))];
      ++wet_land;
    }
  // Snapshot n follows step n KOUT, which ends at model time n KOUT DT.
  const std::string name = snapshot.filename().string();
  m.title = "Water, " + name;
  if (name.size() > 7 && name.rfind("out", 0) == 0 && name.find_first_not_of("0123456789", 3) == name.size() - 4) {
    const double n = std::stod(name.substr(3, name.size() - 7));
    m.title = "Water at " + fmt("%.1f h", n * p.KOUT * static_cast<double>(p.DT) / 3600.0) + " (" + name + ")";
  }
  m.bars.push_back(bar);
  m.legend_title = "on land: water depth (m)";
  add_depth_classes(m);
  m.legend.push_back({kLand, wet_land ? "dry land (under 0.2 m)" : "dry land (all of it)"});
  m.legend.push_back({kClosed, "closed cell"});
  if (m.has_wall) m.legend.push_back({kWall, "wall (above 500 m)"});
  return m;
}

int summary(const Case& c) {
  Table time = read_table(c, io::kTimeTable);
  Table dmax = read_table(c, io::kDmaxTable);
  int flooded = 0;
  Value deepest{0, false};
  int deep_i = 0, deep_j = 0;
  float earliest = fields::kNotSet;
  int early_i = 0, early_j = 0;
  for (size_t n = 0; n < time.i.size(); ++n) {
    const Value& t00 = time.columns[0][n];
    const bool wet = t00.beyond || t00.v < fields::kNotSetAbove;
    if (wet) ++flooded;
    const Value& d = dmax.columns[0][n];
    if (wet && (deep_i == 0 || (d.beyond && !deepest.beyond) || (!deepest.beyond && d.v > deepest.v))) {
      deepest = d;
      deep_i = dmax.i[n];
      deep_j = dmax.j[n];
    }
    const Value& t01 = time.columns[1][n];
    if (!t01.beyond && t01.v < earliest) {
      earliest = t01.v;
      early_i = time.i[n];
      early_j = time.j[n];
    }
  }
  std::printf("flooded land cells (deeper than 0.2 m): %d of %zu\n", flooded, time.i.size());
  if (flooded == 0)
    std::printf("nothing flooded: no land cell was deeper than 0.2 m\n");
  else if (deepest.beyond)
    std::printf("deepest flood: above 9999.9 m at %s\n", cell_name(deep_i, deep_j).c_str());
  else
    std::printf("deepest flood: %.1f m at %s\n", static_cast<double>(deepest.v), cell_name(deep_i, deep_j).c_str());
  if (earliest < fields::kNotSetAbove)
    std::printf("earliest arrival of 0.5 m: %.1f min (%.1f h) at %s\n", static_cast<double>(earliest),
                static_cast<double>(earliest) / 60.0, cell_name(early_i, early_j).c_str());
  else if (flooded > 0)
    std::printf("earliest arrival of 0.5 m: never\n");
  return 0;
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "surgecast-map: %s (see surgecast-map --help)\n", surgecast::one_line(what).c_str());
  return 2;
}

// A snapshot named on the command line: as given when absolute, else in the
// case directory, then in its output directory.
// The recorded snapshot with the most land cells under water deeper than the
// wet threshold (the first of equals): the flood at its height.
fs::path most_flooded_snapshot(const Case& c) {
  const Params& p = c.model.p;
  fs::path best;
  int most = -1;
  for (const fs::path& f : recorded_snapshots(c)) {
    const std::vector<Value> eta = read_snapshot(c, f);
    int wet = 0;
    for (int i = 3; i <= p.IM + 2; ++i)
      for (int j = 3; j <= p.JM + 2; ++j) {
        const int code = c.model.cell_code(i, j);
        if (code == 0 || code == 2 || is_wall(c.model.still_depth(i, j))) continue;
        const Value& v = eta[static_cast<size_t>(i - 3) * static_cast<size_t>(p.JM) + static_cast<size_t>(j - 3)];
        wet += v.beyond || v.v - c.model.bed_level(i, j) > kWetDepth;
      }
    if (wet > most) most = wet, best = f;
  }
  return best;
}

fs::path find_snapshot(const fs::path& dir, const fs::path& given) {
  if (given.is_absolute()) return given;
  std::error_code ec;
  for (const fs::path& p : {dir / given, dir / "output" / given})
    if (fs::exists(p, ec)) return p;
  throw Error(given.string(), "snapshot not found (looked in " + dir.string() + " and " + (dir / "output").string() + ")");
}

int run_main(int argc, char** argv) {
  // cairo's and fontconfig's caches freed at the end, so that a leak checker
  // sees only this program's own memory.
  struct ReleaseCaches {
    ~ReleaseCaches() {
      cairo_debug_reset_static_data();
      FcFini();
    }
  } release_caches;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("a command is needed");
  if (args[0] == "--help" || args[0] == "-h") {
    print_usage(nullptr);
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("surgecast-map %s (commit %s)\n", SURGECAST_VERSION, surgecast::io::build_commit());
    return 0;
  }
  const std::string command = args[0];
  const Command* cmd = nullptr;
  for (const Command& c : kCommands)
    if (command == c.name) cmd = &c;
  if (!cmd) return usage_error("unknown command \"" + command + "\"");
  const bool ensemble = command == "envelope" || command == "exceedance" || command == "earliest";
  const bool takes_depth = command == "arrival" || command == "exceedance" || command == "earliest";
  const bool draws = command != "summary";
  // --opt=value is --opt value.
  std::vector<std::string> words;
  for (size_t n = 1; n < args.size(); ++n) {
    const std::string& a = args[n];
    const size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      words.push_back(a.substr(0, eq));
      words.push_back(a.substr(eq + 1));
    } else {
      words.push_back(a);
    }
  }
  fs::path dir = ".", out, snapshot;
  float depth = 0.5f;
  int width = 0;
  bool have_dir = false, large_grid = false;
  for (size_t n = 0; n < words.size(); ++n) {
    const std::string& a = words[n];
    auto value = [&]() -> std::string {
      if (n + 1 >= words.size()) throw std::invalid_argument(a + " needs a value");
      return words[++n];
    };
    try {
      if (a == "--help" || a == "-h") {
        print_usage(cmd);
        return 0;
      } else if ((a == "-o" || a == "--output") && draws) {
        out = value();
      } else if (a == "--width" && draws) {
        const std::string v = value();
        size_t used = 0;
        width = std::stoi(v, &used);
        if (used != v.size() || width < 1) throw std::invalid_argument("--width must be a whole number of pixels");
      } else if (a == "--depth" && takes_depth) {
        double d = 0;
        if (!io::parse_decimal(value(), d)) throw std::invalid_argument("--depth must be one of 0.2 0.5 0.7 1 2 3");
        depth = static_cast<float>(d);
      } else if (a == "--large-grid") {
        large_grid = true;
      } else if (a == "--snapshot" && command == "level") {
        snapshot = value();
      } else if (!a.empty() && a[0] != '-' && !have_dir) {
        dir = a;
        have_dir = true;
      } else {
        return usage_error("unexpected argument \"" + a + "\" for " + command);
      }
    } catch (const std::exception& e) {
      return usage_error(e.what());
    }
  }
  int q = -1;
  for (int k = 0; k < static_cast<int>(fields::kArrivalCount); ++k)
    if (std::fabs(depth - fields::kArrivalDepths[static_cast<size_t>(k)]) < 1e-6f) q = k;
  if (q < 0) return usage_error("--depth must be one of 0.2 0.5 0.7 1 2 3");
  if (!out.empty() && !format_of(out.string()))
    return usage_error("-o " + out.string() + ": the extension must be .png, .pdf or .svg");
  const std::string at_depth = takes_depth ? "-" + depth_text(q) + "m" : "";
  auto write = [&](const MapImage& m, const fs::path& file) {
    render_file(m, file.string(), *format_of(file.string()), width);
    std::printf("%s\n", file.string().c_str());
  };
  try {
    if (ensemble) {
      // An ensemble directory: the tables of its summary, over the members
      // its list names; the grid of the first of them (a directory of the
      // study's own, never one a link leads to).
      std::error_code ec;
      if (!fs::is_directory(dir, ec)) throw Error(dir.string(), "no such ensemble directory");
      const fs::path list = dir / "summary" / io::kSummaryMembersFile;
      if (!fs::exists(fs::symlink_status(list, ec)))
        throw Error(list.string(), "not found: no summary of this study's members (run surgecast-ensemble summarize)");
      const std::vector<std::string> listed = io::parse_member_list(
          io::TextFile(list.string(), io::read_regular_file(list, list.string(), io::TextFile::kDefaultMaxBytes)));
      if (listed.empty()) throw Error(list.string(), "lists no member");
      const int members = static_cast<int>(listed.size());
      const fs::path first = dir / listed.front();
      if (fs::is_symlink(fs::symlink_status(first, ec)) || !fs::is_directory(first, ec))
        throw Error(first.string(), "is not a member directory of the study (a symbolic link or missing)");
      Case c = read_case(first, fs::exists(first / "depth.txt"), large_grid);
      CaseContext e = read_context(c, first);
      e.name = case_name(dir);
      e.members = members;
      e.have_track = false;  // each member has its own
      e.run_date.clear();
      c.tables = dir / "summary";
      c.tables_shown = (dir / "summary").string();
      if (out.empty()) out = dir / "summary" / ("map-" + command + at_depth + ".png");
      if (command == "envelope")
        write(depth_map(c, e, io::kEarliestTable, io::kEnvelopeTable, "Envelope of the largest flood depth"), out);
      if (command == "exceedance") write(share_map(c, e, q), out);
      if (command == "earliest") write(arrival_map(c, e, q, io::kEarliestTable, "Earliest arrival"), out);
      return 0;
    }
    Case c = read_case(dir, command == "level" || fs::exists(dir / "depth.txt"), large_grid);
    if (command == "summary") return summary(c);
    CaseContext e = read_context(c, dir);
    if (command == "depth") {
      write(depth_map(c, e), out.empty() ? dir / "output" / "map-depth.png" : out);
    } else if (command == "arrival") {
      write(arrival_map(c, e, q), out.empty() ? dir / "output" / ("map-arrival" + at_depth + ".png") : out);
    } else {
      snapshot = snapshot.empty()               ? last_snapshot(c)
                 : snapshot == "most-flooded" ? most_flooded_snapshot(c)
                                              : find_snapshot(dir, snapshot);
      if (!snapshot.empty()) check_snapshot_of_record(c, snapshot);
      if (snapshot.empty()) throw Error((dir / "output").string(), "no snapshot file outNNN.dat found");
      write(level_map(c, e, snapshot),
            out.empty() ? dir / "output" / ("map-level-" + snapshot.stem().string() + ".png") : out);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "surgecast-map: %s\n", surgecast::one_line(e.what()).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// The names of the maps written and the summary must have reached standard output.
int main(int argc, char** argv) { return surgecast::io::finish_standard_output("surgecast-map", run_main(argc, argv)); }
