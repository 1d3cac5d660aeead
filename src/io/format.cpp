#include "io/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace surgecast::io {
namespace {

void pad_left(std::string& out, const std::string& s, int w) {
  if (static_cast<int>(s.size()) > w) {
    out.append(static_cast<size_t>(w), '*');
    return;
  }
  out.append(static_cast<size_t>(w) - s.size(), ' ');
  out += s;
}

// Rounds |v| to `digits` significant digits: the digits and the decimal
// exponent e of d.ddd x 10^e.
void significant(float v, int digits, std::string& mantissa, int& e) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", digits - 1, std::fabs(static_cast<double>(v)));
  std::string s(buf);
  size_t epos = s.find('e');
  mantissa.clear();
  for (size_t i = 0; i < epos; ++i)
    if (s[i] != '.') mantissa += s[i];
  e = std::atoi(s.c_str() + epos + 1);
}

// 0.ddd...E+xx with `digits` digits.
std::string exponent_form(float v, int digits) {
  std::string m;
  int e = 0;
  if (v == 0.0f) {
    m.assign(static_cast<size_t>(digits), '0');
    e = 0;
  } else {
    significant(v, digits, m, e);
    e += 1;
  }
  std::string s = std::signbit(v) ? "-0." : "0.";
  s += m;
  char buf[16];
  std::snprintf(buf, sizeof buf, "E%c%02d", e < 0 ? '-' : '+', std::abs(e));
  return s + buf;
}

}  // namespace

void append_fixed(std::string& out, float v, int w, int d) {
  if (!std::isfinite(v)) {
    out.append(static_cast<size_t>(w), '*');
    return;
  }
  // A float times 10^d (d <= 6) is exact in double, so rounding that product
  // to the nearest integer (ties to even) rounds the exact binary value as
  // printf does; the result tables and snapshots write millions of fields.
  static constexpr double kPow10[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  const double scaled = std::fabs(static_cast<double>(v)) * (d >= 0 && d <= 6 ? kPow10[d] : 1.0);
  if (d >= 1 && d <= 6 && scaled < 1e15) {
    unsigned long long q = static_cast<unsigned long long>(std::nearbyint(scaled));
    char buf[40];
    char* e = buf + sizeof buf;
    char* p = e;
    for (int k = 0; k < d; ++k) {
      *--p = static_cast<char>('0' + q % 10);
      q /= 10;
    }
    *--p = '.';
    do {
      *--p = static_cast<char>('0' + q % 10);
      q /= 10;
    } while (q > 0);
    if (std::signbit(v)) *--p = '-';
    const int n = static_cast<int>(e - p);
    if (n > w) {
      out.append(static_cast<size_t>(w), '*');
      return;
    }
    out.append(static_cast<size_t>(w - n), ' ');
    out.append(p, static_cast<size_t>(n));
    return;
  }
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.*f", d, static_cast<double>(v));
  if (n < 0 || n >= static_cast<int>(sizeof buf)) {
    out.append(static_cast<size_t>(w), '*');
    return;
  }
  pad_left(out, std::string(buf, static_cast<size_t>(n)), w);
}

std::string fixed(float v, int w, int d) {
  std::string s;
  append_fixed(s, v, w, d);
  return s;
}

void append_exponent(std::string& out, float v, int w, int d) {
  if (!std::isfinite(v)) {
    out.append(static_cast<size_t>(w), '*');
    return;
  }
  pad_left(out, exponent_form(v, d), w);
}

std::string exponent(float v, int w, int d) {
  std::string s;
  append_exponent(s, v, w, d);
  return s;
}

std::string list_real(float v) {
  std::string out;
  if (std::isnan(v)) {
    pad_left(out, "NaN", 15);
    return out;
  }
  if (std::isinf(v)) {
    pad_left(out, v < 0 ? "-Infinity" : "Infinity", 15);
    return out;
  }
  if (v != 0.0f) {
    std::string m;
    int e = 0;
    significant(v, 7, m, e);
    if (e >= -1 && e <= 6) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%#.*f", 6 - e, static_cast<double>(v));
      pad_left(out, buf, 11);
      out += "    ";
      return out;
    }
  }
  pad_left(out, exponent_form(v, 7), 15);
  return out;
}

FreeLine& FreeLine::text(std::string_view s) {
  if (after_number_) s_ += ' ';
  s_ += s;
  after_number_ = false;
  return *this;
}

FreeLine& FreeLine::integer(int v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%12d", v);
  s_ += buf;
  after_number_ = true;
  return *this;
}

FreeLine& FreeLine::real(float v) {
  s_ += list_real(v);
  after_number_ = true;
  return *this;
}

std::string exact_real(float v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace surgecast::io
