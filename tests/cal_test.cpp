// The time loop and its schedule: ramp, bed window, step count, blow-up stop,
// a small case that floods and drains, and the step schedule's fused passes
// against the reference step.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <tuple>
#include <vector>

#include "cal/cal.h"
#include "cal/checkpoint.h"
#include "input/readers.h"
#include "forcing/forcing.h"
#include "io/error.h"
#include "solver/reference.h"
#include "solver/rules.h"
#include "solver/solver.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

TEST(Schedule, Ramp) {
  EXPECT_EQ(ramp_at(0.0f), 0.0f);
  EXPECT_EQ(ramp_at(120.0f), 1.0f);  // cos(pi) = -1: continuous at two hours
  EXPECT_EQ(ramp_at(120.5f), 1.0f);
  EXPECT_EQ(ramp_at(NAN), 1.0f);
  EXPECT_NEAR(ramp_at(60.0f), 0.5f, 1e-6f);
  EXPECT_LT(ramp_at(24.5f), 0.1f);
  EXPECT_GT(ramp_at(24.7f), 0.1f);
}

TEST(Schedule, BedWindow) {
  Model m = small_model(2, 2, 4.0f);
  m.p.TIDE = 0.5f;
  m.p.KDEF1 = 5;
  m.p.KDEF2 = 9;
  m.elevation_after(3, 3) = -2.0f;  // the bed rises by 2 m over the window
  m.bed_level(3, 3) = -4.5f;
  std::vector<float> change;
  for (int k = 1; k <= 11; ++k) {
    bed_window(m, k);
    change.push_back(m.bed_change(3, 3));
  }
  EXPECT_EQ(m.bed_level(3, 3), -2.0f - 0.5f);  // reached at step 9
  EXPECT_EQ(change, (std::vector<float>{0, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0}));
  EXPECT_EQ(m.bed_level(4, 4), -4.5f);  // equal grids: only the jump to before - TIDE

  // A zero-length window moves the whole way in its one step, without 0/0.
  Model z = small_model(2, 2, 4.0f);
  z.p.KDEF1 = z.p.KDEF2 = 1;
  z.elevation_after(3, 3) = -1.0f;
  bed_window(z, 1);
  EXPECT_EQ(z.bed_level(3, 3), -1.0f);
  EXPECT_EQ(z.bed_change(3, 3), 3.0f);
  bed_window(z, 2);
  EXPECT_EQ(z.bed_change(3, 3), 0.0f);
  EXPECT_EQ(z.bed_level(3, 3), -1.0f);

  // Extreme bounds: exact integer differences, no overflow.
  Model w = small_model(1, 1, 4.0f);
  w.p.KDEF1 = -2147483647 - 1;
  w.p.KDEF2 = 2147483647;
  w.elevation_after(3, 3) = 0.0f;
  bed_window(w, 1);
  EXPECT_TRUE(std::isfinite(w.bed_level(3, 3)));
  EXPECT_NEAR(w.bed_level(3, 3), -2.0f, 1e-5f);
}

TEST(Schedule, StepCount) {
  Model m = small_model(2, 2);
  m.series.records = 2;
  struct Case {
    float last, dt;
    int kmax;
  } cases[] = {{0.0f, 2.0f, 1}, {10.0f, 7.0f, 86}, {60.0f, 2.0f, 1801}, {-0.05f, 6.0f, 1}, {-0.2f, 6.0f, -1}};
  for (const auto& c : cases) {
    m.series.eta_series_time[2] = c.last;
    m.p.DT = c.dt;
    EXPECT_EQ(compute_kmax(m), c.kmax) << c.last;
  }
  m.series.eta_series_time[2] = 90000.0f;
  m.p.DT = 1e-3f;
  try {
    compute_kmax(m);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("e_mon.out"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("card.dat"), std::string::npos);
  }
}

TEST(Cal, NoStepsWhenTheSeriesEndsBeforeTheStart) {
  ScratchDir d;
  small_bay().write_to(d);
  Model m;
  std::ostringstream os;
  io::Transcript out(os);
  run(m, d.path(), out);  // reads everything; the series ends at 180 min
  // Rebuild the loop with a series that lies wholly before the start (kStartMinutes).
  m.series.eta_series_time[static_cast<size_t>(m.series.records)] = -10.0f;
  std::ostringstream os2;
  io::Transcript out2(os2);
  CAL(m, d.path(), out2);
  EXPECT_EQ(os2.str(), " KMAX=        -299\n");
  auto dmax = lines_of(d.read("output/dmax.csv"));
  ASSERT_GT(dmax.size(), 1u);
  for (size_t n = 1; n < dmax.size(); ++n) EXPECT_EQ(dmax[n].substr(18), "   0.0");
  for (const auto& l : lines_of(d.read("output/time.csv"))) {
    if (l[0] == ' ') continue;  // the header
    EXPECT_EQ(l.substr(22), ",   99999.0,   99999.0,   99999.0,   99999.0,   99999.0,   99999.0");
  }
}

TEST(Cal, ABlowUpStopsWithTheStepAndCell) {
  ScratchDir d;
  CaseFiles c = small_bay(12, 8, 0.8f, 600.0f, 100000, 600.0f);  // far beyond the stability limit
  c.write_to(d);
  RunResult r = run_surgecast(d.path());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(non_warning_lines(r.err).size(), 1u) << r.err;
  // The check said so before the first step.
  EXPECT_NE(r.err.find("warning: card.dat:2: Courant number"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("blew up at step "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("shorter time step DT"), std::string::npos);
  EXPECT_FALSE(fs::exists(d.path() / "output" / "time.csv"));
}

// The open edge rises to 2 x 0.8 m and falls back: low land floods and drains.
TEST(Cal, LowLandFloodsAndDrains) {
  ScratchDir d;
  small_bay(12, 8, 0.8f, 4.0f, 100000).write_to(d);
  RunResult r = run_surgecast(d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  auto table = lines_of(d.read("output/dmax.csv"));
  auto times = lines_of(d.read("output/time.csv"));
  int flooded = 0;
  for (size_t n = 1; n < table.size(); ++n) {
    if (std::stof(table[n].substr(18)) > 0.2f) ++flooded;
  }
  EXPECT_GT(flooded, 4);
  int arrived = 0;
  for (size_t n = 1; n < times.size(); ++n)
    if (std::stof(times[n].substr(22, 10)) < 99999.0f) ++arrived;
  EXPECT_GT(arrived, 4);
  // After the surge the land is dry again: the last rows of land stand on their beds.
  Model m;
  std::ostringstream os;
  io::Transcript out(os);
  run(m, d.path(), out);
  int wet_land = 0;
  for (int j = 3; j <= m.p.JM + 2; ++j)
    for (int i = 3; i <= m.p.IM + 2; ++i)
      if (m.cell_code(i, j) > 0 && m.eta(i, j) - m.bed_level(i, j) > 0.25f) ++wet_land;
  EXPECT_LT(wet_land, flooded);
  EXPECT_EQ(os.str(), r.out);  // the library run and the program agree
}

// A surge flooding low land (rows i <= 5) while the bed rises under the wet
// cells, with a hill above 100 m that moves in the window, closed cells, two
// wall cells in the sea and a storm crossing the grid; im >= 8, jm >= 7. With `bars`
// (im >= 14, jm >= 14), two sand bars of every other cell cut the sea, one
// across the x-lines and one across the y-lines, so that the lines have
// several wet segments, and a third wall cell stands beside the last rows.
// Without `walls` no cell is a wall (the first stays closed, the islet is sea).
Model flooding_model(int im, int jm, float dx = 100.0f, float dy = 100.0f, bool bars = false, bool walls = true) {
  Model m = small_model(im, jm, 3.0f, 2.0f, dx, dy);
  m.p.KDEF1 = 4;
  m.p.KDEF2 = 12;
  for (int j = 3; j <= jm + 2; ++j)
    for (int i = 3; i <= im + 2; ++i) {
      const bool land = i <= 5;
      const float z = land ? 0.2f + 0.3f * static_cast<float>(5 - i) + 0.05f * static_cast<float>(j % 3)
                           : -3.0f + 0.1f * static_cast<float>(j % 4);
      m.cell_code(i, j) = land ? 1 : 0;
      m.elevation_before(i, j) = z;
      m.elevation_after(i, j) = land ? z : z + 0.6f;
      m.still_depth(i, j) = -z;
      m.bed_level(i, j) = z;
    }
  m.elevation_before(3, 6) = m.elevation_after(3, 6) = 100.4f;  // bed held at 100 m until the window
  m.still_depth(3, 6) = -100.4f;
  m.bed_level(3, 6) = 100.0f;
  // A pond 0.3 m deep in the first column, its bed lifted 0.25 m a step in
  // the window (continuity lifts its water after it): at each scan of the
  // window its total depth is below the wet depth, so the first face of
  // x-line 7 is dry, which only a total depth of the halo cell (2, 7) taken
  // from the moved bed shows (0.5 (0.3 + DMIN) would be wet).
  m.cell_code(3, 7) = 0;
  m.elevation_before(3, 7) = m.bed_level(3, 7) = -0.3f;
  m.elevation_after(3, 7) = -0.3f + 0.25f * static_cast<float>(m.p.KDEF2 - m.p.KDEF1);
  m.still_depth(3, 7) = 0.3f;
  m.cell_code(4, 9) = 2;  // closed
  // A closed cell in the sea marked as a wall: x-lines 6 and 8 and y-lines 7
  // and 9 copy their level into it, and continuity keeps that level.
  if (walls) m.still_depth(8, 7) = -600.0f;
  m.cell_code(8, 7) = 2;
  if (walls) {
    // A wall on a low islet, dry at its bed: the copies of the lines beside
    // it give it the surge's level for the rest of the half step, which would
    // wet its faces if its own lines were scanned after them (continuity
    // takes it back to its bed).
    m.still_depth(10, 5) = -600.0f;
    m.bed_level(10, 5) = m.elevation_before(10, 5) = m.elevation_after(10, 5) = 0.1f;
    m.cell_code(10, 5) = 1;
  }
  if (bars) {
    // Bars 0.3 m above the still water: dry at first, overtopped by the surge.
    for (int j = 3; j <= jm + 2; j += 2) m.bed_level(im / 2 + 2, j) = m.elevation_before(im / 2 + 2, j) = 0.3f;
    for (int i = 8; i <= im + 2; i += 2) m.bed_level(i, jm / 2 + 2) = m.elevation_before(i, jm / 2 + 2) = 0.3f;
    for (int j = 3; j <= jm + 2; j += 2) m.elevation_after(im / 2 + 2, j) = 0.3f;
    for (int i = 8; i <= im + 2; i += 2) m.elevation_after(i, jm / 2 + 2) = 0.3f;
    if (walls) m.still_depth(im - 1, jm + 1) = -600.0f;
  }
  fill_cell_code_halo(m);
  fill_still_depth_halo(m);
  initial_state(m);
  FRICIN(m);
  m.series.records = 2;
  m.series.eta_series_time[1] = 0.0f;
  m.series.eta_series[1] = 0.0f;
  m.series.eta_series_time[2] = 1.0f;
  m.series.eta_series[2] = 1.5f;
  m.track.NTRACK = 2;
  m.track.TRACK_DT = 60.0f;
  m.track.track_t[2] = 60.0f;
  m.track.track_i = {0.0f, 2.0f, static_cast<float>(im + 2)};
  m.track.track_j = {0.0f, 4.0f, static_cast<float>(jm + 1)};
  m.track.track_pc = {0.0f, 950.0f, 960.0f};
  m.track.track_rmax = {0.0f, 300.0f, 300.0f};
  return m;
}

// The step schedule hands quantities from one pass to the next (the total
// depth from continuity and the bed window to the next scans, the new fluxes
// to continuity before their hand-over, the flood statistics inside the last
// continuity pass), computes the face depths where it reads them, runs the
// sweeps in vector lanes and splits the passes between threads, with
// barriers only where a pass reads another thread's rows or columns. A copy
// of the model stepped by reference_step (the scheme as stated: each pass on
// one thread computing its own inputs, the segment-by-segment sweeps, the new
// fluxes cleared after each hand-over) must stay equal to the bit: on one
// thread; with threads
// left without a block of y-lines (12 x 13: four groups of x-lines, one
// block); with a thread left without rows (70 x 7: two groups, three blocks
// of 32, 32 and 6 lines); and with several blocks and the rows split at
// groups of four (70 x 13). (A step uses no more threads than the larger of
// its groups and its blocks of 32 lines.) The grids of 37 x 29 and 45 x 35
// cells with DX != DY, sand bars and three wall cells run in every lane width
// (16 narrowed to what the processor runs): no size is a multiple of a width,
// and the lines have several segments. The x half step takes each group of
// x-lines from segments to continuity in one go, the lines on or beside a
// wall scanned ahead of the wall copies (without walls, only each group's
// last line); the y sweep runs in blocks of columns: the last cases force the
// narrowest block (one y-line), blocks of 5 (no size is a multiple of 5), the
// widest (every y-line of a thread in one block) and the block the cache
// gives, with and without walls.
TEST(Cal, StepScheduleIsTheReferenceStep) {
  FtzGuard ftz;
  const struct {
    int im, jm, threads, lanes;
    float dx = 100.0f, dy = 100.0f;
    bool bars = false;
    int y_block = 0;  // 0: from the cache
    bool walls = true;
  } cases[] = {{12, 8, 1, 4},
               {12, 13, 4, 4},
               {70, 7, 3, 4},
               {70, 13, 1, 4},
               {70, 13, 2, 4},
               {70, 13, 3, 4},
               {70, 13, 4, 4},
               {37, 29, 1, 1, 120.0f, 80.0f, true},
               {37, 29, 3, 8, 120.0f, 80.0f, true},
               {45, 35, 2, 16, 70.0f, 110.0f, true},
               {45, 35, 4, 4, 70.0f, 110.0f, true},
               {45, 35, 3, 8, 70.0f, 110.0f, true, 1},
               {37, 29, 1, 8, 120.0f, 80.0f, true, 1, false},
               {37, 29, 3, 16, 120.0f, 80.0f, true, 1, false},
               {45, 35, 1, 4, 70.0f, 110.0f, true, 5, false},
               {45, 35, 2, 8, 70.0f, 110.0f, true, 45, false},
               {70, 13, 3, 4, 100.0f, 100.0f, false, 5, false},
               {70, 13, 1, 16, 100.0f, 100.0f, false, 70, false},
               {45, 35, 4, 16, 70.0f, 110.0f, true, 0, false}};
  for (const auto& c : cases) {
    Model m = flooding_model(c.im, c.jm, c.dx, c.dy, c.bars, c.walls);
    Model ref = m;
    m.threads.count = c.threads;
    m.lanes = c.lanes;  // groups of four x-lines, as the cases above count them, on any processor
    m.y_block_columns = c.y_block;
    ref.threads.count = 1;  // the forcing's own passes on one thread
    FaceDepths scratch(ref);
    int split_x = 0, split_y = 0;  // steps with lines of several segments
    std::ostringstream os, ref_os;
    io::Transcript out(os), ref_out(ref_os);
    for (int k = 1; k <= 30; ++k) {
      const float t = static_cast<float>(k - 1) * m.p.DT / 60.0f;
      int bi = 0, bj = 0;
      ASSERT_TRUE(step(m, k, t, out, bi, bj));

      step_forcing(ref, k, t, ref_out);
      ASSERT_TRUE(reference_step(ref, scratch, t, bi, bj));
      for (int j = 3; j <= c.jm + 2; ++j) split_x += ref.seg_x.count(j) > 1;
      for (int i = 3; i <= c.im + 2; ++i) split_y += ref.seg_y.count(i) > 1;
      for (const auto& [segs, ref_segs, lines] :
           {std::tuple{&m.seg_x, &ref.seg_x, c.jm}, std::tuple{&m.seg_y, &ref.seg_y, c.im}})
        for (int l = 3; l <= lines + 2; ++l) {
          ASSERT_EQ(segs->count(l), ref_segs->count(l)) << "line " << l << " step " << k;
          for (int n = 1; n <= segs->count(l); ++n) {
            ASSERT_EQ(segs->start(l, n), ref_segs->start(l, n)) << "line " << l << " step " << k;
            ASSERT_EQ(segs->end(l, n), ref_segs->end(l, n)) << "line " << l << " step " << k;
          }
        }
      const std::pair<const char*, Grid<float> Model::*> grids[] = {
          {"eta", &Model::eta},       {"flux_x", &Model::flux_x},
          {"flux_y", &Model::flux_y}, {"dmax", &Model::dmax},         {"Xmax", &Model::Xmax},
          {"wind_stress_x", &Model::wind_stress_x}};
      std::vector<std::tuple<const char*, const Grid<float>*, const Grid<float>*>> compared;
      for (const auto& [name, g] : grids) compared.emplace_back(name, &(m.*g), &(ref.*g));
      // The step keeps the halo ring of the total depth; inside it, a cell's
      // total depth is what its level, bed and code give.
      Grid<float> total_depth = m.total_depth;
      for (int j = 3; j <= c.jm + 2; ++j)
        for (int i = 3; i <= c.im + 2; ++i)
          total_depth(i, j) = rules::cell_total_depth(m.cell_code(i, j), m.eta(i, j), m.bed_level(i, j), kMinDepth);
      compared.emplace_back("total_depth", &total_depth, &ref.total_depth);
      const char* const arrival_names[] = {"t00", "t01", "t02", "t03", "t04", "t05"};
      for (size_t n = 0; n < 6; ++n) compared.emplace_back(arrival_names[n], &m.arrival[n], &ref.arrival[n]);
      for (const auto& [name, a, b] : compared)
        for (int j = 1; j <= m.nj(); ++j)
          for (int i = 1; i <= m.ni(); ++i)
            ASSERT_EQ(bits((*a)(i, j)), bits((*b)(i, j)))
                << name << " (" << i << ", " << j << ") step " << k << ", " << c.im << " x " << c.jm << " on "
                << c.threads << " threads, " << c.lanes << " lanes, y blocks " << c.y_block
                << (c.walls ? ", walls" : "");
    }
    EXPECT_EQ(os.str(), ref_os.str());
    // The surge has reached the land.
    float deepest = 0.0f;
    for (int j = 3; j <= c.jm + 2; ++j) deepest = std::max(deepest, m.dmax(5, j));
    EXPECT_GT(deepest, 0.05f);
    int arrived[6] = {};
    for (size_t n = 0; n < 6; ++n)
      for (int j = 3; j <= c.jm + 2; ++j)
        for (int i = 3; i <= c.im + 2; ++i) arrived[n] += m.arrival[n](i, j) < kNotArrived;
    EXPECT_GT(arrived[0], 0);  // (and in the cases with bars the next four depths too)
    if (c.bars) {
      EXPECT_GT(split_x, 30) << c.im << " x " << c.jm;
      EXPECT_GT(split_y, 30) << c.im << " x " << c.jm;
    }
  }
}

// A step's last pass (momentum flux, continuity and statistics of the y half
// step) carried into the next step and done row by row before that step's x
// half step reads each row gives the bits of the steps done one by one: on
// one thread and on several (the team changing every step, so that a carried
// finish runs on another team than its step), with walls (whose lines are
// scanned, and so finished, ahead), sand bars, blocks of one and of five
// y-lines and DX != DY. Every step the rule of the run allows is carried but
// every fourth; after the steps whose own finish was done, and after
// finish_carried ends a carry by itself, every grid must be equal.
TEST(Cal, AFinishCarriedIntoTheNextStepGivesTheSameBits) {
  FtzGuard ftz;
  const struct {
    int im, jm, threads, lanes;
    float dx, dy;
    bool bars, walls;
    int y_block;
  } cases[] = {{45, 35, 1, 8, 70.0f, 110.0f, true, true, 0},
               {45, 35, 3, 4, 70.0f, 110.0f, true, true, 5},
               {70, 13, 4, 4, 100.0f, 100.0f, false, true, 0},
               {37, 29, 2, 16, 120.0f, 80.0f, true, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.im) + " x " + std::to_string(c.jm) + " on " + std::to_string(c.threads) +
                 " threads");
    Model m = flooding_model(c.im, c.jm, c.dx, c.dy, c.bars, c.walls);
    m.p.KMAX = 40;
    m.p.KOUT = 1000;
    m.threads.count = c.threads;
    m.lanes = c.lanes;
    m.y_block_columns = c.y_block;
    Model one = m;
    std::ostringstream os, one_os;
    io::Transcript out(os), one_out(one_os);
    CalHooks hooks;
    hooks.step_done_reads_state = false;
    CarriedFinish carry;
    int carried_steps = 0, compared = 0;
    for (int k = 1; k <= m.p.KMAX; ++k) {
      const float t = static_cast<float>(k - 1) * m.p.DT / 60.0f;
      m.threads.team = 1 + (k * 3) % c.threads;
      const bool defer = may_carry_finish(m, k, hooks) && k % 4 != 0;
      carried_steps += defer;
      FinishCheck carried, own;
      step(m, k, t, out, carry, defer, carried, own, nullptr, nullptr);
      ASSERT_TRUE(carried.finite() && own.finite());
      ASSERT_EQ(own.done, !defer);
      ASSERT_EQ(carry.pending, defer);
      int bi = 0, bj = 0;
      ASSERT_TRUE(step(one, k, t, one_out, bi, bj));
      if (k == 30) {  // a carry ended by itself
        ASSERT_TRUE(defer);
        FinishCheck check;
        finish_carried(m, carry, check);
        ASSERT_TRUE(check.done && check.finite());
      } else if (defer) {
        continue;
      }
      ++compared;
      for (const auto g : {&Model::eta, &Model::flux_x, &Model::flux_y, &Model::dmax, &Model::Xmax,
                           &Model::total_depth})
        for (int j = 1; j <= m.nj(); ++j)
          for (int i = 1; i <= m.ni(); ++i)
            ASSERT_EQ(bits((m.*g)(i, j)), bits((one.*g)(i, j))) << i << ", " << j << " step " << k;
      for (size_t n = 0; n < 6; ++n)
        for (int j = 1; j <= m.nj(); ++j)
          for (int i = 1; i <= m.ni(); ++i)
            ASSERT_EQ(bits(m.arrival[n](i, j)), bits(one.arrival[n](i, j))) << "t0" << n << " step " << k;
    }
    // Steps 3 to 12 are not carried (the bed moves in steps 4 to 12 and is
    // set to rest in 13), nor 40 (the last): of the other 29 (1, 2, 13 to
    // 39) all are carried but 16, 20, ..., 36, so 23; the other 17 and step
    // 30 (finished by itself) are compared.
    EXPECT_EQ(carried_steps, 23);
    EXPECT_EQ(compared, 18);
    EXPECT_EQ(os.str(), one_os.str());
  }
}

// A run carries a step's finish into the next step but where anything
// between the two reads the whole state or the next step's forcing changes
// what the finish reads. KMAX 1000, KOUT 70, the bed window 300..310, and
// hooks that do not read the model unless said.
TEST(Cal, WhenAFinishMayBeCarried) {
  Model m;
  m.p.KMAX = 1000;
  m.p.KOUT = 70;
  m.p.KDEF1 = 300;
  m.p.KDEF2 = 310;
  CalHooks plain;
  plain.step_done = [](int, int, float) {};
  plain.step_done_reads_state = false;
  CalHooks reading = plain;
  reading.step_done_reads_state = true;
  Checkpoints checkpoints;
  CalHooks checkpointing = plain;
  checkpointing.checkpoints = &checkpoints;
  const struct {
    int k;
    const CalHooks* hooks;
    bool carried;
    const char* why;
  } cases[] = {{1, &plain, true, "a plain step"},
               {99, &plain, true, "the forcing of step 100 changes nothing the finish reads"},
               {100, &plain, false, "step 101 takes the new open-edge level"},
               {140, &plain, false, "a snapshot after step 140 (KOUT 70)"},
               {500, &plain, false, "tempE.dat after step 500"},
               {298, &plain, true, "before the bed window"},
               {299, &plain, false, "the bed moves in step 300"},
               {310, &plain, false, "the bed changes of step 311 are cleared"},
               {311, &plain, true, "after the window"},
               {999, &plain, true, "the last step but one"},
               {1000, &plain, false, "the tables after the last step"},
               {1, &reading, false, "a hook that reads the model after each step"},
               {1, &checkpointing, true, "a checkpoint finishes its step before it is written"}};
  for (const auto& c : cases) EXPECT_EQ(may_carry_finish(m, c.k, *c.hooks), c.carried) << c.why;
}

// A blow-up is reported for the step whose level it is, also when that
// step's finish (where levels are checked) is carried into the next: the same
// message as a run whose steps are done one by one.
TEST(Cal, ABlowUpInACarriedStepNamesThatStep) {
  std::string messages[2];
  for (const bool carry : {false, true}) {
    ScratchDir d;
    small_bay(12, 8, 0.8f, 600.0f, 100000, 600.0f).write_to(d);
    Model m;
    std::ostringstream os;
    io::Transcript out(os);
    CalHooks hooks;
    hooks.step_done = [](int, int, float) {};
    hooks.step_done_reads_state = !carry;
    try {
      run(m, d.path(), out, hooks);
      ADD_FAILURE() << "the run did not blow up";
    } catch (const Error& e) {
      messages[carry] = e.what();
    }
    if (carry) {
      // The step named had its finish carried.
      const std::string& w = messages[1];
      const size_t at = w.find("blew up at step ");
      ASSERT_NE(at, std::string::npos) << w;
      const int k = std::stoi(w.substr(at + 16));
      EXPECT_TRUE(may_carry_finish(m, k, hooks)) << w;
    }
  }
  EXPECT_EQ(messages[0], messages[1]);
}

// The team tuner may change the team from one step to the next: nothing a
// step leaves behind (scratch, wall copies, segments, blocks sized from the
// team) may depend on the team of the step before. Teams of 1 to 5 threads
// in turn on a grid whose sizes fit no block or group, against one thread.
TEST(Cal, ATeamThatChangesEveryStepGivesTheOneThreadBits) {
  FtzGuard ftz;
  Model m = flooding_model(45, 35, 70.0f, 110.0f, true, true);
  Model one = m;
  m.threads.count = 5;
  m.lanes = 8;
  one.threads.count = 1;
  one.lanes = 8;
  std::ostringstream os, one_os;
  io::Transcript out(os), one_out(one_os);
  for (int k = 1; k <= 30; ++k) {
    const float t = static_cast<float>(k - 1) * m.p.DT / 60.0f;
    m.threads.team = 1 + (k * 3) % 5;  // 4, 2, 5, 3, 1, ...
    int bi = 0, bj = 0;
    ASSERT_TRUE(step(m, k, t, out, bi, bj));
    ASSERT_TRUE(step(one, k, t, one_out, bi, bj));
  }
  for (const auto g : {&Model::eta, &Model::flux_x, &Model::flux_y, &Model::dmax, &Model::Xmax})
    for (int j = 1; j <= m.nj(); ++j)
      for (int i = 1; i <= m.ni(); ++i) ASSERT_EQ(bits((m.*g)(i, j)), bits((one.*g)(i, j))) << i << ", " << j;
  EXPECT_EQ(os.str(), one_os.str());
}

}  // namespace
}  // namespace surgecast
