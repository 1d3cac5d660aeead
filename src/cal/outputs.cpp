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

namespace surgecast {
namespace fs = std::filesystem;

namespace {

// A table's text, handed to `sink` a column of cells at a time.
template <class Row, class Sink>
void table(const Model& m, const char* header, Row row, Sink sink) {
  std::string s = " ";
  s += header;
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
std::string table(const Model& m, const char* header, Row row) {
  std::string all;
  table(m, header, row, [&](const std::string& part) { all += part; });
  return all;
}

void time_row(const Model& m, std::string& s, int i, int j) {
  io::append_fixed(s, m.coord_x(i, j), 10, 1);
  s += ',';
  io::append_fixed(s, m.coord_y(i, j), 10, 1);
  for (const Grid<float>* g : {&m.t00, &m.t01, &m.t02, &m.t03, &m.t04, &m.t05}) {
    s += ',';
    io::append_fixed(s, (*g)(i, j), 10, 1);
  }
}

void max_row(const Model& m, const Grid<float>& g, std::string& s, int i, int j) {
  io::append_fixed(s, m.coord_x(i, j), 8, 1);
  s += ',';
  io::append_fixed(s, m.coord_y(i, j), 8, 1);
  s += ',';
  io::append_fixed(s, g(i, j), 6, 1);
}

}  // namespace

std::string table_time_csv(const Model& m) {
  return table(m, "x,y,t00,t01,t02,t03,t04,t05", [&](std::string& s, int i, int j) { time_row(m, s, i, j); });
}
std::string table_dmax_csv(const Model& m) {
  return table(m, "x,y,dmax", [&](std::string& s, int i, int j) { max_row(m, m.dmax, s, i, j); });
}
std::string table_xmax_csv(const Model& m) {
  return table(m, "x,y,Xmax", [&](std::string& s, int i, int j) { max_row(m, m.Xmax, s, i, j); });
}

// The three tables are streamed to their temporaries (created first, all
// three), and renamed only when all three are complete.
void TABLES(const Model& m, const fs::path& dir) {
  io::write_files_together(
      {dir / "output" / "time.csv", dir / "output" / "dmax.csv", dir / "output" / "Xmax.csv"},
      {"output/time.csv", "output/dmax.csv", "output/Xmax.csv"}, [&](size_t n, io::StagedFile& f) {
        auto sink = [&](const std::string& part) { f.append(part); };
        if (n == 0)
          table(m, "x,y,t00,t01,t02,t03,t04,t05", [&](std::string& s, int i, int j) { time_row(m, s, i, j); }, sink);
        else if (n == 1)
          table(m, "x,y,dmax", [&](std::string& s, int i, int j) { max_row(m, m.dmax, s, i, j); }, sink);
        else
          table(m, "x,y,Xmax", [&](std::string& s, int i, int j) { max_row(m, m.Xmax, s, i, j); }, sink);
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

void check_output_directory(const fs::path& dir) {
  const fs::path out = dir / "output";
  std::error_code ec;
  if (!fs::is_directory(out, ec))
    throw Error("output", fs::exists(out, ec) ? "is not a directory; results are written into the directory output"
                                              : "directory not found; create it before the run (mkdir output)");
  std::string probe = (out / ".write-probe-XXXXXX").string();
  int fd = ::mkstemp(probe.data());
  if (fd < 0) throw Error("output", std::string("directory is not writable: ") + std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());
}

}  // namespace surgecast
