#include "io/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

namespace {

// Fw.d of a finite value whose scaled magnitude fits 15 digits, 1 <= d <= 6,
// or false: exactly w characters at p, written from the right.
inline bool put_fixed_digits(char* p, float v, int w, int d) {
  // A float times 10^d (d <= 6) is exact in double, so rounding that product
  // to the nearest integer (ties to even) rounds the exact binary value as
  // printf does; the result tables and snapshots write millions of fields.
  static constexpr double kPow10[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  if (!(d >= 1 && d <= 6)) return false;
  const double scaled = std::fabs(static_cast<double>(v)) * kPow10[d];
  if (!(scaled < 1e15)) return false;
  const unsigned long long q = static_cast<unsigned long long>(std::nearbyint(scaled));
  // The whole part and the d decimals (constant divisors are cheap).
  unsigned long long whole = 0, frac = 0;
  switch (d) {
    case 1: whole = q / 10, frac = q % 10; break;
    case 2: whole = q / 100, frac = q % 100; break;
    case 3: whole = q / 1000, frac = q % 1000; break;
    case 4: whole = q / 10000, frac = q % 10000; break;
    case 5: whole = q / 100000, frac = q % 100000; break;
    default: whole = q / 1000000, frac = q % 1000000; break;
  }
  int whole_digits = 1;
  for (unsigned long long limit = 10; whole_digits < 16 && whole >= limit; limit *= 10) ++whole_digits;
  const bool minus = std::signbit(v);
  if (whole_digits + 1 + d + (minus ? 1 : 0) > w) {
    for (int k = 0; k < w; ++k) p[k] = '*';
    return true;
  }
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* e = p + w;
  int k = d;
  for (; k >= 2; k -= 2, frac /= 100) {
    const char* two = kPairs + 2 * (frac % 100);
    *--e = two[1];
    *--e = two[0];
  }
  if (k == 1) *--e = static_cast<char>('0' + frac % 10);
  *--e = '.';
  for (; whole >= 100; whole /= 100) {
    const char* two = kPairs + 2 * (whole % 100);
    *--e = two[1];
    *--e = two[0];
  }
  if (whole >= 10) {
    const char* two = kPairs + 2 * whole;
    *--e = two[1];
    *--e = two[0];
  } else {
    *--e = static_cast<char>('0' + whole);
  }
  if (minus) *--e = '-';
  while (e > p) *--e = ' ';
  return true;
}

}  // namespace

void append_fixed(std::string& out, float v, int w, int d) {
  if (!std::isfinite(v)) {
    out.append(static_cast<size_t>(w), '*');
    return;
  }
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(w));
  if (put_fixed_digits(out.data() + at, v, w, d)) return;
  out.resize(at);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.*f", d, static_cast<double>(v));
  if (n < 0 || n >= static_cast<int>(sizeof buf)) {
    out.append(static_cast<size_t>(w), '*');
    return;
  }
  pad_left(out, std::string(buf, static_cast<size_t>(n)), w);
}

char* put_fixed(char* p, float v, int w, int d) {
  if (std::isfinite(v) && put_fixed_digits(p, v, w, d)) return p + w;
  std::string s;
  append_fixed(s, v, w, d);
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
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

std::string list_real_shown(float v) {
  const std::string field = list_real(v);
  const size_t first = field.find_first_not_of(' '), last = field.find_last_not_of(' ');
  return field.substr(first, last - first + 1);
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

std::string hex_digits(const unsigned char* bytes, size_t n) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t k = 0; k < n; ++k) {
    s += hex[bytes[k] >> 4];
    s += hex[bytes[k] & 15];
  }
  return s;
}

}  // namespace surgecast::io
