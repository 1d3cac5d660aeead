// The files that report the flood statistics: the result tables and the
// snapshots.
#include <fcntl.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "cal/cal.h"
#include "io/error.h"
#include "io/format.h"
#include "io/output_file.h"
#include "io/table_reader.h"
#include "state/parallel.h"

namespace surgecast {
namespace fs = std::filesystem;

namespace {

// The values of one table line of cell (i, j), x and y first.
using RowValues = void (*)(const Model& m, int i, int j, float* v);

void time_values(const Model& m, int i, int j, float* v) {
  const float row[] = {m.coord_x(i, j), m.coord_y(i, j), m.arrival[0](i, j), m.arrival[1](i, j),
                       m.arrival[2](i, j),     m.arrival[3](i, j),     m.arrival[4](i, j), m.arrival[5](i, j)};
  std::copy(std::begin(row), std::end(row), v);
}
template <Grid<float> Model::*field>
void max_values(const Model& m, int i, int j, float* v) {
  v[0] = m.coord_x(i, j);
  v[1] = m.coord_y(i, j);
  v[2] = (m.*field)(i, j);
}

// Every line of a table has the same length: each field fills its width.
size_t line_length(const io::TableLayout& layout) {
  size_t n = 0;
  for (const io::TableField& f : layout.fields) n += static_cast<size_t>(f.width) + 1;  // a comma or the line end
  return n;
}

// The lines of the land cells of columns j0..j1 at p, in table order (column
// by column, each from south to north); returns the end.
char* put_lines(const Model& m, const io::TableLayout& layout, RowValues values, int j0, int j1, char* p) {
  const size_t fields = layout.fields.size();
  float v[8];  // the widest table: x, y and six arrival times
  assert(fields <= std::size(v));
  for (int j = j0; j <= j1; ++j)
    for (int i = m.p.IM + 2; i >= 3; --i)
      if (m.cell_code(i, j) > 0) {
        values(m, i, j, v);
        for (size_t k = 0; k < fields; ++k) {
          const io::TableField& f = layout.fields[k];
          p = io::put_fixed(p, v[k], f.width, f.decimals);
          *p++ = k + 1 < fields ? ',' : '\n';
        }
      }
  return p;
}

// Where the lines of each column begin: starts[j - 3] for column j, and
// the end of the table last.
std::vector<std::uint64_t> column_starts(const Model& m, const io::TableLayout& layout) {
  const size_t line = line_length(layout);
  std::vector<std::uint64_t> starts(static_cast<size_t>(m.p.JM) + 1, layout.header().size() + 2);
  for (int j = 3; j <= m.p.JM + 2; ++j) {
    std::uint64_t land = 0;
    for (int i = 3; i <= m.p.IM + 2; ++i) land += m.cell_code(i, j) > 0;
    starts[static_cast<size_t>(j - 2)] = starts[static_cast<size_t>(j - 3)] + land * line;
  }
  return starts;
}

// A table's text, handed to `put(offset, text)` in pieces: the header line,
// then the lines of blocks of columns of about kBlockBytes. Every line has
// the same length, so the land cells before a column give the place of its
// lines. With several threads, each formats one block after another into its
// own buffer and puts it at its place (at the same time as the others): the
// text is the same for any number of threads, and no more than a block per
// thread of it is in memory.
constexpr size_t kBlockBytes = size_t{256} << 10;

template <class Put>
void table(const Model& m, const io::TableLayout& layout, RowValues values, Put put) {
  const std::string header = " " + layout.header() + "\n";
  put(0, std::string_view(header));
  const int first = 3, last = m.p.JM + 2;
  const size_t line = line_length(layout);
  const std::vector<std::uint64_t> starts = column_starts(m, layout);
  const size_t column_bytes = static_cast<size_t>(std::max(m.p.IM, 1)) * line;
  const int columns = static_cast<int>(std::max<size_t>(1, kBlockBytes / column_bytes));
  const int blocks = (last - first + columns) / columns;
  if (blocks <= 0) return;
  const int threads = std::max(1, std::min(m.threads.count, blocks));
  std::vector<std::unique_ptr<char[]>> buffers(static_cast<size_t>(threads));
  for (auto& b : buffers) b = std::make_unique<char[]>(static_cast<size_t>(columns) * column_bytes);
  // The first failure to put a piece is the table's error; the other threads stop.
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  auto block = [&](int b) {
    if (failed.load(std::memory_order_relaxed)) return;
    const int j0 = first + b * columns, j1 = std::min(last, j0 + columns - 1);
    char* start = buffers[static_cast<size_t>(threads > 1 ? omp_get_thread_num() : 0)].get();
    const size_t length = static_cast<size_t>(put_lines(m, layout, values, j0, j1, start) - start);
    try {
      put(starts[static_cast<size_t>(j0 - first)], std::string_view(start, length));
    } catch (...) {
      if (!failed.exchange(true))
        failure = std::current_exception();
    }
  };
  parallel_for(threads, 0, blocks - 1, block, 1);
  if (failure) std::rethrow_exception(failure);
}

std::string table_text(const Model& m, const io::TableLayout& layout, RowValues values) {
  std::string all(column_starts(m, layout).back(), '\0');
  table(m, layout, values, [&](std::uint64_t offset, std::string_view part) {
    std::copy(part.begin(), part.end(), all.begin() + static_cast<std::ptrdiff_t>(offset));
  });
  return all;
}

}  // namespace

std::vector<std::pair<int, int>> table_cells(const Model& m) {
  // The loops of put_lines.
  std::vector<std::pair<int, int>> v;
  for (int j = 3; j <= m.p.JM + 2; ++j)
    for (int i = m.p.IM + 2; i >= 3; --i)
      if (m.cell_code(i, j) > 0) v.emplace_back(i, j);
  return v;
}

std::string table_time_csv(const Model& m) { return table_text(m, io::kTimeTable, time_values); }
std::string table_dmax_csv(const Model& m) { return table_text(m, io::kDmaxTable, max_values<&Model::dmax>); }
std::string table_xmax_csv(const Model& m) { return table_text(m, io::kXmaxTable, max_values<&Model::Xmax>); }

// The three tables are streamed to their temporaries (created first, all
// three); they are renamed with the rest of the run's set.
void stage_tables(const Model& m, const fs::path& dir, io::OutputSet& set) {
  const char* names[] = {"time.csv", "dmax.csv", "Xmax.csv"};
  std::vector<io::StagedFile> files;
  for (const char* name : names) files.emplace_back(dir / "output" / name, std::string("output/") + name);
  // (Read back when closed, for the run record's hashes.)
  for (auto& f : files) f.create(io::StagedFile::Digest::kReadBack);
  for (size_t n = 0; n < files.size(); ++n) {
    auto sink = [&](std::uint64_t offset, std::string_view part) { files[n].write_at(part, offset); };
    if (n == 0)
      table(m, io::kTimeTable, time_values, sink);
    else if (n == 1)
      table(m, io::kDmaxTable, max_values<&Model::dmax>, sink);
    else
      table(m, io::kXmaxTable, max_values<&Model::Xmax>, sink);
  }
  for (auto& f : files) {
    f.close();
    set.add(std::move(f));
  }
}

void TABLES(const Model& m, const fs::path& dir) {
  io::OutputSet set;
  stage_tables(m, dir, set);
  set.commit();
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
  return grid_text(m, io::kSnapshotField.width, [](std::string& s, float v) {
    io::append_fixed(s, v, io::kSnapshotField.width, io::kSnapshotField.decimals);
  });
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
  // A table is put in place after the last step, by renaming over its name:
  // a directory there would stop the run only then.
  for (const io::TableLayout* t : {&io::kTimeTable, &io::kDmaxTable, &io::kXmaxTable})
    if (fs::is_directory(fs::symlink_status(out / t->file, ec)))
      throw Error(std::string("output/") + t->file,
                  "is a directory; the run writes its table there after the last step: move it away first");
}

void check_table_fields(const Model& m) {
  if (!m.large_grid) return;
  for (const io::TableLayout* t : {&io::kTimeTable, &io::kDmaxTable, &io::kXmaxTable})
    for (size_t n = 0; n < 2; ++n) {
      const io::TableField& f = t->fields[n];
      // x and y are linear in i and j (along i only and j only unless the
      // grid is turned): their widest values lie on the first and last line
      // and column.
      const int last = n == 0 ? m.p.IM + 2 : m.p.JM + 2;
      for (int k = 0; k < 2 * (last - 2); ++k) {
        const int c = 3 + k / 2, side = k % 2 == 0 ? 3 : (n == 0 ? m.p.JM + 2 : m.p.IM + 2);
        const float v = n == 0 ? m.coord_x(c, side) : m.coord_y(side, c);
        char text[64];
        *io::put_fixed(text, v, f.width, f.decimals) = '\0';
        if (std::strchr(text, '*') == nullptr) continue;
        char shown[64];
        std::snprintf(shown, sizeof shown, "%.*f", f.decimals, static_cast<double>(v));
        throw Error(std::string("output/") + t->file,
                    std::string("the field ") + f.name + " holds " + std::to_string(f.width) + " characters with " +
                        std::to_string(f.decimals) + (f.decimals == 1 ? " decimal" : " decimals") + ", too few for " +
                        shown + " (map " +
                        (n == 0 ? "line " : "column ") + std::to_string(c - 2) + ")");
      }
    }
}

void check_case_directory(const fs::path& dir) {
  std::error_code ec;
  const fs::path shown = fs::absolute(dir, ec).lexically_normal();
  probe_directory(dir, shown.string());
}

}  // namespace surgecast
