#include "case_data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "driver/readers.h"
#include "io/error.h"
#include "io/free_format.h"
#include "io/run_record.h"
#include "io/text_file.h"

namespace surgecast::map {
namespace fs = std::filesystem;

Case read_case(const fs::path& dir, bool with_depth) {
  Case c;
  c.dir = dir;
  c.tables = dir / "output";
  std::ostringstream sink;
  io::Transcript quiet(sink);
  CREAD(c.model, dir, quiet);
  MPREAD(c.model, dir);
  if (with_depth) DPREAD(c.model, dir);
  return c;
}

namespace {

Value parse_value(std::string_view field, const std::string& file, int line) {
  size_t a = field.find_first_not_of(' ');
  if (a == std::string_view::npos) throw Error(file, line, "expected a number, found an empty field");
  field = field.substr(a);
  if (field.find_first_not_of('*') == std::string_view::npos) return {0.0f, true};
  float v = 0;
  bool range = false;
  if (!io::parse_real(field, v, range) || range)
    throw Error(file, line, "expected a number, found " + quote_token(field));
  return {v, false};
}

}  // namespace

namespace {

// The result tables of a run (not those of an ensemble summary) are used only
// as the run record lists them: written by a run that completed, and not
// changed since.
bool run_output(const Case& c) { return c.tables == c.dir / "output"; }

io::RunRecord completed_run(const Case& c) {
  io::RunRecord r = io::read_run_record(c.dir);
  if (!r.completed())
    throw Error(io::kRunRecordPath, std::string("the run on record ") +
                                        (r.status == io::kRunStopped ? "was stopped" : "failed") +
                                        " and wrote no result tables" + (r.message.empty() ? "" : " (" + r.message + ")") +
                                        "; tables in the directory are an earlier run's");
  return r;
}

// A generous bound on a valid table or snapshot of the case: 128 bytes for
// each cell and 1 MiB.
std::uintmax_t size_limit(const Params& p) {
  return (std::uintmax_t{1} << 20) + 128 * static_cast<std::uintmax_t>(std::max(p.IM, 1)) *
                                         static_cast<std::uintmax_t>(std::max(p.JM, 1));
}

}  // namespace

Table read_table(const Case& c, const std::string& name, int values) {
  const std::string display = c.tables_shown + "/" + name;
  if (run_output(c)) io::check_recorded_file(c.dir, completed_run(c), "output/" + name);
  io::TextFile f = io::TextFile::open(c.tables, name, size_limit(c.model.p));
  const Params& p = c.model.p;
  Table t;
  t.columns.resize(static_cast<size_t>(values));
  int line = 1;
  if (f.line_count() < 1) throw Error(display, 1, "expected the header line, found end of file");
  for (int j = 3; j <= p.JM + 2; ++j)
    for (int i = p.IM + 2; i >= 3; --i) {
      if (c.model.cell_code(i, j) <= 0) continue;
      ++line;
      if (line > f.line_count())
        throw Error(display, line, "expected a line for land cell (" + std::to_string(i) + ", " + std::to_string(j) +
                                       ") of map.dat, found end of file");
      const std::vector<std::string_view> fields = io::split_commas(f.line(line));
      if (static_cast<int>(fields.size()) != values + 2)
        throw Error(display, line,
                    "expected " + std::to_string(values + 2) + " comma-separated fields, found " +
                        std::to_string(fields.size()));
      for (int n = 0; n < 2; ++n) parse_value(fields[static_cast<size_t>(n)], display, line);
      t.i.push_back(i);
      t.j.push_back(j);
      for (int n = 0; n < values; ++n)
        t.columns[static_cast<size_t>(n)].push_back(parse_value(fields[static_cast<size_t>(n + 2)], display, line));
    }
  if (line < f.line_count() && !f.line(line + 1).empty())
    throw Error(display, line + 1, "more lines than land cells in map.dat: is this the table of another case?");
  return t;
}

std::vector<Value> read_snapshot(const Case& c, const fs::path& file) {
  const Params& p = c.model.p;
  io::TextFile f = io::TextFile::open(file.parent_path().empty() ? fs::path(".") : file.parent_path(),
                                      file.filename().string(), size_limit(p));
  const std::string display = file.string();
  std::vector<Value> v;
  v.reserve(static_cast<size_t>(p.IM) * static_cast<size_t>(p.JM));
  for (int r = 1; r <= p.IM; ++r) {
    if (r > f.line_count()) throw Error(display, r, "expected row " + std::to_string(r) + ", found end of file");
    std::string_view text = f.line(r);
    if (static_cast<int>(text.size()) != 10 * p.JM)
      throw Error(display, r,
                  "expected " + std::to_string(p.JM) + " fields of 10 characters, found a line of " +
                      std::to_string(text.size()) + " characters");
    for (int k = 0; k < p.JM; ++k) v.push_back(parse_value(text.substr(static_cast<size_t>(k) * 10, 10), display, r));
  }
  return v;
}

fs::path last_snapshot(const Case& c) {
  // The last snapshot the run on record wrote (it need not have completed);
  // higher numbers of an earlier run may lie beside it.
  const io::RunRecord r = io::read_run_record(c.dir);
  for (auto it = r.files.rbegin(); it != r.files.rend(); ++it) {
    const fs::path f(*it);
    const std::string n = f.filename().string();
    if (f.parent_path() != "output" || n.size() < 10 || n.rfind("out", 0) != 0 || n.substr(n.size() - 4) != ".dat")
      continue;
    io::check_recorded_file(c.dir, r, *it);
    return c.dir / f;
  }
  return {};
}

}  // namespace surgecast::map
