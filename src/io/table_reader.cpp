#include "io/table_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "io/error.h"
#include "io/text_file.h"

namespace surgecast::io {
namespace fs = std::filesystem;

// A line end may be CR LF (a table saved by another program), which the
// reader takes as LF: two bytes are allowed for it.
std::uintmax_t table_size_limit(const TableLayout& layout, std::uintmax_t cells) {
  std::uintmax_t line = 1;  // the fields, a comma after each but the last, the line end
  for (const TableField& f : layout.fields) line += static_cast<std::uintmax_t>(f.width) + 1;
  return (1 + layout.header().size() + 2) + cells * line;
}

std::uintmax_t snapshot_size_limit(int rows, int columns) {
  const std::uintmax_t line = static_cast<std::uintmax_t>(std::max(columns, 0)) *
                                  static_cast<std::uintmax_t>(kSnapshotField.width) +
                              2;
  return static_cast<std::uintmax_t>(std::max(rows, 0)) * line;
}

std::string TableLayout::header() const {
  std::string h;
  for (const TableField& f : fields) {
    if (!h.empty()) h += ',';
    h += f.name;
  }
  return h;
}

namespace {

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string_view trimmed(std::string_view s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string_view::npos ? std::string_view() : s.substr(a);
}

bool all_asterisks(std::string_view s) { return !s.empty() && s.find_first_not_of('*') == std::string_view::npos; }

// [-]digits.digits with exactly `decimals` digits after the point (none and no
// point when decimals is 0).
bool fixed_point(std::string_view s, int decimals) {
  size_t k = 0;
  if (k < s.size() && s[k] == '-') ++k;
  const size_t int_start = k;
  while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
  if (k == int_start) return false;
  if (decimals == 0) return k == s.size();
  if (k >= s.size() || s[k] != '.') return false;
  ++k;
  const size_t frac_start = k;
  while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
  return k == s.size() && static_cast<int>(k - frac_start) == decimals;
}

}  // namespace

TableValue parse_table_field(std::string_view text, const TableField& f, int index, const std::string& shown,
                             int line) {
  // The messages are made only for a field that fails: tables have millions.
  auto fail = [&](const std::string& what) {
    return Error(shown, line, "field " + std::to_string(index + 1) + " (" + f.name + "): " + what);
  };
  auto expected = [&] {
    return "expected a number with " + std::to_string(f.decimals) + " decimal" + (f.decimals == 1 ? "" : "s") +
           " right-aligned in " + std::to_string(f.width) + " characters";
  };
  if (static_cast<int>(text.size()) != f.width)
    throw fail(expected() + ", found " + std::to_string(text.size()) + " characters " + in_quotes(text));
  if (all_asterisks(text)) return {0.0f, true};
  const std::string_view v = trimmed(text);
  if (!fixed_point(v, f.decimals)) throw fail(expected() + ", found " + in_quotes(text));
  // The nearest float to the decimal value, as strtof gives it; beyond the
  // float range (only above: a field has no exponent) it is an error.
  float x = 0;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), x, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(x))
    throw fail("out of range: " + in_quotes(text));
  return {x, false};
}

TableData read_table(const fs::path& file, const std::string& shown, const TableLayout& layout,
                     std::uintmax_t max_bytes) {
  return parse_table(read_regular_file(file, shown, max_bytes), shown, layout);
}

TableData parse_table(std::string text, const std::string& shown, const TableLayout& layout) {
  const TextFile f(shown, std::move(text));
  const std::string header = " " + layout.header();
  if (f.line_count() < 1) throw Error(shown, 1, "expected the header line " + in_quotes(header) + ", found end of file");
  if (f.line(1) != header)
    throw Error(shown, 1, "expected the header line " + in_quotes(header) + ", found " + in_quotes(f.line(1)));
  TableData t;
  t.shown = shown;
  t.x_width = layout.fields[0].width;
  t.y_width = layout.fields[1].width;
  t.columns.resize(static_cast<size_t>(layout.values()));
  const size_t want = layout.fields.size();
  for (int n = 2; n <= f.line_count(); ++n) {
    const std::vector<std::string_view> parts = split_commas(f.line(n));
    if (parts.size() != want)
      throw Error(shown, n,
                  "expected " + std::to_string(want) + " comma-separated fields (" + layout.header() + "), found " +
                      std::to_string(parts.size()));
    std::vector<TableValue> v(want);
    for (size_t k = 0; k < want; ++k)
      v[k] = parse_table_field(parts[k], layout.fields[k], static_cast<int>(k), shown, n);
    t.x.emplace_back(parts[0]);
    t.y.emplace_back(parts[1]);
    t.x_value.push_back(v[0].v);
    t.y_value.push_back(v[1].v);
    for (size_t c = 0; c + 2 < want; ++c) t.columns[c].push_back(v[c + 2]);
  }
  return t;
}

namespace {

// One coordinate written in two widths: the same text, or asterisks in the
// narrower field for a value that does not fit it.
bool same_coordinate(std::string_view a, int wa, std::string_view b, int wb) {
  const std::string_view ta = trimmed(a), tb = trimmed(b);
  if (all_asterisks(ta) || all_asterisks(tb)) {
    if (all_asterisks(ta) && all_asterisks(tb)) return true;
    // Only the narrower field may overflow: the other's text is too long for it.
    if (all_asterisks(tb)) return wb < wa && static_cast<int>(ta.size()) > wb;
    return wa < wb && static_cast<int>(tb.size()) > wa;
  }
  return ta == tb;
}

}  // namespace

void require_same_cells(const TableData& a, const TableData& b) {
  const size_t n = std::min(a.rows(), b.rows());
  for (size_t r = 0; r < n; ++r)
    if (!same_coordinate(a.x[r], a.x_width, b.x[r], b.x_width) ||
        !same_coordinate(a.y[r], a.y_width, b.y[r], b.y_width))
      throw Error(b.shown, TableData::line_of(r),
                  "cell (x, y) = (" + std::string(trimmed(b.x[r])) + ", " + std::string(trimmed(b.y[r])) +
                      ") differs from (" + std::string(trimmed(a.x[r])) + ", " + std::string(trimmed(a.y[r])) +
                      ") on line " + std::to_string(TableData::line_of(r)) + " of " + a.shown +
                      ": a table of another map?");
  if (a.rows() != b.rows())
    throw Error(b.shown, TableData::line_of(n),
                "lists " + std::to_string(b.rows()) + " land cells, " + a.shown + " lists " +
                    std::to_string(a.rows()) + ": a table of another map?");
}

}  // namespace surgecast::io
