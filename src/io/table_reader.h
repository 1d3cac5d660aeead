#pragma once
// The comma-separated tables of land cells: the layouts of the run's result
// tables (output/time.csv, dmax.csv, Xmax.csv) and of the ensemble summaries,
// and one strict reader for all of them. A table is a header line (a blank,
// then the field names joined by commas) and one line per land cell: x and y,
// then the values, each right-aligned in its field with a fixed number of
// decimals, or a field of asterisks for a value beyond the field.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/text_file.h"

namespace surgecast::io {

struct TableField {
  const char* name;
  int width;
  int decimals;
};

struct TableLayout {
  const char* file;                    // the file name, e.g. "time.csv"
  std::span<const TableField> fields;  // x, y, then the values
  std::string header() const;          // "x,y,t00,...": the names joined by commas
  constexpr int values() const { return static_cast<int>(fields.size()) - 2; }
};

inline constexpr TableField kTimeFields[] = {{"x", 10, 1},   {"y", 10, 1},   {"t00", 10, 1}, {"t01", 10, 1},
                                             {"t02", 10, 1}, {"t03", 10, 1}, {"t04", 10, 1}, {"t05", 10, 1}};
inline constexpr TableField kDmaxFields[] = {{"x", 8, 1}, {"y", 8, 1}, {"dmax", 6, 1}};
inline constexpr TableField kXmaxFields[] = {{"x", 8, 1}, {"y", 8, 1}, {"Xmax", 6, 1}};
inline constexpr TableLayout kTimeTable{"time.csv", kTimeFields};
inline constexpr TableLayout kDmaxTable{"dmax.csv", kDmaxFields};
inline constexpr TableLayout kXmaxTable{"Xmax.csv", kXmaxFields};

// The ensemble summaries: x and y as in time.csv, the envelope as dmax.csv
// writes its value, shares of members with three decimals.
inline constexpr TableField kEnvelopeFields[] = {{"x", 10, 1}, {"y", 10, 1}, {"dmax", 6, 1}};
inline constexpr TableField kExceedanceFields[] = {{"x", 10, 1},   {"y", 10, 1},   {"p00", 10, 3}, {"p01", 10, 3},
                                                   {"p02", 10, 3}, {"p03", 10, 3}, {"p04", 10, 3}, {"p05", 10, 3}};
inline constexpr TableLayout kEnvelopeTable{"envelope.csv", kEnvelopeFields};
inline constexpr TableLayout kExceedanceTable{"exceedance.csv", kExceedanceFields};
inline constexpr TableLayout kEarliestTable{"earliest.csv", kTimeFields};

// The water-level snapshots (output/outNNN.dat): no header, IM lines of JM
// fields of this one layout, without commas.
inline constexpr TableField kSnapshotField{"water level", 10, 2};

struct TableValue {
  float v = 0;
  bool beyond = false;  // the field was all asterisks
};

struct TableData {
  std::string shown;                             // the file as error messages name it
  std::vector<std::string> x, y;                 // the x and y fields as written (blanks included)
  std::vector<std::vector<TableValue>> columns;  // columns[c][row], the values after x and y
  std::vector<float> x_value, y_value;           // x and y read as numbers (0 when beyond)
  int x_width = 0, y_width = 0;                  // the widths of the x and y fields
  size_t rows() const { return x.size(); }
  static int line_of(size_t row) { return static_cast<int>(row) + 2; }
};

// Reads `file` in `layout`; every failure names `shown` and the line. The file
// gets the regular-file and size checks of every input (read_regular_file, at
// most `max_bytes`); a missing file is an error, never created.
TableData read_table(const std::filesystem::path& file, const std::string& shown, const TableLayout& layout,
                     std::uintmax_t max_bytes = TextFile::kDefaultMaxBytes);
// The same on a table's text.
TableData parse_table(std::string text, const std::string& shown, const TableLayout& layout);
// The largest text in `layout` of a table of at most `cells` cells: the header
// line and a line of every field at its width for each cell.
std::uintmax_t table_size_limit(const TableLayout& layout, std::uintmax_t cells);
// The largest snapshot of `rows` lines of `columns` water levels.
std::uintmax_t snapshot_size_limit(int rows, int columns);

// One field of a table line in the layout's field `f`: right-aligned in its
// width with its decimals, or all asterisks. Throws naming file, line and field.
TableValue parse_table_field(std::string_view text, const TableField& f, int index, const std::string& shown,
                             int line);

// Throws unless `b` lists the same cells as `a` (the same x and y on every
// line, in the same order); fields of different widths agree when their text
// does, or when the narrower one is asterisks and the other does not fit it.
void require_same_cells(const TableData& a, const TableData& b);

}  // namespace surgecast::io
