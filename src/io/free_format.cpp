#include "io/free_format.h"

#include <cerrno>
#include <charconv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "io/error.h"

namespace surgecast::io {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_token(char c) { return is_blank(c) || c == ',' || c == '/'; }

// [+-]?(d+(.d*)?|.d+)([EeDd][+-]?d+)?: false when s is not a real; else
// `exponent` is where the exponent letter stands (s.size() when there is none).
bool is_real_syntax(std::string_view s, size_t& exponent) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(s[i])) ++i, ++int_digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  exponent = i;
  if (i < n && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n;
}

bool is_integer_syntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!is_digit(s[i])) return false;
  return true;
}

std::string quoted(std::string_view s) { return quote_token(s); }

// strtof on text that is not null-terminated.
float strtof_of(std::string_view t) {
  const std::string z(t);
  return std::strtof(z.c_str(), nullptr);
}

}  // namespace

bool parse_real(std::string_view s, float& out, bool& range_error) {
  range_error = false;
  size_t exponent = 0;
  if (!is_real_syntax(s, exponent)) return false;
  // from_chars rounds the decimal value to the nearest float, as strtof does,
  // but takes no '+' and no exponent letter D: those are rewritten first.
  std::string_view t = s;
  if (t.front() == '+') {
    t.remove_prefix(1);
    --exponent;
  }
  char copy[64];
  if (exponent < t.size() && (t[exponent] == 'D' || t[exponent] == 'd')) {
    if (t.size() > sizeof copy) {
      std::string e(t);
      e[exponent] = 'e';
      return parse_real(e, out, range_error);  // rare: a very long number
    }
    t.copy(copy, t.size());
    copy[exponent] = 'e';
    t = std::string_view(copy, t.size());
  }
  float v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // Beyond the float range (or, never expected, text it does not take):
  // strtof says which side, HUGE_VALF above and 0 or a subnormal below.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) v = strtof_of(t);
  if (std::isinf(v)) {
    range_error = true;
    return true;
  }
  // Below the smallest normal float reads as 0, and -0 as +0.
  if (std::fabs(v) < FLT_MIN) v = 0.0f;
  out = v;
  return true;
}

bool parse_decimal(std::string_view s, double& out) {
  size_t exponent = 0;
  if (!is_real_syntax(s, exponent) || (exponent < s.size() && (s[exponent] == 'D' || s[exponent] == 'd'))) return false;
  if (s.front() == '+') s.remove_prefix(1);  // which from_chars does not take
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool parse_integer(std::string_view s, int& out, bool& range_error) {
  range_error = false;
  if (!is_integer_syntax(s)) return false;
  std::string t(s);
  errno = 0;
  long long v = std::strtoll(t.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) {
    range_error = true;
    return true;
  }
  out = static_cast<int>(v);
  return true;
}

FreeItem next_free_item(std::string_view text, size_t& pos) {
  FreeItem item;
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  if (pos >= text.size()) return item;
  if (text[pos] == ',') {
    ++pos;
    item.kind = FreeItem::Kind::kComma;
    return item;
  }
  if (text[pos] == '/') {
    item.kind = FreeItem::Kind::kSlash;
    return item;
  }
  const size_t start = pos;
  for (; pos < text.size() && !ends_token(text[pos]); ++pos)
    if (text[pos] == '*' && item.star == std::string_view::npos) item.star = pos - start;
  item.kind = FreeItem::Kind::kToken;
  item.token = text.substr(start, pos - start);
  return item;
}

void FreeFormatReader::fail(int line, std::string_view expected, std::string_view found) const {
  throw Error(file_->name(), line, "expected " + std::string(expected) + ", found " + std::string(found));
}

void FreeFormatReader::assign(const Target& t, std::string_view token, int line) const {
  bool range = false;
  if (t.kind == Target::Kind::Real) {
    float v = 0;
    if (!parse_real(token, v, range)) fail(line, "a real number (" + std::string(t.what) + ")", quoted(token));
    if (range) fail(line, "a real number within the 32-bit float range (" + std::string(t.what) + ")", quoted(token));
    *static_cast<float*>(t.ptr) = v;
  } else {
    int v = 0;
    if (!parse_integer(token, v, range)) fail(line, "an integer (" + std::string(t.what) + ")", quoted(token));
    if (range) fail(line, "an integer within 32 bits (" + std::string(t.what) + ")", quoted(token));
    *static_cast<int*>(t.ptr) = v;
  }
}

void FreeFormatReader::skip_line(std::string_view what) {
  if (next_line_ > file_->line_count())
    fail(next_line_, std::string(what), "end of file");
  last_read_line_ = next_line_;
  ++next_line_;
}

bool FreeFormatReader::read(std::span<const Target> targets, bool record) {
  if (targets.empty()) {
    skip_line("a line");
    return true;
  }
  int line = next_line_;
  last_read_line_ = line;
  size_t ti = 0;
  bool any_item = false;
  bool comma_pending = true;  // the start of a read acts like a separating comma
  auto at_eof = [&]() { return line > file_->line_count(); };
  std::string_view text = at_eof() ? std::string_view{} : file_->line(line);
  size_t pos = 0;
  auto expected = [&]() {
    const Target& t = targets[ti];
    return std::string(t.kind == Target::Kind::Real ? "a real number (" : "an integer (") + std::string(t.what) + ")";
  };
  while (ti < targets.size()) {
    if (at_eof()) {
      if (!any_item && record) {
        next_line_ = line;
        return false;
      }
      fail(line, expected(), "end of file");
    }
    const FreeItem item = next_free_item(text, pos);
    if (item.kind == FreeItem::Kind::kEnd) {  // a line end is a blank: go on to the next line
      ++line;
      pos = 0;
      text = at_eof() ? std::string_view{} : file_->line(line);
      continue;
    }
    if (item.kind == FreeItem::Kind::kComma) {
      if (comma_pending) {
        ++ti;  // null value: the target keeps its value
        any_item = true;
      }
      comma_pending = true;
      continue;
    }
    if (item.kind == FreeItem::Kind::kSlash) break;
    const std::string_view token = item.token;
    const size_t star = item.star;  // the first '*' of the token
    long long repeat = 1;
    std::string_view value = token;
    if (star != std::string_view::npos) {
      std::string_view r = token.substr(0, star);
      bool ok = !r.empty();
      for (char d : r) ok = ok && is_digit(d);
      if (ok) {
        errno = 0;
        repeat = std::strtoll(std::string(r).c_str(), nullptr, 10);
        ok = errno != ERANGE && repeat >= 1 && repeat <= INT_MAX;
      }
      if (!ok) fail(line, expected() + " or a repeat count of at least 1", quoted(token));
      value = token.substr(star + 1);
    }
    for (long long n = 0; n < repeat && ti < targets.size(); ++n, ++ti)
      if (!value.empty()) assign(targets[ti], value, line);
    any_item = true;
    comma_pending = false;
  }
  next_line_ = line + 1;
  return true;
}

}  // namespace surgecast::io
