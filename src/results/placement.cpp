#include "results/placement.h"

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "io/calendar_time.h"
#include "io/error.h"
#include "io/free_format.h"
#include "io/text_file.h"

namespace surgecast::results {

struct Projection::Impl {
  PJ_CONTEXT* ctx = nullptr;
  PJ* crs = nullptr;
  PJ* geo_to_plane = nullptr;  // (lon, lat) -> (east, north)
};

namespace {
void release(Projection::Impl& p) {
  if (p.geo_to_plane) proj_destroy(p.geo_to_plane);
  if (p.crs) proj_destroy(p.crs);
  if (p.ctx) proj_context_destroy(p.ctx);
  p = {};
}
}  // namespace

Projection::Projection(const std::string& crs) : impl_(std::make_unique<Impl>()) {
  impl_->ctx = proj_context_create();
  proj_log_level(impl_->ctx, PJ_LOG_NONE);
  impl_->crs = proj_create(impl_->ctx, crs.c_str());
  if (impl_->crs) {
    PJ* t = proj_create_crs_to_crs(impl_->ctx, "EPSG:4326", crs.c_str(), nullptr);
    if (t) {
      impl_->geo_to_plane = proj_normalize_for_visualization(impl_->ctx, t);
      proj_destroy(t);
    }
  }
  if (!impl_->crs || !impl_->geo_to_plane) {
    const std::string why = proj_context_errno_string(impl_->ctx, proj_context_errno(impl_->ctx));
    release(*impl_);
    throw Error("", "unknown coordinate reference system \"" + crs + "\" (" + why + ")");
  }
}

Projection::~Projection() { release(*impl_); }

void Projection::to_plane(double lat, double lon, double& north, double& east) const {
  const PJ_COORD c = proj_trans(impl_->geo_to_plane, PJ_FWD, proj_coord(lon, lat, 0, 0));
  east = c.xy.x;
  north = c.xy.y;
}

void Projection::to_geographic(double north, double east, double& lat, double& lon) const {
  const PJ_COORD c = proj_trans(impl_->geo_to_plane, PJ_INV, proj_coord(east, north, 0, 0));
  lon = c.lp.lam;
  lat = c.lp.phi;
}

std::string Projection::wkt() const {
  const char* w = proj_as_wkt(impl_->ctx, impl_->crs, PJ_WKT2_2019, nullptr);
  return w ? w : "";
}

std::string Projection::not_a_metre_plane() const {
  PJ* horizontal = nullptr;
  if (proj_get_type(impl_->crs) == PJ_TYPE_COMPOUND_CRS) horizontal = proj_crs_get_sub_crs(impl_->ctx, impl_->crs, 0);
  const PJ* crs = horizontal ? horizontal : impl_->crs;
  std::string why;
  const PJ_TYPE type = proj_get_type(crs);
  if (type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS || type == PJ_TYPE_GEOGRAPHIC_CRS)
    why = "is geographic (latitude and longitude in degrees)";
  else if (type == PJ_TYPE_GEOCENTRIC_CRS)
    why = "is geocentric";
  else if (type != PJ_TYPE_PROJECTED_CRS)
    why = "is not a projected CRS";
  if (why.empty()) {
    PJ* cs = proj_crs_get_coordinate_system(impl_->ctx, crs);
    const int axes = cs ? proj_cs_get_axis_count(impl_->ctx, cs) : 0;
    for (int a = 0; a < std::min(axes, 2) && why.empty(); ++a) {
      const char* unit = nullptr;
      double to_metre = 0;
      if (proj_cs_get_axis_info(impl_->ctx, cs, a, nullptr, nullptr, nullptr, &to_metre, &unit, nullptr, nullptr) &&
          to_metre != 1.0)
        why = std::string("has its axes in ") + (unit ? unit : "another unit") + ", not in metres";
    }
    if (cs) proj_destroy(cs);
  }
  if (horizontal) proj_destroy(horizontal);
  return why.empty() ? "" : why + ": the grid's cells are DX by DY metres of a projected CRS in metres (such as "
                                  "the UTM zone, EPSG:326NN or EPSG:327NN)";
}

std::string Projection::name() const {
  const char* n = proj_get_name(impl_->crs);
  return n ? n : "";
}

namespace {

// How far a corner given in the plane may move on its way to latitude and
// longitude and back: PROJ's inverse and forward agree to millimetres
// wherever the plane maps the Earth.
constexpr double kRoundTripMetres = 1.0;

// KEY = VALUE lines; "#" starts a comment.
std::map<std::string, std::pair<std::string, int>> read_keys(const std::string& text, const std::string& display) {
  std::istringstream in(text);
  std::map<std::string, std::pair<std::string, int>> keys;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (const auto h = line.find('#'); h != std::string::npos) line.erase(h);
    for (char& c : line)
      if (c == '\t' || c == '\r') c = ' ';
    // The key ends at the first "=" (or blank): a value may hold more of
    // them, as a PROJ string does ("+proj=tmerc +lat_0=36 ...").
    const size_t eq = line.find('=');
    std::istringstream ls(eq == std::string::npos ? line : line.substr(0, eq) + " " + line.substr(eq + 1));
    std::string key, value;
    if (!(ls >> key)) continue;
    std::getline(ls >> std::ws, value);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    if (value.empty()) throw Error(display, n, "expected KEY = VALUE, found only \"" + key + "\"");
    if (key != "latitude" && key != "longitude" && key != "crs" && key != "northing" && key != "easting" &&
        key != "azimuth" && key != "start")
      throw Error(display, n,
                  "unknown key \"" + key + "\"; expected latitude, longitude, crs, northing, easting, azimuth or start");
    if (keys.count(key)) throw Error(display, n, "\"" + key + "\" given twice");
    keys[key] = {value, n};
  }
  return keys;
}

double number(const std::pair<std::string, int>& v, const std::string& display, const char* what) {
  double d = 0;
  if (!io::parse_decimal(v.first, d))
    throw Error(display, v.second, std::string("expected a number (") + what + "), found \"" + v.first + "\"");
  return d;
}

}  // namespace

void set_steps(Frame& f, const Params& p) { f = placed_frame(f.crs, {f.north0, f.east0}, f.azimuth, p); }

Frame read_placement(const std::filesystem::path& file, const std::string& display, std::string* start) {
  return parse_placement(io::read_regular_file(file, display, kMaxPlacementFileBytes), display, start);
}

Frame parse_placement(const std::string& text, const std::string& display, std::string* start) {
  auto keys = read_keys(text, display);
  Frame f;
  f.placed = true;
  if (keys.count("azimuth")) {
    f.azimuth = number(keys["azimuth"], display, "azimuth");
    if (!(f.azimuth >= 0.0 && f.azimuth < 360.0))
      throw Error(display, keys["azimuth"].second,
                  "the azimuth of the open edge must lie in 0..360 degrees (clockwise from north, below 360)");
  }
  if (keys.count("start")) {
    const auto& [t, line] = keys["start"];
    if (const std::string why = io::calendar_time_problem(t); !why.empty())
      throw Error(display, line, "expected the start as a time YYYY-MM-DDTHH:MM[:SS] (UTC), found " + quote_token(t) +
                                     ": " + why);
    if (start) *start = io::calendar_time_for_units(t);
  }
  const bool geo = keys.count("latitude") || keys.count("longitude");
  const bool plane = keys.count("northing") || keys.count("easting");
  if (geo == plane)
    throw Error(display, "expected either latitude and longitude, or crs, northing and easting, of the north-west "
                         "cell centre");
  if (geo) {
    if (!keys.count("latitude") || !keys.count("longitude"))
      throw Error(display, "expected both latitude and longitude");
    const double lat = number(keys["latitude"], display, "latitude");
    const double lon = number(keys["longitude"], display, "longitude");
    if (std::fabs(lat) > 84.0 || std::fabs(lon) > 180.0)
      throw Error(display, keys["latitude"].second, "latitude must lie in -84..84 and longitude in -180..180");
    if (keys.count("crs")) {
      f.crs = keys["crs"].first;
    } else {
      f.crs = utm_zone_crs(lat, lon);
    }
    try {
      Projection proj(f.crs);
      if (const std::string why = proj.not_a_metre_plane(); !why.empty()) throw Error("", f.crs + " " + why);
      proj.to_plane(lat, lon, f.north0, f.east0);
    } catch (const Error& e) {
      throw Error(display, keys.count("crs") ? keys["crs"].second : 0, e.message());
    }
  } else {
    if (!keys.count("crs") || !keys.count("northing") || !keys.count("easting"))
      throw Error(display, "expected crs, northing and easting");
    f.crs = keys["crs"].first;
    f.north0 = number(keys["northing"], display, "northing");
    f.east0 = number(keys["easting"], display, "easting");
    std::optional<Projection> check;
    try {
      check.emplace(f.crs);
      if (const std::string why = check->not_a_metre_plane(); !why.empty()) throw Error("", f.crs + " " + why);
    } catch (const Error& e) {
      throw Error(display, keys["crs"].second, e.message());
    }
    // Beyond the part of the Earth the plane maps, the inverse gives a
    // latitude of no meaning (or none), which the storm's Coriolis term and
    // the track's placement would take: the corner must come back onto itself.
    double lat = 0, lon = 0, north = 0, east = 0;
    check->to_geographic(f.north0, f.east0, lat, lon);
    if (std::isfinite(lat) && std::isfinite(lon)) check->to_plane(lat, lon, north, east);
    if (!(std::fabs(north - f.north0) <= kRoundTripMetres && std::fabs(east - f.east0) <= kRoundTripMetres))
      throw Error(display, std::min(keys["northing"].second, keys["easting"].second),
                  "northing " + keys["northing"].first + " and easting " + keys["easting"].first + " are no point of " +
                      f.crs + " (they do not come back from the latitude and longitude they give)");
  }
  return f;
}

void track_position(const Projection& proj, const Frame& f, float lat, float lon, float& south, float& east) {
  PlanePoint at;
  proj.to_plane(static_cast<double>(lat), static_cast<double>(lon), at.north, at.east);
  const GridPoint g = f.to_grid(at);
  south = static_cast<float>(g.south);
  east = static_cast<float>(g.east);
}

double centre_latitude(const Projection& proj, const Frame& f, const Params& p) {
  double lat = 0, lon = 0;
  const PlanePoint c = f.to_plane({0.5 * (p.IM - 1) * f.step_i, 0.5 * (p.JM - 1) * f.step_j});
  proj.to_geographic(c.north, c.east, lat, lon);
  return lat;
}

void place_coordinates(Model& m, const Frame& f) {
  // Turned, a cell's northing and easting both change along its line and
  // its column.
  if (!f.north_up()) {
    m.coord_x.keep_every_cell();
    m.coord_y.keep_every_cell();
  }
  for (int j = 3; j <= m.p.JM + 2; ++j)
    for (int i = 3; i <= m.p.IM + 2; ++i) {
      const PlanePoint c = f.centre(i, j);
      m.coord_x(i, j) = static_cast<float>(c.north);
      m.coord_y(i, j) = static_cast<float>(c.east);
    }
}

}  // namespace surgecast::results
