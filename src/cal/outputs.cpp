// Flood statistics of the land cells and the files that report them.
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
#include "solver/solver.h"
#include "state/parallel.h"

namespace surgecast {
namespace fs = std::filesystem;

namespace {

constexpr const std::array<float, 6>& kDepths = kArrivalDepths;

// Flood depth on land; sea cells count as dry.
inline float flood_depth(int code, float eta, float bed) {
  const float rise = eta - bed;
  return code != 0 ? rise : 0.0f;
}

// The flood depth's largest value so far and the first time past each
// threshold, for the cells (2..IM+2, j). Returns the first interior cell i of
// the row whose level is not finite, or 0.
int flood_row(Model& m, int j, float t) {
  const int IM = m.p.IM;
  // [i] is cell (i, j).
  const CellCode* code = m.cell_code.column(j) - 1;
  const float* eta = m.eta.column(j) - 1;
  const float* bed = m.bed_level.column(j) - 1;
  float* dmax = m.dmax.column(j) - 1;
  const std::array<Grid<float>*, 6> arrival = m.arrival_grids();
  int bad = 0;
  // A flood usually covers a short stretch of a row: chunks of the row with
  // no cell past the first threshold and none not finite need no arrival scan.
  constexpr int kChunk = 64;
  for (int c0 = 2; c0 <= IM + 2; c0 += kChunk) {
    const int c1 = std::min(IM + 2, c0 + kChunk - 1);
    int notable = 0;
SURGECAST_INDEPENDENT_CELLS
    for (int i = c0; i <= c1; ++i) {
      // The deepest of the flood depth and dmax, on land and at sea, then the
      // one that applies (so that the loop has no branch).
      const float rise = eta[i] - bed[i], d = dmax[i];
      const float land = rise > d ? rise : d, sea = 0.0f > d ? 0.0f : d;
      dmax[i] = code[i] != 0 ? land : sea;
      // (x - x is 0 only for a finite x.)
      notable |= ((code[i] != 0) & (rise > kDepths[0])) | !(eta[i] - eta[i] == 0.0f);
    }
    if (!notable) continue;
    for (int i = c0; i <= c1; ++i) {
      if (!std::isfinite(eta[i]) && i >= 3 && j >= 3 && bad == 0) bad = i;
      const float rise = flood_depth(code[i], eta[i], bed[i]);
      if (!(rise > kDepths[0])) continue;  // no threshold exceeded
      for (int n = 0; n < 6; ++n) {
        float& ta = (*arrival[static_cast<size_t>(n)])(i, j);
        if (ta > kNotArrived && rise > kDepths[static_cast<size_t>(n)]) ta = t;
      }
    }
  }
  return bad;
}

// Momentum flux (M^2 + N^2)/D with the face fluxes averaged to the centre,
// its largest value so far, for the cells (1..IM+4, j).
void momentum_row(Model& m, int j) {
  const int IM = m.p.IM;
  // [i] is cell (i, j) or its low-i or low-j face.
  const float* mx = m.flux_x.column(j) - 1;
  const float* ny = m.flux_y.column(j) - 1;
  const float* ny_up = m.flux_y.column(j + 1) - 1;
  const float* td = m.total_depth.column(j) - 1;
  float* xmax = m.Xmax.column(j) - 1;
SURGECAST_INDEPENDENT_CELLS
  for (int i = 1; i <= IM + 4; ++i) {
    const float a = mx[i] + mx[i + 1];
    const float b = ny[i] + ny_up[i];
    const float X = (a * a + b * b) / td[i] * 0.25f;
    xmax[i] = X > xmax[i] ? X : xmax[i];
  }
}

// The first row with a level that is not finite, and its cell.
bool all_finite(const std::vector<int>& bad, int& bad_i, int& bad_j) {
  for (size_t j = 0; j < bad.size(); ++j)
    if (bad[j] != 0) {
      bad_i = bad[j];
      bad_j = static_cast<int>(j);
      return false;
    }
  return true;
}

}  // namespace

bool ACCUM(Model& m, float t, int& bad_i, int& bad_j) {
  const int JM = m.p.JM;
  std::vector<int> bad(static_cast<size_t>(JM) + 5, 0);
  parallel_for(2, JM + 2, [&](int j) { bad[static_cast<size_t>(j)] = flood_row(m, j, t); });
  parallel_for(1, JM + 4, [&](int j) { momentum_row(m, j); });
  return all_finite(bad, bad_i, bad_j);
}

// Row by row: the momentum flux from the depth of the half step, the new
// level, the flood depth from it, then the total depth from the new level for
// the next step. The halo rows of the momentum flux come first, before their
// depths are replaced.
bool continuity_with_statistics(Model& m, float t, int& bad_i, int& bad_j) {
  const int JM = m.p.JM;
  std::vector<int> bad(static_cast<size_t>(JM) + 5, 0);
  parallel_for(3, JM + 2, [&](int j) {
    momentum_row(m, j);
    contin_row(m, j);
    bad[static_cast<size_t>(j)] = flood_row(m, j, t);
    total_depth_row(m, j);
  });
  for (int j : {1, 2, JM + 3, JM + 4}) momentum_row(m, j);
  contin_edge_rows(m);
  flood_row(m, 2, t);
  total_depth_edge_rows(m);
  return all_finite(bad, bad_i, bad_j);
}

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
