#pragma once
// Room tools/map (floor 5): surgecast-map, the maps and summary of a case.
//
// What the map tool reads from a case directory: the grid and cell codes (and
// bed levels) through the simulator's own readers, the result tables, and
// snapshot files.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "io/run_record.h"
#include "io/table_reader.h"
#include "state/model.h"

namespace surgecast::map {

// A table value: finite, or a field of asterisks (beyond the field's range).
using Value = io::TableValue;

// A result table of the land cells: for each land cell in table order
// (j up, i down) its row (i) and column (j) and the value columns.
struct Table {
  std::vector<int> i, j;
  std::vector<std::vector<Value>> columns;  // columns[c][line]
};

struct Case {
  std::filesystem::path dir;
  Model model;  // parameters, cell codes, bed levels, the fixed frame's x and y
  std::filesystem::path tables;     // where the result tables are (dir/output)
  std::string tables_shown = "output";  // that directory as error messages name it
  // dir's run record, once read (run_record): every table and snapshot is
  // checked against the same one.
  mutable std::optional<io::RunRecord> record;
};

// The run record output/run.json of the case, read when first asked for;
// throws Error when it is missing or unreadable, or when an input it lists
// has changed since its run read it.
const io::RunRecord& run_record(const Case& c);

// Reads card.dat, map.dat and (when `with_depth`) depth.txt of a case, and
// works out the cells' x and y in the fixed frame.
Case read_case(const std::filesystem::path& dir, bool with_depth, bool large_grid = false);

// The frame the run on record put the grid in: its placement, or the fixed
// frame; none for a placed run whose record does not say where. Throws
// Error when there is no readable record.
std::optional<Frame> case_frame(const Case& c);
// What an axis of a map in frame `f` shows: the northing (`north`) or the
// easting, in km, and the CRS, e.g. "northing (km, EPSG:32651)"; the fixed
// frame also names the tables' x and y.
std::string axis_label(const Frame& f, bool north);

// Reads the table of `layout` (its file, and its fields: a header line, then
// one line per land cell with x, y and layout.values() further fields). The tables of a run (in dir/output) must be listed
// in its run record output/run.json, by a run that completed, from the
// inputs as they are.
Table read_table(const Case& c, const io::TableLayout& layout);

// Reads a snapshot: IM lines of JM fields of 10 characters.
std::vector<Value> read_snapshot(const Case& c, const std::filesystem::path& file);

// The output/outNNN.dat that the run on record wrote, in the order written,
// and the last of them (or empty).
std::vector<std::filesystem::path> recorded_snapshots(const Case& c);
std::filesystem::path last_snapshot(const Case& c);
// Throws unless `file`, when it is a snapshot in the case's output/, is one
// the run on record wrote (a later run that did not complete may have
// replaced it).
void check_snapshot_of_record(const Case& c, const std::filesystem::path& file);

}  // namespace surgecast::map
