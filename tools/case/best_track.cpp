#include "best_track.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "input/readers.h"
#include "edge.h"
#include "io/error.h"
#include "io/format.h"
#include "io/free_format.h"
#include "state/model.h"

namespace surgecast::casebuild {

namespace {

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> fields_of(std::string_view line, char sep) {
  std::vector<std::string> v;
  size_t a = 0;
  while (true) {
    const size_t b = line.find(sep, a);
    v.push_back(trim(line.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a)));
    if (b == std::string_view::npos) break;
    a = b + 1;
  }
  return v;
}

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> v;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t b = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > b) v.emplace_back(line.substr(b, i - b));
  }
  return v;
}

bool to_double(const std::string& s, double& v) { return io::parse_decimal(s, v); }

bool to_int(const std::string& s, long& v) {
  if (s.empty()) return false;
  for (size_t n = s[0] == '-' ? 1 : 0; n < s.size(); ++n)
    if (!std::isdigit(static_cast<unsigned char>(s[n]))) return false;
  v = std::strtol(s.c_str(), nullptr, 10);
  return s != "-";
}

[[noreturn]] void bad(const io::TextFile& f, int line, const std::string& what) { throw Error(f.name(), line, what); }

// "15.0N", "131N" (tenths when `tenths`), "59.0W", "1641E".
double hemi_value(const io::TextFile& f, int line, const std::string& s, bool tenths, char pos, char neg,
                  const char* what) {
  double v = 0;
  if (s.size() < 2 || !to_double(s.substr(0, s.size() - 1), v) ||
      (std::toupper(static_cast<unsigned char>(s.back())) != pos &&
       std::toupper(static_cast<unsigned char>(s.back())) != neg))
    bad(f, line, std::string("expected the ") + what + " with " + pos + " or " + neg + ", found " + quote_token(s));
  if (tenths) v /= 10.0;
  return std::toupper(static_cast<unsigned char>(s.back())) == neg ? -v : v;
}

void check_position(const io::TextFile& f, const Fix& x) {
  if (std::fabs(x.lat) > 90.0 || std::fabs(x.lon) > 360.0)
    bad(f, x.line, "latitude must lie in -90..90 and longitude in -360..360 degrees");
}

// RSMC Tokyo: header "66666 IIII  NNN TTTT IIII F D NAME... REVISION".
std::vector<Storm> read_jma(const io::TextFile& f) {
  std::vector<Storm> storms;
  int n = 1;
  while (n <= f.line_count()) {
    const std::string_view l = f.line(n);
    if (trim(l).empty()) {
      ++n;
      continue;
    }
    const auto w = words_of(l);
    long count = 0;
    if (w.size() < 3 || w[0] != "66666" || !to_int(w[2], count) || count < 0)
      bad(f, n, "expected a storm header line \"66666 ID COUNT ...\"");
    Storm s;
    s.id = w[1];
    s.name = l.size() > 30 ? trim(l.substr(30, 20)) : "";
    s.line = n;
    for (long k = 1; k <= count; ++k) {
      const int ln = n + static_cast<int>(k);
      if (ln > f.line_count()) bad(f, ln, "expected " + std::to_string(count) + " data lines after the header on line " +
                                              std::to_string(n) + ", found the end of the file");
      // Fixed columns: a blank pressure must not take the wind's place.
      const std::string_view dl = f.line(ln);
      auto col = [&](size_t from, size_t width) { return dl.size() > from - 1 ? trim(dl.substr(from - 1, width)) : ""; };
      const std::vector<std::string> d = {col(1, 8), col(10, 3), col(14, 1), col(16, 3), col(20, 4), col(25, 4)};
      long stamp = 0, lat = 0, lon = 0, p = 0;
      if (d[0].size() != 8 || !to_int(d[0], stamp) || d[1] != "002" || !to_int(d[3], lat) || !to_int(d[4], lon))
        bad(f, ln, "expected a data line \"yymmddhh 002 grade latitude longitude pressure\"");
      const int yy = static_cast<int>(stamp / 1000000);
      Fix x;
      x.line = ln;
      if (!utc_seconds(yy >= 51 ? 1900 + yy : 2000 + yy, static_cast<int>(stamp / 10000 % 100),
                       static_cast<int>(stamp / 100 % 100), static_cast<int>(stamp % 100), 0, 0, x.time))
        bad(f, ln, "expected a time yymmddhh, found " + quote_token(d[0]));
      x.lat = static_cast<double>(lat) / 10.0;
      x.lon = static_cast<double>(lon) / 10.0;
      if (to_int(d[5], p) && p > 0) x.pressure = static_cast<double>(p);
      check_position(f, x);
      s.fixes.push_back(x);
    }
    if (!s.fixes.empty()) s.season = year_of(s.fixes.front().time);
    storms.push_back(std::move(s));
    n += static_cast<int>(count) + 1;
  }
  return storms;
}

// HURDAT2: "AL092011,              IRENE,     39," then the data lines
// "YYYYMMDD, HHMM, ID, ST, LAT, LON, WIND, PRES, ...", -999 for missing.
std::vector<Storm> read_hurdat2(const io::TextFile& f) {
  std::vector<Storm> storms;
  int n = 1;
  while (n <= f.line_count()) {
    if (trim(f.line(n)).empty()) {
      ++n;
      continue;
    }
    const auto h = fields_of(f.line(n), ',');
    long count = 0;
    if (h.size() < 3 || h[0].size() != 8 || !to_int(h[2], count) || count < 0)
      bad(f, n, "expected a storm header line \"AL092011, NAME, COUNT,\"");
    Storm s;
    s.id = upper(h[0]);
    s.name = upper(h[1]);
    s.line = n;
    long yr = 0;
    if (to_int(h[0].substr(4), yr)) s.season = static_cast<int>(yr);
    for (long k = 1; k <= count; ++k) {
      const int ln = n + static_cast<int>(k);
      if (ln > f.line_count()) bad(f, ln, "expected " + std::to_string(count) + " data lines after the header on line " +
                                              std::to_string(n) + ", found the end of the file");
      const auto d = fields_of(f.line(ln), ',');
      long date = 0, hm = 0;
      if (d.size() < 8 || d[0].size() != 8 || !to_int(d[0], date) || d[1].size() != 4 || !to_int(d[1], hm))
        bad(f, ln, "expected a data line \"YYYYMMDD, HHMM, id, status, latitude, longitude, wind, pressure\"");
      Fix x;
      x.line = ln;
      if (!utc_seconds(static_cast<int>(date / 10000), static_cast<int>(date / 100 % 100), static_cast<int>(date % 100),
                       static_cast<int>(hm / 100), static_cast<int>(hm % 100), 0, x.time))
        bad(f, ln, "expected a date YYYYMMDD and a time HHMM");
      x.lat = hemi_value(f, ln, d[4], false, 'N', 'S', "latitude");
      x.lon = hemi_value(f, ln, d[5], false, 'E', 'W', "longitude");
      double p = 0;
      if (to_double(d[7], p) && p > 0) x.pressure = p;
      check_position(f, x);
      s.fixes.push_back(x);
    }
    storms.push_back(std::move(s));
    n += static_cast<int>(count) + 1;
  }
  return storms;
}

// ATCF: BASIN, CY, YYYYMMDDHH, MIN, TECH, TAU, LAT, LON, VMAX, MSLP, TY, RAD,
// ..., STORMNAME (field 28). Only BEST records; the lines of one time (one
// per wind-radius threshold) give one fix.
std::vector<Storm> read_atcf(const io::TextFile& f) {
  std::vector<Storm> storms;
  std::map<std::string, size_t> index;
  for (int n = 1; n <= f.line_count(); ++n) {
    if (trim(f.line(n)).empty()) continue;
    const auto d = fields_of(f.line(n), ',');
    long stamp = 0, cy = 0;
    if (d.size() < 10 || d[2].size() != 10 || !to_int(d[2], stamp) || !to_int(d[1], cy))
      bad(f, n, "expected an ATCF record \"BASIN, CY, YYYYMMDDHH, MIN, TECH, TAU, latitude, longitude, VMAX, MSLP\"");
    if (upper(d[4]) != "BEST") continue;
    Fix x;
    x.line = n;
    long minutes = 0;
    if (!d[3].empty() && !to_int(d[3], minutes)) bad(f, n, "expected minutes in field 4, found " + quote_token(d[3]));
    const int year = static_cast<int>(stamp / 1000000);
    if (!utc_seconds(year, static_cast<int>(stamp / 10000 % 100), static_cast<int>(stamp / 100 % 100),
                     static_cast<int>(stamp % 100), static_cast<int>(minutes), 0, x.time))
      bad(f, n, "expected a time YYYYMMDDHH, found " + quote_token(d[2]));
    x.lat = hemi_value(f, n, d[6], true, 'N', 'S', "latitude");
    x.lon = hemi_value(f, n, d[7], true, 'E', 'W', "longitude");
    double p = 0;
    if (to_double(d[9], p) && p > 0) x.pressure = p;
    check_position(f, x);
    char idbuf[16];
    std::snprintf(idbuf, sizeof idbuf, "%02ld", cy);
    const std::string key = upper(d[0]) + idbuf;
    auto it = index.find(key);
    if (it == index.end()) {
      Storm s;
      s.id = key + std::to_string(year);
      s.season = year;
      s.line = n;
      it = index.emplace(key, storms.size()).first;
      storms.push_back(std::move(s));
    }
    Storm& s = storms[it->second];
    if (d.size() > 27 && !d[27].empty()) s.name = upper(d[27]);
    if (!s.fixes.empty() && s.fixes.back().time == x.time) {
      if (std::isnan(s.fixes.back().pressure)) s.fixes.back().pressure = x.pressure;
      continue;
    }
    s.fixes.push_back(x);
  }
  return storms;
}

// IBTrACS v04: column names, a row of units, then a row per fix.
std::vector<Storm> read_ibtracs(const io::TextFile& f, const std::string& pressure_column) {
  if (f.line_count() < 1) bad(f, 1, "expected the row of column names, found an empty file");
  const auto names = fields_of(f.line(1), ',');
  auto column = [&](const std::string& name) {
    for (size_t k = 0; k < names.size(); ++k)
      if (upper(names[k]) == name) return k;
    bad(f, 1, "expected a column " + name + " in the row of column names");
  };
  const size_t c_sid = column("SID"), c_season = column("SEASON"), c_name = column("NAME"),
               c_time = column("ISO_TIME"), c_lat = column("LAT"), c_lon = column("LON"),
               c_p = column(upper(pressure_column));
  std::vector<Storm> storms;
  std::map<std::string, size_t> index;
  for (int n = 2; n <= f.line_count(); ++n) {
    if (trim(f.line(n)).empty()) continue;
    const auto d = fields_of(f.line(n), ',');
    Fix x;
    x.line = n;
    if (n == 2 && (d.size() <= c_time || !parse_utc(d[c_time], x.time))) continue;  // the row of units
    if (d.size() < names.size()) bad(f, n, "expected " + std::to_string(names.size()) + " columns, found " +
                                               std::to_string(d.size()));
    if (!parse_utc(d[c_time], x.time)) {
      bad(f, n, "expected ISO_TIME as YYYY-MM-DD HH:MM:SS, found " + quote_token(d[c_time]));
    }
    if (!to_double(d[c_lat], x.lat) || !to_double(d[c_lon], x.lon))
      bad(f, n, "expected LAT and LON in degrees, found " + quote_token(d[c_lat]) + " and " + quote_token(d[c_lon]));
    double p = 0;
    if (to_double(d[c_p], p) && p > 0) x.pressure = p;
    check_position(f, x);
    auto it = index.find(d[c_sid]);
    if (it == index.end()) {
      Storm s;
      s.id = upper(d[c_sid]);
      s.name = upper(d[c_name]);
      long season = 0;
      if (to_int(d[c_season], season)) s.season = static_cast<int>(season);
      s.line = n;
      it = index.emplace(d[c_sid], storms.size()).first;
      storms.push_back(std::move(s));
    }
    storms[it->second].fixes.push_back(x);
  }
  return storms;
}

}  // namespace

const char* format_name(TrackFormat f) {
  switch (f) {
    case TrackFormat::kJma: return "RSMC Tokyo best track";
    case TrackFormat::kIbtracs: return "IBTrACS v04 CSV";
    case TrackFormat::kHurdat2: return "HURDAT2";
    case TrackFormat::kAtcf: return "ATCF b-deck";
  }
  return "";
}

TrackFormat detect_format(const io::TextFile& f) {
  for (int n = 1; n <= f.line_count(); ++n) {
    const std::string l = trim(f.line(n));
    if (l.empty()) continue;
    if (l.rfind("66666", 0) == 0) return TrackFormat::kJma;
    if (upper(l).rfind("SID,", 0) == 0) return TrackFormat::kIbtracs;
    const auto d = fields_of(l, ',');
    long v = 0;
    if (d.size() >= 10 && d[0].size() == 2 && d[2].size() == 10 && to_int(d[2], v)) return TrackFormat::kAtcf;
    if (d.size() >= 3 && d[0].size() == 8 && to_int(d[2], v) && std::isalpha(static_cast<unsigned char>(d[0][0])))
      return TrackFormat::kHurdat2;
    break;
  }
  throw Error(f.name(), "expected a best track (RSMC Tokyo, IBTrACS v04 CSV, HURDAT2 or ATCF b-deck)");
}

std::vector<Storm> read_storms(const io::TextFile& f, TrackFormat fmt, const std::string& pressure_column) {
  std::vector<Storm> s;
  switch (fmt) {
    case TrackFormat::kJma: s = read_jma(f); break;
    case TrackFormat::kIbtracs: s = read_ibtracs(f, pressure_column); break;
    case TrackFormat::kHurdat2: s = read_hurdat2(f); break;
    case TrackFormat::kAtcf: s = read_atcf(f); break;
  }
  for (const Storm& st : s)
    for (size_t k = 1; k < st.fixes.size(); ++k)
      if (st.fixes[k].time <= st.fixes[k - 1].time)
        bad(f, st.fixes[k].line, "the fixes of storm " + st.id + " must be in increasing time order: " +
                                     format_utc(st.fixes[k].time) + " follows " + format_utc(st.fixes[k - 1].time) +
                                     " (line " + std::to_string(st.fixes[k - 1].line) + ")");
  return s;
}

const Storm& select_storm(const std::vector<Storm>& storms, const std::string& file, const std::string& id,
                          const std::string& name, int year) {
  std::vector<const Storm*> hits;
  for (const Storm& s : storms) {
    if (!id.empty()) {
      if (upper(s.id) == upper(id)) hits.push_back(&s);
      continue;
    }
    if (upper(s.name) != upper(name)) continue;
    bool in_year = s.season == year;
    for (const Fix& x : s.fixes) in_year = in_year || year_of(x.time) == year;
    if (in_year) hits.push_back(&s);
  }
  const std::string wanted = !id.empty() ? "storm " + quote_token(id) : "storm " + quote_token(name) + " of " +
                                                                             std::to_string(year);
  if (hits.size() > 1) throw Error(file, hits[1]->line, wanted + " matches more than one storm (lines " +
                                                            std::to_string(hits[0]->line) + " and " +
                                                            std::to_string(hits[1]->line) + "): select it by its identifier");
  if (hits.empty()) {
    std::string list;
    for (size_t k = 0; k < storms.size() && k < 12; ++k)
      list += (k ? ", " : "") + storms[k].id + (storms[k].name.empty() ? "" : " " + storms[k].name) + " (" +
              std::to_string(storms[k].season) + ")";
    if (storms.size() > 12) list += ", ...";
    throw Error(file, "no " + wanted + " in the file; it holds " + (list.empty() ? "no storms" : list));
  }
  if (hits[0]->fixes.empty()) throw Error(file, hits[0]->line, wanted + " has no fixes");
  return *hits[0];
}

void great_circle(double lat_a, double lon_a, double lat_b, double lon_b, double w, double& lat, double& lon) {
  constexpr double d2r = M_PI / 180.0;
  const double ax = std::cos(lat_a * d2r) * std::cos(lon_a * d2r), ay = std::cos(lat_a * d2r) * std::sin(lon_a * d2r),
               az = std::sin(lat_a * d2r);
  const double bx = std::cos(lat_b * d2r) * std::cos(lon_b * d2r), by = std::cos(lat_b * d2r) * std::sin(lon_b * d2r),
               bz = std::sin(lat_b * d2r);
  const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
  const double omega = std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), ax * bx + ay * by + az * bz);
  double fa = 1.0 - w, fb = w;
  if (omega > 1e-12) {
    fa = std::sin((1.0 - w) * omega) / std::sin(omega);
    fb = std::sin(w * omega) / std::sin(omega);
  }
  const double x = fa * ax + fb * bx, y = fa * ay + fb * by, z = fa * az + fb * bz;
  lat = std::atan2(z, std::sqrt(x * x + y * y)) / d2r;
  lon = std::atan2(y, x) / d2r;
}

RunTrack interpolate(const Storm& s, const std::string& file, Seconds start, Seconds end, double ref_lon, bool bridge,
                     int max_records) {
  const Fix& first = s.fixes.front();
  const Fix& last = s.fixes.back();
  if (end <= start) throw Error(file, "the run window must end after it starts");
  if (start < first.time || end > last.time)
    throw Error(file, start < first.time ? first.line : last.line,
                "the run window " + format_utc(start) + " to " + format_utc(end) + " lies outside the track of " +
                    s.id + " (" + format_utc(first.time) + " to " + format_utc(last.time) + ")");
  const Seconds window = end - start;
  RunTrack t;
  t.interval = fitting_interval(window, max_records, last.time - start);
  if (t.interval == 0)
    throw Error(file, last.line, "no interval of whole minutes puts the run window " + format_utc(start) + " to " +
                                     format_utc(end) + " into " + std::to_string(max_records) +
                                     " records inside the track of " + s.id + "; end the run earlier");
  const Seconds step = 60 * static_cast<Seconds>(t.interval);
  const Seconds n = (window + step - 1) / step + 1;
  // The pressure at fix k, or bridged between the nearest fixes that have one.
  auto pressure_at = [&](size_t k, Seconds at) -> double {
    if (!std::isnan(s.fixes[k].pressure)) return s.fixes[k].pressure;
    if (!bridge)
      throw Error(file, s.fixes[k].line,
                  "storm " + s.id + " has no central pressure at " + format_utc(s.fixes[k].time) +
                      ", inside the run window (--bridge-pressure interpolates across fixes without one)");
    size_t a = k, b = k;
    while (a > 0 && std::isnan(s.fixes[a].pressure)) --a;
    while (b + 1 < s.fixes.size() && std::isnan(s.fixes[b].pressure)) ++b;
    if (std::isnan(s.fixes[a].pressure) || std::isnan(s.fixes[b].pressure))
      throw Error(file, s.fixes[k].line, "storm " + s.id + " has no central pressure at " +
                                             format_utc(s.fixes[k].time) + " nor on both sides of it to bridge from");
    const double w = static_cast<double>(at - s.fixes[a].time) / static_cast<double>(s.fixes[b].time - s.fixes[a].time);
    return s.fixes[a].pressure + w * (s.fixes[b].pressure - s.fixes[a].pressure);
  };
  size_t k = 0;
  for (Seconds r = 0; r < n; ++r) {
    const Seconds at = start + r * step;
    while (k + 1 < s.fixes.size() && s.fixes[k + 1].time <= at) ++k;
    const Fix& a = s.fixes[k];
    const Fix& b = k + 1 < s.fixes.size() ? s.fixes[k + 1] : a;
    const double w = b.time == a.time ? 0.0 : static_cast<double>(at - a.time) / static_cast<double>(b.time - a.time);
    TrackRecord rec;
    rec.minutes = static_cast<double>(r * t.interval);
    great_circle(a.lat, a.lon, b.lat, b.lon, w, rec.lat, rec.lon);
    rec.lon = ref_lon + std::remainder(rec.lon - ref_lon, 360.0);
    const double pa = pressure_at(k, a.time);
    const double pb = w > 0.0 ? pressure_at(k + 1, b.time) : pa;
    rec.pressure = pa + w * (pb - pa);
    const float pf = static_cast<float>(rec.pressure);
    if (!(track_rmax(pf) > 0.0f) || !(pf <= kAmbientPressure))
      throw Error(file, w > 0.5 ? b.line : a.line,
                  "storm " + s.id + " has a central pressure of " + io::exact_real(pf) + " hPa at " + format_utc(at) +
                      ": the storm model takes pressures that give a radius of maximum wind above 0 and at most " +
                      io::exact_real(kAmbientPressure) + " hPa (the ambient pressure)");
    t.records.push_back(rec);
  }
  return t;
}

std::string track_file_text(const RunTrack& t, const std::string& title) {
  std::string s = title + "\n" + std::to_string(t.interval) + "\n";
  s += "time(min) latitude(N) longitude(E) pressure(hPa) unused\n";
  for (const TrackRecord& r : t.records)
    s += io::exact_real(static_cast<float>(r.minutes)) + " " + io::exact_real(static_cast<float>(r.lat)) + " " +
         io::exact_real(static_cast<float>(r.lon)) + " " + io::exact_real(static_cast<float>(r.pressure)) + " 0\n";
  return s;
}

}  // namespace surgecast::casebuild
