#include "tide_station.h"

#include <tcd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <vector>

#include "inputs.h"
#include "io/error.h"
#include "state/model.h"

namespace surgecast::casebuild {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// libtcd holds one open file in process-wide state: opened and closed here.
struct OpenDb {
  explicit OpenDb(const std::string& file) {
    std::string f = file;
    ok = open_tide_db(f.data());
  }
  ~OpenDb() {
    if (ok) close_tide_db();
  }
  bool ok = false;
};

}  // namespace

std::string default_harmonics_file() {
  std::error_code ec;
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator("/usr/share/xtide", ec))
    if (e.path().extension() == ".tcd") found.push_back(e.path().string());
  std::sort(found.begin(), found.end());
  return found.empty() ? "" : found.front();
}

StationTide station_edge(const std::string& file, const std::string& name, Seconds start, Seconds end) {
  check_input_file(file);
  OpenDb db(file);
  if (!db.ok) throw Error(file, "libtcd cannot read the harmonics file");
  const DB_HEADER_PUBLIC h = get_tide_db_header();
  std::string key = name;
  std::vector<int> hits;
  int exact = -1;
  for (NV_INT32 n = search_station(key.data()); n >= 0; n = search_station(key.data())) {
    TIDE_STATION_HEADER s;
    if (!get_partial_tide_record(n, &s)) continue;
    if (lower(s.name) == lower(name)) exact = n;
    hits.push_back(n);
  }
  if (exact < 0 && hits.size() != 1) {
    std::string list;
    for (size_t k = 0; k < hits.size() && k < 5; ++k) {
      TIDE_STATION_HEADER s;
      get_partial_tide_record(hits[k], &s);
      list += std::string(k ? ", " : "") + quote_token(s.name, 80);
    }
    throw Error(file, hits.empty() ? "no station named " + quote_token(name)
                                   : std::to_string(hits.size()) + " stations match " + quote_token(name) + ": " + list +
                                         (hits.size() > 5 ? "; ..." : "") + " (give the full name)");
  }
  TIDE_RECORD rec;
  if (read_tide_record(exact >= 0 ? exact : hits[0], &rec) < 0) throw Error(file, "cannot read station " + name);
  if (rec.header.record_type != REFERENCE_STATION)
    throw Error(file, std::string("station ") + rec.header.name +
                          " is a subordinate station (offsets from another one); choose a reference station");
  const std::string units = lower(get_level_units(rec.level_units));
  double to_m = 1.0;
  if (units == "feet") to_m = 0.3048;
  else if (units != "meters" && units != "metres")
    throw Error(file, std::string("station ") + rec.header.name + " gives levels in " + units + ", not feet or meters");
  StationTide out;
  out.name = rec.header.name;
  out.lat = rec.header.latitude;
  out.lon = rec.header.longitude;
  auto level = [&](Seconds at) {
    const int year = year_of(at);
    const int y = year - h.start_year;
    if (y < 0 || y >= static_cast<int>(h.number_of_years))
      throw Error(file, "the harmonics file covers the years " + std::to_string(h.start_year) + " to " +
                            std::to_string(h.start_year + static_cast<int>(h.number_of_years) - 1) + ", not " +
                            std::to_string(year));
    const double hours = static_cast<double>(at - days_from_civil(year, 1, 1) * 86400) / 3600.0;
    double z = rec.datum_offset;
    for (NV_U_INT32 c = 0; c < h.constituents; ++c) {
      if (rec.amplitude[c] == 0.0f) continue;
      const double arg = std::fmod(static_cast<double>(get_speed(static_cast<NV_INT32>(c))) * hours, 360.0) +
                         static_cast<double>(get_equilibrium(static_cast<NV_INT32>(c), y)) -
                         static_cast<double>(rec.epoch[c]);
      z += static_cast<double>(get_node_factor(static_cast<NV_INT32>(c), y)) * static_cast<double>(rec.amplitude[c]) *
           std::cos(arg * M_PI / 180.0);
    }
    return z * to_m;
  };
  const Seconds window = end - start;
  out.series.interval = fitting_interval(window, kMaxSeries, window + 86400);
  const Seconds step = 60 * static_cast<Seconds>(out.series.interval);
  for (Seconds r = 0; r * step < window + step; ++r) out.series.level.push_back(level(start + r * step));
  return out;
}

}  // namespace surgecast::casebuild
