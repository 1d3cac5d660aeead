// summarize: per land cell over the members whose runs completed, the
// envelope of the largest depth, the share of members past each arrival depth
// and the earliest arrival of each. The members' tables are read strictly and
// must list the same cells as the first member's.
#include <algorithm>
#include <array>
#include <cstdio>

#include "commands.h"
#include "io/error.h"
#include "io/member_list.h"
#include "io/format.h"
#include "io/output_file.h"
#include "io/run_record.h"
#include "io/table_reader.h"
#include "io/text_file.h"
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

void append_value(std::string& s, const io::TableField& f, float v, bool beyond) {
  s += ',';
  if (beyond)
    s.append(static_cast<size_t>(f.width), '*');
  else
    io::append_fixed(s, v, f.width, f.decimals);
}

}  // namespace

int summarize(const fs::path& dir) {
  const DirLock lock = lock_study(dir);
  const Study s = open_study(dir);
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
    auto table = [&](const io::TableLayout& layout) {
      const std::string file = std::string("output/") + layout.file;
      return io::parse_table(io::read_recorded_result(d, record, file, io::TextFile::kDefaultMaxBytes, shown(d)),
                             shown(d / file), layout);
    };
    const io::TableData time = table(io::kTimeTable);
    const io::TableData dmax = table(io::kDmaxTable);
    io::require_same_cells(time, dmax);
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
                   static_cast<float>(c.exceed[q]) / static_cast<float>(members), false);
      append_value(ear, io::kEarliestTable.fields[q + 2], c.earliest[q], false);
    }
    env += "\n";
    exc += "\n";
    ear += "\n";
  }
  // All three and the members they cover, or none: a failure leaves the
  // summaries of the last summarize.
  std::vector<fs::path> files;
  std::vector<std::string> names;
  for (const io::TableLayout* t : {&io::kEnvelopeTable, &io::kExceedanceTable, &io::kEarliestTable}) {
    files.push_back(out / t->file);
    names.push_back(shown(out / t->file));
  }
  files.push_back(out / io::kSummaryMembersFile);
  names.push_back(shown(out / io::kSummaryMembersFile));
  io::write_files_together(
      files, names,
      {env, exc, ear,
       io::member_list_text("The members these summaries cover, one a line (written by surgecast-ensemble summarize).",
                            summarized)});
  std::printf("summarized %d members, %zu land cells, in %s\n", members, cells.size(), out.string().c_str());
  if (!left_out.empty()) std::fprintf(stderr, "left out, not done: %s\n", left_out.c_str());
  return 0;
}

}  // namespace surgecast::ensemble
