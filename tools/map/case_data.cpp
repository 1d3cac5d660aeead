#include "case_data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "input/readers.h"
#include "frame/frame.h"
#include "frame/recorded_frame.h"
#include "io/format.h"
#include "io/error.h"
#include "io/run_record.h"
#include "io/text_file.h"

namespace surgecast::map {
namespace fs = std::filesystem;

Case read_case(const fs::path& dir, bool with_depth, bool large_grid) {
  Case c;
  c.model.large_grid = large_grid;
  c.dir = dir;
  c.tables = dir / "output";
  std::ostringstream sink;
  io::Transcript quiet(sink);
  CREAD(c.model, dir, quiet);
  MPREAD(c.model, dir);
  if (with_depth) DPREAD(c.model, dir);
  COORD(c.model);
  return c;
}

const io::RunRecord& run_record(const Case& c) {
  if (!c.record) {
    // The results are those of the case's inputs only while the inputs are
    // the ones the run read.
    io::RunRecord r = io::read_run_record(c.dir);
    io::check_inputs_unchanged(c.dir, r);
    c.record = std::move(r);
  }
  return *c.record;
}

namespace {

// The result tables of a run (not those of an ensemble summary) are used only
// as the run record lists them: written by a run that completed, and not
// changed since.
bool run_output(const Case& c) { return c.tables == c.dir / "output"; }

const io::RunRecord& completed_run(const Case& c) {
  const io::RunRecord& r = run_record(c);
  if (!r.completed())
    throw Error(io::kRunRecordPath, std::string("the run on record ") +
                                        (r.status == io::kRunStopped ? "was stopped" : "failed") +
                                        " and wrote no result tables" + (r.message.empty() ? "" : " (" + r.message + ")") +
                                        "; tables in the directory are an earlier run's");
  return r;
}

// The largest table of the case: a line for every cell of its grid.
std::uintmax_t size_limit(const Params& p, const io::TableLayout& layout) {
  return io::table_size_limit(layout, static_cast<std::uintmax_t>(std::max(p.IM, 0)) *
                                          static_cast<std::uintmax_t>(std::max(p.JM, 0)));
}

std::string trimmed(std::string_view s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a));
}

// x or y of a table line as the reader gave it: the field's text, which the
// reader has checked to be a number or all asterisks, and its value.
Value coordinate(const std::string& text, float v) {
  return {v, !text.empty() && text.find_first_not_of('*') == std::string::npos};
}

// The x and y of a table against the cells of the map drawn: the table lists
// the land cells of map.dat in order, and the grid's x follows its map line
// (i) alone, decreasing southward, and y its column (j) alone, increasing
// eastward. A table of another map (the same number of land cells elsewhere)
// breaks this somewhere.
class MapPositions {
 public:
  explicit MapPositions(const Params& p)
      : x_(static_cast<size_t>(p.IM) + 5), y_(static_cast<size_t>(p.JM) + 5) {}
  void check(int i, int j, const Value& x, const Value& y, const std::string& file, int line) {
    if (x.beyond || y.beyond) return;  // beyond its field: nothing to compare
    at(x_, i, x.v, "x", "map line", i - 2, file, line);
    at(y_, j, y.v, "y", "column", j - 2, file, line);
    order(x_, i, -1, "x", "map line", file, line);
    order(y_, j, +1, "y", "column", file, line);
  }

 private:
  struct Seen {
    bool set = false;
    float v = 0;
    int line = 0;
  };
  static std::string shown(float v) {
    std::ostringstream s;
    s << v;
    return s.str();
  }
  static void at(std::vector<Seen>& seen, int k, float v, const char* what, const char* along, int n,
                 const std::string& file, int line) {
    Seen& s = seen[static_cast<size_t>(k)];
    if (!s.set) {
      s = {true, v, line};
      return;
    }
    if (s.v != v)
      throw Error(file, line,
                  std::string(what) + " = " + shown(v) + " for a cell of " + along + " " + std::to_string(n) +
                      " of map.dat, where line " + std::to_string(s.line) + " gave " + shown(s.v) +
                      ": the table is not of this map");
  }
  // The nearest other line or column seen must lie on the right side.
  static void order(const std::vector<Seen>& seen, int k, int sign, const char* what, const char* along,
                    const std::string& file, int line) {
    const float v = seen[static_cast<size_t>(k)].v;
    for (int q = k - 1; q >= 1; --q)
      if (seen[static_cast<size_t>(q)].set) {
        if (!(static_cast<float>(sign) * (v - seen[static_cast<size_t>(q)].v) > 0.0f))
          throw Error(file, line,
                      std::string(what) + " = " + shown(v) + " for " + along + " " + std::to_string(k - 2) +
                          " of map.dat does not follow " + shown(seen[static_cast<size_t>(q)].v) + " of " + along +
                          " " + std::to_string(q - 2) + ": the table is not of this map");
        break;
      }
  }
  std::vector<Seen> x_, y_;
};

}  // namespace

Table read_table(const Case& c, const io::TableLayout& layout) {
  const std::string name = layout.file;
  const std::string display = c.tables_shown + "/" + name;
  // The tables of a run are used as its record lists them, and their x and y
  // read in the frame it says.
  bool fixed_frame = false;
  const Params& p = c.model.p;
  std::string text;
  // The frame of a placed run as its record keeps it: every cell's x and y
  // are then known too, turned or not.
  std::optional<Frame> placed;
  if (run_output(c)) {
    // The bytes the run wrote, when its record holds their hash.
    const io::RunRecord& record = completed_run(c);
    text = io::read_recorded_result(c.dir, record, "output/" + name, size_limit(p, layout));
    fixed_frame = !record.placed;
    if (record.placed) placed = recorded_frame(record, p);
  } else {
    text = io::read_regular_file(c.tables / name, display, size_limit(p, layout));
    // An ensemble's summary lists the cells of its members, placed where the
    // record of the member whose grid is drawn says (as its map is drawn).
    try {
      if (const io::RunRecord& record = run_record(c); record.placed) placed = recorded_frame(record, p);
    } catch (const Error&) {
      // No run on record: the cells must at least follow the map.
    }
  }
  const io::TableData data = io::parse_table(std::move(text), display, layout);
  Table t;
  t.columns.resize(static_cast<size_t>(layout.values()));
  // In the fixed frame every cell's x and y are known; otherwise (a placed
  // run, an ensemble summary) they must at least follow the map's lines and
  // columns.
  MapPositions cells(p);
  size_t row = 0;
  for (int j = 3; j <= p.JM + 2; ++j)
    for (int i = p.IM + 2; i >= 3; --i) {
      if (c.model.cell_code(i, j) <= 0) continue;
      const int line = io::TableData::line_of(row);
      if (row >= data.rows())
        throw Error(display, line, "expected a line for land cell (" + std::to_string(i) + ", " + std::to_string(j) +
                                       ") of map.dat, found end of file");
      if (fixed_frame || placed) {
        // In the fixed frame, or placed where the record says, every cell's x
        // and y are known: they must read as the run writes them for this
        // cell of this map.
        const PlanePoint at = placed ? placed->centre(i, j) : PlanePoint{};
        for (int n = 0; n < 2; ++n) {
          const std::string& field = n == 0 ? data.x[row] : data.y[row];
          const io::TableField& f = layout.fields[static_cast<size_t>(n)];
          const float v = placed ? static_cast<float>(n == 0 ? at.north : at.east)
                                 : n == 0 ? c.model.coord_x(i, j) : c.model.coord_y(i, j);
          const std::string expected = io::fixed(v, f.width, f.decimals);
          if (field != expected)
            throw Error(display, line,
                        std::string(n == 0 ? "x" : "y") + " of the cell at map.dat " + map_line_column(i, j) + " is " + trimmed(expected) + " in this map, found " +
                            trimmed(field) + ": the table is not of this map");
        }
      } else {
        cells.check(i, j, coordinate(data.x[row], data.x_value[row]), coordinate(data.y[row], data.y_value[row]),
                    display, line);
      }
      t.i.push_back(i);
      t.j.push_back(j);
      for (size_t n = 0; n < t.columns.size(); ++n) t.columns[n].push_back(data.columns[n][row]);
      ++row;
    }
  if (row < data.rows())
    throw Error(display, io::TableData::line_of(row),
                "more lines than land cells in map.dat: is this the table of another case?");
  return t;
}

std::vector<Value> read_snapshot(const Case& c, const fs::path& file) {
  const Params& p = c.model.p;
  io::TextFile f = io::TextFile::open(file.parent_path().empty() ? fs::path(".") : file.parent_path(),
                                      file.filename().string(), io::snapshot_size_limit(p.IM, p.JM));
  const std::string display = file.string();
  const io::TableField& field = io::kSnapshotField;
  std::vector<Value> v;
  v.reserve(static_cast<size_t>(p.IM) * static_cast<size_t>(p.JM));
  for (int r = 1; r <= p.IM; ++r) {
    if (r > f.line_count()) throw Error(display, r, "expected row " + std::to_string(r) + ", found end of file");
    std::string_view text = f.line(r);
    if (static_cast<int>(text.size()) != field.width * p.JM)
      throw Error(display, r,
                  "expected " + std::to_string(p.JM) + " fields of " + std::to_string(field.width) +
                      " characters, found a line of " +
                      std::to_string(text.size()) + " characters");
    for (int k = 0; k < p.JM; ++k)
      v.push_back(io::parse_table_field(text.substr(static_cast<size_t>(k) * field.width, static_cast<size_t>(field.width)),
                                        field, k, display, r));
  }
  return v;
}

std::vector<fs::path> recorded_snapshots(const Case& c) {
  // The snapshots the run on record wrote (it need not have completed);
  // higher numbers of an earlier run may lie beside them.
  const io::RunRecord& r = run_record(c);
  std::vector<fs::path> v;
  for (const std::string& file : r.files) {
    const fs::path f(file);
    const std::string n = f.filename().string();
    if (f.parent_path() != "output" || n.size() < 10 || n.rfind("out", 0) != 0 || n.substr(n.size() - 4) != ".dat")
      continue;
    io::check_recorded_file(c.dir, r, file);
    v.push_back(c.dir / f);
  }
  return v;
}

fs::path last_snapshot(const Case& c) {
  const std::vector<fs::path> v = recorded_snapshots(c);
  return v.empty() ? fs::path() : v.back();
}

std::optional<Frame> case_frame(const Case& c) {
  return recorded_frame(run_record(c), c.model.p);
}

std::string axis_label(const Frame& f, bool north) {
  if (f.placed && !f.north_up()) {
    // A turned grid is drawn by its lines and columns: distances from the
    // first cell, the direction of the open edge named.
    char turn[64];
    std::snprintf(turn, sizeof turn, "%g", f.azimuth);
    return north ? std::string("km from the first line, the open edge toward azimuth ") + turn + " (" + f.crs + ")"
                 : std::string("km from the first column (") + f.crs + ")";
  }
  const std::string what = north ? "northing" : "easting";
  if (f.placed) return what + " (km, " + f.crs + ")";
  return (north ? "x = " : "y = ") + what + " (km, " + f.crs + ")";
}

void check_snapshot_of_record(const Case& c, const fs::path& file) {
  std::error_code ec;
  if (!fs::equivalent(file.parent_path().empty() ? fs::path(".") : file.parent_path(), c.dir / "output", ec)) return;
  io::check_recorded_file(c.dir, run_record(c), "output/" + file.filename().string());
}

}  // namespace surgecast::map
