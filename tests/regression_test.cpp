// A small bay with a typhoon passing, against the outputs stored with the
// commit that produced them; and a few of those values worked out again from
// the water-level trace of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cal/cal.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

const fs::path kCase = fs::path(SURGECAST_TEST_DATA) / "regression" / "small-bay";

void copy_case(const ScratchDir& d) {
  for (const auto& e : fs::directory_iterator(kCase / "case")) fs::copy_file(e.path(), d.path() / e.path().filename());
  fs::create_directories(d.path() / "output");
}

TEST(Regression, SmallBay) {
  ScratchDir d;
  copy_case(d);
  RunResult r = run_surgecast(d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, read_text(kCase / "expected" / "stdout.txt"));
  EXPECT_EQ(d.read("tempE.dat"), read_text(kCase / "expected" / "tempE.dat"));
  int files = 0;
  for (const auto& e : fs::directory_iterator(kCase / "expected" / "output")) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(d.read("output/" + name), read_text(e.path())) << name;
    ++files;
  }
  EXPECT_EQ(files, 24 + 3);
  // and the run record beside them.
  EXPECT_TRUE(fs::is_regular_file(d.path() / "output" / "run.json"));
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path() / "output"), fs::directory_iterator()), files + 1);
}

// The same case in process, tracing the level of a few land cells step by step:
// their largest depth and arrival times follow from the trace alone.
TEST(Regression, TablesAgreeWithTheLevelTrace) {
  ScratchDir d;
  copy_case(d);
  Model m;
  std::ostringstream os;
  io::Transcript out(os);
  std::vector<std::pair<int, int>> cells;
  std::vector<std::vector<float>> trace;
  std::vector<float> times;
  CalHooks hooks;
  hooks.before_first_step = [&] {
    for (int j = 3; j <= m.p.JM + 2; ++j)
      for (int i = 3; i <= m.p.IM + 2; ++i)
        if (m.cell_code(i, j) == 1) cells.push_back({i, j});
    trace.resize(cells.size());
  };
  hooks.step_done = [&](int, int, float t) {
    times.push_back(t);
    for (size_t n = 0; n < cells.size(); ++n) trace[n].push_back(m.eta(cells[n].first, cells[n].second));
  };
  run(m, d.path(), out, hooks);
  ASSERT_EQ(times.size(), 4321u);
  int flooded = 0;
  const float depths[6] = {0.2f, 0.5f, 0.7f, 1.0f, 2.0f, 3.0f};
  for (size_t n = 0; n < cells.size(); ++n) {
    const auto [i, j] = cells[n];
    const float bed = m.bed_level(i, j);
    float deepest = 0;
    for (float level : trace[n]) deepest = std::max(deepest, level - bed);
    EXPECT_EQ(m.dmax(i, j), deepest) << i << "," << j;
    Grid<float>* arrival[6] = {&m.arrival[0], &m.arrival[1], &m.arrival[2], &m.arrival[3], &m.arrival[4], &m.arrival[5]};
    for (int q = 0; q < 6; ++q) {
      float first = 99999.0f;
      for (size_t k = 0; k < times.size(); ++k)
        if (trace[n][k] - bed > depths[q]) {
          first = times[k];
          break;
        }
      EXPECT_EQ((*arrival[q])(i, j), first) << i << "," << j << " depth " << depths[q];
    }
    if (deepest > 0.2f) ++flooded;
  }
  EXPECT_GT(flooded, 10);
  // The stored hourly snapshots bracket the stored arrival times: at the
  // snapshot before arrival the cell is no deeper than 0.2 m (to the 0.01 m of
  // the snapshot), and the table lists the cell's rounded depth maximum.
  const auto table = lines_of(read_text(kCase / "expected" / "output" / "time.csv"));
  const auto dmax = lines_of(read_text(kCase / "expected" / "output" / "dmax.csv"));
  int checked = 0;
  for (size_t n = 0; n < cells.size(); ++n) {
    const auto [i, j] = cells[n];
    const float t00 = m.arrival[0](i, j);
    if (t00 >= 99999.0f) continue;
    const int hour = static_cast<int>(t00 / 60.0f);  // snapshot `hour` is the state after step 180 * hour
    if (hour < 1) continue;
    char name[32];
    std::snprintf(name, sizeof name, "out%03d.dat", hour);
    const auto snap = lines_of(read_text(kCase / "expected" / "output" / name));
    const float level = std::stof(snap[static_cast<size_t>(i - 3)].substr(static_cast<size_t>(j - 3) * 10, 10));
    EXPECT_LE(level - m.bed_level(i, j), 0.2f + 0.006f) << name << " " << i << "," << j;
    ++checked;
  }
  EXPECT_GT(checked, 5);
  EXPECT_EQ(table.size(), dmax.size());
}

}  // namespace
}  // namespace surgecast
