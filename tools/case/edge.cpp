#include "edge.h"

#include <cctype>
#include <cmath>
#include <map>
#include <sstream>

#include "io/error.h"
#include "io/format.h"
#include "io/free_format.h"
#include "state/model.h"

namespace surgecast::casebuild {

int fitting_interval(Seconds window, int max_records, Seconds limit) {
  static const int nice[] = {1, 2, 3, 5, 6, 10, 12, 15, 20, 30};
  for (int m = 1;; ++m) {
    const int minutes = m <= 10 ? nice[m - 1] : 60 * (m - 10);
    const Seconds step = 60 * static_cast<Seconds>(minutes);
    const Seconds n = (window + step - 1) / step + 1;
    if (n <= max_records && (n - 1) * step <= limit) return minutes;
    if (step > window) return 0;
  }
}

namespace {

constexpr double kD2R = M_PI / 180.0;

// Doodson numbers (tau, s, h, p, N', p1), the phase offset in degrees and the
// nodal correction they take.
enum class Nodal { kNone, kM2, kK1, kO1, kK2, kM2Squared, kM2K1 };
struct Doodson {
  const char* name;
  int d[6];
  double offset;
  Nodal nodal;
};
const Doodson kConstituents[] = {
    {"M2", {2, 0, 0, 0, 0, 0}, 0, Nodal::kM2},      {"S2", {2, 2, -2, 0, 0, 0}, 0, Nodal::kNone},
    {"N2", {2, -1, 0, 1, 0, 0}, 0, Nodal::kM2},     {"K2", {2, 2, 0, 0, 0, 0}, 0, Nodal::kK2},
    {"K1", {1, 1, 0, 0, 0, 0}, 90, Nodal::kK1},     {"O1", {1, -1, 0, 0, 0, 0}, -90, Nodal::kO1},
    {"P1", {1, 1, -2, 0, 0, 0}, -90, Nodal::kNone}, {"Q1", {1, -2, 0, 1, 0, 0}, -90, Nodal::kO1},
    {"M4", {4, 0, 0, 0, 0, 0}, 0, Nodal::kM2Squared}, {"MS4", {4, 2, -2, 0, 0, 0}, 0, Nodal::kM2},
    {"MN4", {4, -1, 0, 1, 0, 0}, 0, Nodal::kM2Squared}, {"2N2", {2, -2, 0, 2, 0, 0}, 0, Nodal::kM2},
    {"MU2", {2, -2, 2, 0, 0, 0}, 0, Nodal::kM2},    {"NU2", {2, -1, 2, -1, 0, 0}, 0, Nodal::kM2},
    {"L2", {2, 1, 0, -1, 0, 0}, 180, Nodal::kM2},   {"T2", {2, 2, -3, 0, 0, 1}, 0, Nodal::kNone},
    {"J1", {1, 2, 0, -1, 0, 0}, 90, Nodal::kK1},    {"OO1", {1, 3, 0, 0, 0, 0}, 90, Nodal::kK2},
    {"M6", {6, 0, 0, 0, 0, 0}, 0, Nodal::kM2Squared},
};

const Doodson* find(const std::string& name) {
  std::string u;
  for (char c : name) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Doodson& d : kConstituents)
    if (u == d.name) return &d;
  return nullptr;
}

// Mean longitudes (degrees) at t, T in Julian centuries from J2000.0.
struct Astro {
  double tau, s, h, p, np, p1, N;
};
Astro astro(Seconds at) {
  const double days = (static_cast<double>(at) - 946728000.0) / 86400.0;  // from 2000-01-01 12:00 UTC
  const double T = days / 36525.0;
  Astro a{};
  a.s = 218.3164477 + 481267.88123421 * T;
  a.h = 280.46646 + 36000.76983 * T;
  a.p = 83.3532465 + 4069.0137287 * T;
  a.N = 125.04452 - 1934.136261 * T;
  a.np = -a.N;
  a.p1 = 282.93735 + 1.71946 * T;
  const double ut_hours = std::fmod(static_cast<double>(((at % 86400) + 86400) % 86400) / 3600.0, 24.0);
  a.tau = 15.0 * ut_hours + 180.0 + a.h - a.s;
  return a;
}

void nodal(Nodal kind, double N, double& f, double& u) {
  const double n = N * kD2R;
  auto m2 = [&](double& ff, double& uu) {
    ff = 1.0004 - 0.0373 * std::cos(n) + 0.0002 * std::cos(2 * n);
    uu = -2.14 * std::sin(n);
  };
  auto k1 = [&](double& ff, double& uu) {
    ff = 1.0060 + 0.1150 * std::cos(n) - 0.0088 * std::cos(2 * n) + 0.0006 * std::cos(3 * n);
    uu = -8.86 * std::sin(n) + 0.68 * std::sin(2 * n) - 0.07 * std::sin(3 * n);
  };
  f = 1, u = 0;
  switch (kind) {
    case Nodal::kNone: break;
    case Nodal::kM2: m2(f, u); break;
    case Nodal::kK1: k1(f, u); break;
    case Nodal::kO1:
      f = 1.0089 + 0.1871 * std::cos(n) - 0.0147 * std::cos(2 * n) + 0.0014 * std::cos(3 * n);
      u = 10.80 * std::sin(n) - 1.34 * std::sin(2 * n) + 0.19 * std::sin(3 * n);
      break;
    case Nodal::kK2:
      f = 1.0241 + 0.2863 * std::cos(n) + 0.0083 * std::cos(2 * n) - 0.0015 * std::cos(3 * n);
      u = -17.74 * std::sin(n) + 0.68 * std::sin(2 * n) - 0.04 * std::sin(3 * n);
      break;
    case Nodal::kM2Squared: {
      double ff, uu;
      m2(ff, uu);
      f = ff * ff, u = 2 * uu;
      break;
    }
    case Nodal::kM2K1: {
      double fa, ua, fb, ub;
      m2(fa, ua);
      k1(fb, ub);
      f = fa * fb, u = ua + ub;
      break;
    }
  }
}

}  // namespace

std::vector<std::string> known_constituents() {
  std::vector<std::string> v;
  for (const Doodson& d : kConstituents) v.emplace_back(d.name);
  return v;
}

double constituent_speed(const std::string& name) {
  const Doodson* d = find(name);
  if (!d) return 0;
  // Degrees per hour of tau, s, h, p, N', p1.
  const double s = 481267.88123421 / (36525.0 * 24.0), h = 36000.76983 / (36525.0 * 24.0),
               p = 4069.0137287 / (36525.0 * 24.0), np = 1934.136261 / (36525.0 * 24.0),
               p1 = 1.71946 / (36525.0 * 24.0);
  const double rates[6] = {15.0 + h - s, s, h, p, np, p1};
  double w = 0;
  for (int k = 0; k < 6; ++k) w += d->d[k] * rates[k];
  return w;
}

double tide_level(const TideTable& t, Seconds at) {
  const Astro a = astro(at);
  const double args[6] = {a.tau, a.s, a.h, a.p, a.np, a.p1};
  double level = t.z0;
  for (const Constituent& c : t.constituents) {
    const Doodson* d = find(c.name);
    double V = d->offset;
    for (int k = 0; k < 6; ++k) V += d->d[k] * args[k];
    double f, u;
    nodal(d->nodal, a.N, f, u);
    level += f * c.amplitude * std::cos((std::fmod(V, 360.0) + u - c.phase) * kD2R);
  }
  return level;
}

TideTable read_tide_table(const io::TextFile& f) {
  TideTable t;
  // The line of each constituent (by its standard name) and of Z0: a second
  // one would be added to the first, or silently win over it.
  std::map<std::string, int> seen;
  auto once = [&](const std::string& key, int n) {
    if (const auto [at, fresh] = seen.emplace(key, n); !fresh)
      throw Error(f.name(), n, key + " given twice (first on line " + std::to_string(at->second) + ")");
  };
  for (int n = 1; n <= f.line_count(); ++n) {
    std::string l(f.line(n));
    if (const auto h = l.find('#'); h != std::string::npos) l.erase(h);
    for (char& c : l)
      if (c == ',' || c == '\t') c = ' ';
    std::istringstream in(l);
    std::string name;
    if (!(in >> name)) continue;
    double a = 0, g = 0;
    std::string rest;
    if (name == "Z0" || name == "z0") {
      if (!(in >> a) || (in >> rest)) throw Error(f.name(), n, "expected \"Z0 LEVEL\" (metres above the datum)");
      once("Z0", n);
      t.z0 = a;
      continue;
    }
    if (!(in >> a >> g) || (in >> rest) || !std::isfinite(a) || !std::isfinite(g))
      throw Error(f.name(), n, "expected \"NAME AMPLITUDE PHASE\" (metres, degrees of Greenwich phase lag)");
    const Doodson* d = find(name);
    if (!d) {
      std::string known;
      for (const auto& k : known_constituents()) known += (known.empty() ? "" : " ") + k;
      throw Error(f.name(), n, "unknown constituent " + quote_token(name) + "; known: " + known);
    }
    once(std::string("constituent ") + d->name, n);
    t.constituents.push_back({name, a, g});
  }
  if (t.constituents.empty()) throw Error(f.name(), "expected at least one constituent line \"NAME AMPLITUDE PHASE\"");
  return t;
}

EdgeSeries constant_edge(double level, Seconds window) {
  EdgeSeries s;
  // A level that does not change needs few records.
  s.interval = fitting_interval(window, 25, window + 86400);
  const Seconds n = (window + 60 * s.interval - 1) / (60 * s.interval) + 1;
  s.level.assign(static_cast<size_t>(n), level);
  return s;
}

EdgeSeries tide_edge(const TideTable& t, Seconds start, Seconds end) {
  EdgeSeries s;
  const Seconds window = end - start;
  s.interval = fitting_interval(window, kMaxSeries, window + 86400);
  const Seconds step = 60 * static_cast<Seconds>(s.interval);
  for (Seconds r = 0; r * step < window + step; ++r) s.level.push_back(tide_level(t, start + r * step));
  return s;
}

EdgeSeries gauge_edge(const io::TextFile& csv, Seconds start, Seconds end) {
  std::vector<std::pair<Seconds, double>> rows;
  std::vector<int> lines;
  for (int n = 1; n <= csv.line_count(); ++n) {
    std::string l(csv.line(n));
    const auto comma = l.find(',');
    if (l.find_first_not_of(" \t") == std::string::npos || l[0] == '#') continue;
    Seconds t = 0;
    double z = 0;
    const bool timed = comma != std::string::npos && parse_utc(l.substr(0, comma), t);
    bool ok = timed;
    if (ok) {
      // The level, blanks around it allowed.
      std::string_view v = std::string_view(l).substr(comma + 1);
      const size_t a = v.find_first_not_of(" \t"), b = v.find_last_not_of(" \t");
      ok = a != std::string_view::npos && io::parse_decimal(v.substr(a, b - a + 1), z);
    }
    if (!ok) {
      if (!timed && rows.empty() && lines.empty()) {  // a header row (a first row of a time is a record)
        lines.push_back(0);
        continue;
      }
      throw Error(csv.name(), n, "expected \"TIME,LEVEL\": a time YYYY-MM-DDTHH:MM (UTC) and a level in metres");
    }
    if (!rows.empty() && t <= rows.back().first)
      throw Error(csv.name(), n, "the times must increase: " + format_utc(t) + " follows " + format_utc(rows.back().first));
    rows.push_back({t, z});
    lines.push_back(n);
  }
  if (rows.empty() || start < rows.front().first || end > rows.back().first)
    throw Error(csv.name(), "the run window " + format_utc(start) + " to " + format_utc(end) +
                                " lies outside the gauge record" +
                                (rows.empty() ? "" : " (" + format_utc(rows.front().first) + " to " +
                                                         format_utc(rows.back().first) + ")"));
  EdgeSeries s;
  const Seconds window = end - start;
  s.interval = fitting_interval(window, kMaxSeries, rows.back().first - start);
  if (s.interval == 0) throw Error(csv.name(), "the gauge record ends too soon after the run window");
  const Seconds step = 60 * static_cast<Seconds>(s.interval);
  size_t k = 0;
  for (Seconds r = 0; r * step < window + step; ++r) {
    const Seconds at = start + r * step;
    while (k + 1 < rows.size() && rows[k + 1].first <= at) ++k;
    if (k + 1 == rows.size()) {
      s.level.push_back(rows[k].second);
      continue;
    }
    const double w = static_cast<double>(at - rows[k].first) / static_cast<double>(rows[k + 1].first - rows[k].first);
    s.level.push_back(rows[k].second + w * (rows[k + 1].second - rows[k].second));
  }
  return s;
}

std::string edge_file_text(const EdgeSeries& s, double surge_offset) {
  std::string out;
  for (size_t n = 0; n < s.level.size(); ++n)
    out += io::exact_real(static_cast<float>(static_cast<double>(n) * s.interval)) + " " +
           io::exact_real(static_cast<float>(s.level[n] + surge_offset)) + "\n";
  return out;
}

}  // namespace surgecast::casebuild
