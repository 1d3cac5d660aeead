// summarize: per land cell over the members whose runs completed, the
// envelope of the largest depth, the share of members past each arrival depth
// and the earliest arrival of each. The members' tables are read strictly and
// must list the same cells as the first member's.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <sstream>

#include "cal/cal.h"
#include "commands.h"
#include "driver/module_library.h"
#include "io/build_name.h"
#include "frame/recorded_frame.h"
#include "input/readers.h"
#include "io/case_lock.h"
#include "io/error.h"
#include "io/member_list.h"
#include "io/format.h"
#include "io/output_file.h"
#include "io/run_record.h"
#include "io/table_reader.h"
#include "io/text_file.h"
#include "results/fields.h"
#include "state/model.h"
#include "study.h"

namespace surgecast::ensemble {

namespace {

// One column of time.csv, exceedance.csv and earliest.csv for each arrival depth.
constexpr size_t kDepths = static_cast<size_t>(io::kTimeTable.values());
static_assert(io::kExceedanceTable.values() == io::kTimeTable.values() &&
              io::kEarliestTable.values() == io::kTimeTable.values());

struct Cell {
  Cell() { earliest.fill(kNever); }
  float envelope = 0;
  bool envelope_beyond = false;
  std::array<int, kDepths> exceed{};
  std::array<float, kDepths> earliest;
};

// The share of the members whose flood passed a depth, as the summaries
// hold it.
float share(int exceeded, int members) { return static_cast<float>(exceeded) / static_cast<float>(members); }

void append_value(std::string& s, const io::TableField& f, float v, bool beyond) {
  s += ',';
  if (beyond)
    s.append(static_cast<size_t>(f.width), '*');
  else
    io::append_fixed(s, v, f.width, f.decimals);
}


// Whether two paths name one directory (device and inode).
bool same_directory(const fs::path& a, const fs::path& b) {
  struct stat x {}, y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Where the members put their grid, from their run records: every member
// summarized must have run in one frame.
struct MembersFrame {
  std::string first;  // the member whose record it is
  io::RunRecord record;
};

std::string frame_text(const io::RunRecord& r) {
  if (!r.placed) return "the fixed frame";
  std::ostringstream s;
  s.precision(17);
  s << "placed in " << r.placement.crs << " at northing " << r.placement.north << ", easting " << r.placement.east
    << ", cells " << r.placement.step_i << " x " << r.placement.step_j << " m";
  return s.str();
}

void require_same_frame(std::optional<MembersFrame>& frame, const std::string& name, const fs::path& dir) {
  const io::RunRecord r = io::read_run_record(dir, shown(dir));
  if (!frame) {
    frame = MembersFrame{name, r};
    return;
  }
  const io::RunRecord& f = frame->record;
  const bool same = r.placed == f.placed &&
                    (!r.placed || (r.placement.crs == f.placement.crs && r.placement.north == f.placement.north &&
                                   r.placement.east == f.placement.east && r.placement.step_i == f.placement.step_i &&
                                   r.placement.step_j == f.placement.step_j));
  if (!same)
    throw Error(shown(dir / io::kRunRecordPath),
                "member " + name + " ran " + frame_text(r) + ", member " + frame->first + " " + frame_text(f) +
                    ": the summaries' rasters need one frame for every member");
}

// The directory for the summaries' rasters: created when missing, never one
// reached through a symbolic link.
void prepare_raster_directory(const fs::path& dir) {
  std::error_code ec;
  fs::path own = dir;
  while (!own.empty() && own != own.root_path() && (!own.has_filename() || own.filename() == "."))
    own = own.parent_path();
  if (own.empty()) own = ".";
  const auto st = fs::symlink_status(own, ec);
  if (fs::is_symlink(st)) throw Error(dir.string(), "is a symbolic link; give the directory itself");
  if (fs::exists(st) && !fs::is_directory(st)) throw Error(dir.string(), "is not a directory");
  if (!fs::exists(st)) {
    fs::create_directories(dir, ec);
    if (ec) throw Error(dir.string(), "cannot create the directory: " + ec.message());
  }
}

// The grid of the first member (its card.dat and map.dat, which its run read)
// and its land cells in the order of the tables' lines.
struct MemberGrid {
  Model m;
  std::vector<std::pair<int, int>> cells;
};

MemberGrid member_grid(const fs::path& dir, size_t rows, const std::string& table) {
  MemberGrid g;
  g.m.large_grid = member_large_grid(dir);
  std::ostringstream sink;
  io::Transcript quiet(sink);
  try {
    CREAD(g.m, dir, quiet);
    MPREAD(g.m, dir);
  } catch (const Error& e) {
    throw Error(shown(dir / e.file()), e.line(), e.message());
  }
  g.cells = table_cells(g.m);
  if (g.cells.size() != rows)
    throw Error(table, "lists " + std::to_string(rows) + " land cells, but the map of " + shown(dir / "map.dat") +
                           " has " + std::to_string(g.cells.size()));
  return g;
}


// The summaries as grids of the first member's frame, with the values the
// tables hold (at full float precision): land cells only, nodata elsewhere;
// an earliest arrival that never came and an envelope beyond its field are
// nodata too.
results::GridSet summary_grids(const MemberGrid& g, const Frame& frame, const std::vector<Cell>& cells, int members,
                               const std::vector<std::string>& names, const std::string& list) {
  const int IM = g.m.p.IM, JM = g.m.p.JM;
  results::GridSet set;
  set.frame = frame;
  set.IM = IM;
  set.JM = JM;
  set.netcdf_name = "summary.nc";
  set.title = "storm-surge flood summaries of an ensemble of storms";
  std::string all;
  for (const auto& n : names) all += (all.empty() ? "" : " ") + n;
  set.metadata = {{"SURGECAST_VERSION", SURGECAST_VERSION},
                  {"SURGECAST_COMMIT", io::build_commit()},
                  {"MEMBERS", std::to_string(members)},
                  {"MEMBER_NAMES", all},
                  {"MEMBERS_LIST_SHA256", io::sha256_hex(list)},
                  {"CELLS", "land cells (map code above 0), nodata elsewhere; land_mask covers every cell"}};
  const size_t n = static_cast<size_t>(IM) * static_cast<size_t>(JM);
  auto at = [&](size_t k) {
    const auto [i, j] = g.cells[k];
    return static_cast<size_t>(i - 3) * static_cast<size_t>(JM) + static_cast<size_t>(j - 3);
  };
  results::NamedGrid env{"envelope", "largest flood depth over the members", "m", 0.0f,
                         "", std::vector<float>(n, fields::kNoData)};
  for (size_t k = 0; k < cells.size(); ++k)
    if (!cells[k].envelope_beyond) env.values[at(k)] = cells[k].envelope;
  set.grids.push_back(std::move(env));
  std::vector<results::NamedGrid> earliest;
  for (size_t q = 0; q < kDepths; ++q) {
    const fields::Field& f = fields::kArrival[q];
    const std::string depth = fields::plain_name(f).substr(std::string("arrival_").size());
    char above[64];
    std::snprintf(above, sizeof above, "%g m", static_cast<double>(f.arrival_depth));
    results::NamedGrid exc{"exceedance_" + depth, std::string("share of the members whose flood depth exceeded ") + above,
                           "1", f.arrival_depth, "", std::vector<float>(n, fields::kNoData)};
    results::NamedGrid ear{"earliest_" + depth,
                           std::string("earliest first model time with flood depth above ") + above + " over the members",
                           "min", f.arrival_depth,
                           "no member's flood depth exceeded it on this land cell (land_mask.tif tells land)",
                           std::vector<float>(n, fields::kNoData)};
    for (size_t k = 0; k < cells.size(); ++k) {
      exc.values[at(k)] = share(cells[k].exceed[q], members);
      if (cells[k].exceed[q] > 0) ear.values[at(k)] = cells[k].earliest[q];
    }
    set.grids.push_back(std::move(exc));
    earliest.push_back(std::move(ear));
  }
  for (auto& e : earliest) set.grids.push_back(std::move(e));
  results::NamedGrid land{"land_mask", fields::kLandMask.long_name, "1", 0.0f, "", std::vector<float>(n, 0.0f)};
  for (int i = 3; i <= IM + 2; ++i)
    for (int j = 3; j <= JM + 2; ++j)
      if (g.m.cell_code(i, j) > 0)
        land.values[static_cast<size_t>(i - 3) * static_cast<size_t>(JM) + static_cast<size_t>(j - 3)] = 1.0f;
  set.grids.push_back(std::move(land));
  return set;
}

}  // namespace

int summarize(const fs::path& dir, const fs::path& rasters) {
  const DirLock lock = lock_study(dir);
  const Study s = open_study(dir);
  // The rasters are the results module's (GDAL, PROJ, NetCDF), loaded as
  // surgecast loads it: a build without it refuses at once.
  std::optional<ModuleLibrary> module;
  if (!rasters.empty()) module.emplace("--rasters");
  // A member's directory holds what its run wrote (its own rasters among
  // them): the summaries' rasters go elsewhere.
  if (!rasters.empty()) {
    std::error_code ec;
    for (fs::path p = fs::absolute(rasters, ec).lexically_normal(); !p.empty(); p = p.parent_path()) {
      for (const auto& name : s.members)
        if (same_directory(p, s.member_dir(name)))
          throw Error(rasters.string(), "is inside the directory of member " + name +
                                            ", whose files are its run's: give a directory outside the members");
      if (p == p.root_path()) break;
    }
  }
  std::optional<MembersFrame> frame;
  report_unlisted(s, "left out");
  io::TableData first;
  std::vector<Cell> cells;
  int members = 0;
  std::vector<std::string> summarized;
  std::string left_out;
  for (const auto& name : s.members) {
    const fs::path d = s.member_dir(name);
    const MemberState st = member_state(d);
    if (st.state != State::kDone) {
      static const char* const kWhat[] = {"not started", "running", "stale", "done", "failed"};
      left_out += (left_out.empty() ? "" : ", ") + name + " (" +
                  (st.detail.empty() ? kWhat[static_cast<int>(st.state)] : st.detail) + ")";
      continue;
    }
    // The tables as the member's run wrote them (by content, when its record
    // holds their hashes).
    const io::RunRecord record = io::read_run_record(d, shown(d));
    const bool large = member_large_grid(d);
    auto table = [&](const io::TableLayout& layout) {
      const std::string file = std::string("output/") + layout.file;
      // A large grid's table may pass the default bound (its largest is some GB).
      const std::uintmax_t side = static_cast<std::uintmax_t>(max_cells(true));
      const std::uintmax_t most = large ? std::max(io::TextFile::kDefaultMaxBytes, io::table_size_limit(layout, side * side))
                                        : io::TextFile::kDefaultMaxBytes;
      return io::parse_table(io::read_recorded_result(d, record, file, most, shown(d)), shown(d / file), layout);
    };
    const io::TableData time = table(io::kTimeTable);
    const io::TableData dmax = table(io::kDmaxTable);
    io::require_same_cells(time, dmax);
    if (module) require_same_frame(frame, name, d);
    if (members == 0) {
      first = time;
      cells.resize(time.rows());
    } else {
      io::require_same_cells(first, time);
    }
    for (size_t k = 0; k < cells.size(); ++k) {
      Cell& c = cells[k];
      const io::TableValue depth = dmax.columns[0][k];
      if (depth.beyond)
        c.envelope_beyond = true;
      else
        c.envelope = std::max(c.envelope, depth.v);
      for (size_t q = 0; q < kDepths; ++q) {
        // An arrival time beyond its field lies past "never".
        const io::TableValue t = time.columns[q][k];
        if (!t.beyond && t.v < kNotArrived) {
          ++c.exceed[q];
          c.earliest[q] = std::min(c.earliest[q], t.v);
        }
      }
    }
    ++members;
    summarized.push_back(name);
  }
  if (members == 0) throw Error(dir.string(), "no finished member to summarize");

  const fs::path out = dir / kSummaryDir;
  if (fs::is_symlink(out)) throw Error(shown(out), "is a symbolic link; the summaries need a directory of their own");
  fs::create_directories(out);
  // What a summarize killed while writing left (under the study's lock, no
  // other can own it): the summaries as they were before it.
  io::remove_stale_partials(out);
  std::string env = " " + io::kEnvelopeTable.header() + "\n", exc = " " + io::kExceedanceTable.header() + "\n",
              ear = " " + io::kEarliestTable.header() + "\n";
  for (size_t k = 0; k < cells.size(); ++k) {
    const Cell& c = cells[k];
    // x and y as the first member's time.csv has them (the summaries' width).
    const std::string xy = first.x[k] + "," + first.y[k];
    env += xy;
    append_value(env, io::kEnvelopeTable.fields[2], c.envelope, c.envelope_beyond);
    exc += xy;
    ear += xy;
    for (size_t q = 0; q < kDepths; ++q) {
      append_value(exc, io::kExceedanceTable.fields[q + 2],
                   share(c.exceed[q], members), false);
      append_value(ear, io::kEarliestTable.fields[q + 2], c.earliest[q], false);
    }
    env += "\n";
    exc += "\n";
    ear += "\n";
  }
  const std::string list =
      io::member_list_text("The members these summaries cover, one a line (written by surgecast-ensemble summarize).",
                           summarized);
  // All three, the members they cover and the rasters, or none: a failure
  // leaves the summaries of the last summarize.
  io::OutputSet set;
  const std::array<const io::TableLayout*, 3> tables = {&io::kEnvelopeTable, &io::kExceedanceTable,
                                                        &io::kEarliestTable};
  const std::array<const std::string*, 4> texts = {&env, &exc, &ear, &list};
  for (size_t n = 0; n < texts.size(); ++n) {
    const fs::path file = out / (n < tables.size() ? tables[n]->file : io::kSummaryMembersFile);
    io::StagedFile f(file, shown(file));
    f.write(*texts[n]);
    set.add(std::move(f));
  }
  std::optional<io::CaseLock> raster_lock;
  if (module) {
    prepare_raster_directory(rasters);
    // Locked like a run's raster directory, unless it is the study's own (locked already).
    if (!same_directory(rasters, dir)) raster_lock.emplace(rasters, "raster directory");
    io::remove_stale_partials(rasters);
    const fs::path first_dir = s.member_dir(frame->first);
    const MemberGrid g = member_grid(first_dir, cells.size(), first.shown);
    const std::optional<Frame> f = recorded_frame(frame->record, g.m.p);
    if (!f)
      throw Error(shown(first_dir / io::kRunRecordPath), "the record of a placed run does not say where its grid lies");
    module->entry().stage_grids(summary_grids(g, *f, cells, members, summarized, list), rasters, shown(rasters), set);
  }
  set.commit();
  std::printf("summarized %d members, %zu land cells, in %s\n", members, cells.size(), out.string().c_str());
  if (module) std::printf("rasters of the summaries in %s\n", rasters.string().c_str());
  if (!left_out.empty()) std::fprintf(stderr, "left out, not done: %s\n", left_out.c_str());
  return 0;
}

}  // namespace surgecast::ensemble
