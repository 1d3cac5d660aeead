// The files that report the flood statistics: the result tables and the
// snapshots.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "cal/cal.h"
#include "io/error.h"
#include "io/format.h"
#include "io/output_file.h"
#include "io/table_reader.h"

namespace surgecast {
namespace fs = std::filesystem;

namespace {

// A table's text, handed to `sink` a column of cells at a time.
template <class Row, class Sink>
void table(const Model& m, const io::TableLayout& layout, Row row, Sink sink) {
  std::string s = " ";
  s += layout.header();
  s += '\n';
  for (int j = 3; j <= m.p.JM + 2; ++j) {
    for (int i = m.p.IM + 2; i >= 3; --i)
      if (m.cell_code(i, j) > 0) {
        row(s, i, j);
        s += '\n';
      }
    sink(s);
    s.clear();
  }
  sink(s);
}

template <class Row>
std::string table(const Model& m, const io::TableLayout& layout, Row row) {
  std::string all;
  table(m, layout, row, [&](const std::string& part) { all += part; });
  return all;
}

// One data line: the values in the fields of the table's layout.
void append_row(std::string& s, const io::TableLayout& layout, std::initializer_list<float> values) {
  size_t k = 0;
  for (float v : values) {
    const io::TableField& f = layout.fields[k];
    if (k++ > 0) s += ',';
    io::append_fixed(s, v, f.width, f.decimals);
  }
}

void time_row(const Model& m, std::string& s, int i, int j) {
  append_row(s, io::kTimeTable,
             {m.coord_x(i, j), m.coord_y(i, j), m.t00(i, j), m.t01(i, j), m.t02(i, j), m.t03(i, j), m.t04(i, j),
              m.t05(i, j)});
}

void max_row(const Model& m, const io::TableLayout& layout, const Grid<float>& g, std::string& s, int i, int j) {
  append_row(s, layout, {m.coord_x(i, j), m.coord_y(i, j), g(i, j)});
}

}  // namespace

std::string table_time_csv(const Model& m) {
  return table(m, io::kTimeTable, [&](std::string& s, int i, int j) { time_row(m, s, i, j); });
}
std::string table_dmax_csv(const Model& m) {
  return table(m, io::kDmaxTable, [&](std::string& s, int i, int j) { max_row(m, io::kDmaxTable, m.dmax, s, i, j); });
}
std::string table_xmax_csv(const Model& m) {
  return table(m, io::kXmaxTable, [&](std::string& s, int i, int j) { max_row(m, io::kXmaxTable, m.Xmax, s, i, j); });
}

// The three tables are streamed to their temporaries (created first, all
// three), and renamed only when all three are complete.
void TABLES(const Model& m, const fs::path& dir) {
  io::write_files_together(
      {dir / "output" / "time.csv", dir / "output" / "dmax.csv", dir / "output" / "Xmax.csv"},
      {"output/time.csv", "output/dmax.csv", "output/Xmax.csv"}, [&](size_t n, io::StagedFile& f) {
        auto sink = [&](const std::string& part) { f.append(part); };
        if (n == 0)
          table(m, io::kTimeTable, [&](std::string& s, int i, int j) { time_row(m, s, i, j); }, sink);
        else if (n == 1)
          table(m, io::kDmaxTable, [&](std::string& s, int i, int j) { max_row(m, io::kDmaxTable, m.dmax, s, i, j); }, sink);
        else
          table(m, io::kXmaxTable, [&](std::string& s, int i, int j) { max_row(m, io::kXmaxTable, m.Xmax, s, i, j); }, sink);
      });
}

std::string snapshot_name(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "out%03d.dat", n);
  return buf;
}

namespace {
template <class Field>
std::string grid_text(const Model& m, int width, Field field) {
  std::string s;
  s.reserve(static_cast<size_t>(m.p.IM) * (static_cast<size_t>(m.p.JM) * static_cast<size_t>(width) + 1));
  for (int i = 3; i <= m.p.IM + 2; ++i) {
    for (int j = 3; j <= m.p.JM + 2; ++j) field(s, m.eta(i, j));
    s += '\n';
  }
  return s;
}
}  // namespace

std::string snapshot_text(const Model& m) {
  return grid_text(m, 10, [](std::string& s, float v) { io::append_fixed(s, v, 10, 2); });
}

std::string tempe_text(const Model& m) {
  return grid_text(m, 11, [](std::string& s, float v) { io::append_exponent(s, v, 11, 3); });
}

namespace {
// Creates and removes a file in `dir`, so that a directory that cannot be
// written fails before the first step.
void probe_directory(const fs::path& dir, const std::string& shown) {
  std::string probe = (dir / ".write-probe-XXXXXX").string();
  int fd = ::mkstemp(probe.data());
  if (fd < 0)
    throw Error(shown, std::string(shown == "output" ? "directory" : "the case directory (where tempE.dat is written)") +
                           " is not writable: " + std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());
}
}  // namespace

void check_output_directory(const fs::path& dir) {
  const fs::path out = dir / "output";
  std::error_code ec;
  if (!fs::is_directory(out, ec))
    throw Error("output", fs::exists(out, ec) ? "is not a directory; results are written into the directory output"
                                              : "directory not found; create it before the run (mkdir output)");
  probe_directory(out, "output");
}

void check_case_directory(const fs::path& dir) {
  std::error_code ec;
  const fs::path shown = fs::absolute(dir, ec).lexically_normal();
  probe_directory(dir, shown.string());
}

}  // namespace surgecast
