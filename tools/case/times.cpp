#include "times.h"

#include <cstdio>

namespace surgecast::casebuild {

Seconds days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const Seconds era = (y >= 0 ? y : y - 399) / 400;
  const Seconds yoe = y - era * 400;
  const Seconds doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const Seconds doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

namespace {
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int month_days(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}
}  // namespace

bool utc_seconds(int y, int mo, int d, int h, int mi, int s, Seconds& out) {
  if (y < 1800 || y > 2200 || mo < 1 || mo > 12 || d < 1 || d > month_days(y, mo) || h < 0 || h > 23 || mi < 0 ||
      mi > 59 || s < 0 || s > 59)
    return false;
  out = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

bool parse_utc(std::string_view text, Seconds& out) {
  std::string t(text);
  if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) t.pop_back();
  int y, mo, d, h, mi, s = 0, n = 0;
  char sep;
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &n) != 6) return false;
  if (sep != 'T' && sep != ' ') return false;
  if (static_cast<size_t>(n) != t.size()) {
    int m2 = 0;
    if (std::sscanf(t.c_str() + n, ":%2d%n", &s, &m2) != 1 || static_cast<size_t>(n + m2) != t.size()) return false;
  }
  return utc_seconds(y, mo, d, h, mi, s, out);
}

namespace {
void civil_from_days(Seconds z, int& y, int& m, int& d) {
  z += 719468;
  const Seconds era = (z >= 0 ? z : z - 146096) / 146097;
  const Seconds doe = z - era * 146097;
  const Seconds yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const Seconds doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const Seconds mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}
}  // namespace

std::string format_utc(Seconds t) {
  Seconds days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  const Seconds rest = t - days * 86400;
  int y, m, d;
  civil_from_days(days, y, m, d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02dZ", y, m, d, static_cast<int>(rest / 3600),
                static_cast<int>(rest % 3600 / 60));
  return buf;
}

int year_of(Seconds t) {
  Seconds days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int y, m, d;
  civil_from_days(days, y, m, d);
  return y;
}

}  // namespace surgecast::casebuild
