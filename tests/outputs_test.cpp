// Flood statistics, the three result tables, snapshots and crash-safe writing.
#include <gtest/gtest.h>

#include <cmath>

#include "cal/cal.h"
#include "frame/frame.h"
#include "io/error.h"
#include "io/format.h"
#include "io/output_file.h"
#include "solver/reference.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

Model land_model(int im, int jm) {
  Model m = small_model(im, jm, 1.0f);
  for (int j = 3; j <= jm + 2; ++j)
    for (int i = 3; i <= im + 2; ++i) {
      m.cell_code(i, j) = 1;
      m.bed_level(i, j) = 0.5f;
    }
  initial_state(m);
  COORD(m);
  return m;
}

TEST(Accum, ThresholdsAreStrictAndSetOnce) {
  Model m = land_model(2, 2);
  int bi = 0, bj = 0;
  m.eta(3, 3) = 0.5f + 0.2f;  // a rise of (about) 0.2
  m.eta(4, 3) = 0.5f + 3.5f;  // deeper than 3 m at once
  const float rise = m.eta(3, 3) - m.bed_level(3, 3);
  ASSERT_TRUE(ACCUM(m, 0.0f, bi, bj));
  EXPECT_EQ(m.arrival[0](3, 3) == 0.0f, rise > 0.2f);
  for (Grid<float>* g : m.arrival_grids()) EXPECT_EQ((*g)(4, 3), 0.0f);
  m.eta(3, 3) = 0.5f + 0.6f;
  ASSERT_TRUE(ACCUM(m, 7.0f, bi, bj));
  m.eta(3, 3) = 0.5f + 0.9f;
  ASSERT_TRUE(ACCUM(m, 9.0f, bi, bj));
  EXPECT_EQ(m.arrival[1](3, 3), 7.0f);  // set once, at the first time exceeded
  EXPECT_EQ(m.arrival[2](3, 3), 9.0f);
  EXPECT_EQ(m.arrival[3](3, 3), 99999.0f);
  EXPECT_EQ(m.dmax(3, 3), m.eta(3, 3) - 0.5f);
  EXPECT_EQ(m.dmax(4, 3), 3.5f);
  // An arrival time above 99990 counts as not yet set.
  m.arrival[5](3, 3) = 99995.0f;
  m.eta(3, 3) = 4.0f;
  ASSERT_TRUE(ACCUM(m, 11.0f, bi, bj));
  EXPECT_EQ(m.arrival[5](3, 3), 11.0f);
}

TEST(Accum, SeaCellsAndMomentumFlux) {
  Model m = land_model(2, 2);
  m.cell_code(3, 4) = 0;
  m.eta(3, 4) = 5.0f;
  m.flux_x(3, 4) = 1.0f;
  m.flux_x(4, 4) = 3.0f;
  m.flux_y(3, 5) = 2.0f;
  m.total_depth(3, 4) = 4.0f;
  int bi = 0, bj = 0;
  ASSERT_TRUE(ACCUM(m, 0.0f, bi, bj));
  EXPECT_EQ(m.dmax(3, 4), 0.0f);  // sea never counts as flooded
  EXPECT_EQ(m.arrival[0](3, 4), 99999.0f);
  EXPECT_EQ(m.Xmax(3, 4), (16.0f + 4.0f) / 4.0f * 0.25f);
  // The flux one past the used range (face IM+5, JM+5) reads as zero.
  EXPECT_EQ(m.flux_x.ni(), m.p.IM + 5);
}

TEST(Accum, NotANumberNeverEntersAndIsReported) {
  Model m = land_model(3, 3);
  m.eta(4, 5) = NAN;
  m.eta(5, 4) = INFINITY;
  m.eta(2, 3) = NAN;  // halo: not reported
  int bi = 0, bj = 0;
  EXPECT_FALSE(ACCUM(m, 0.0f, bi, bj));
  EXPECT_EQ(bi, 5);  // j ascending first, then i
  EXPECT_EQ(bj, 4);
  EXPECT_EQ(m.dmax(4, 5), 0.0f);
  EXPECT_EQ(m.arrival[0](4, 5), 99999.0f);
}

TEST(Tables, ExactTextAndLineOrder) {
  Model m = land_model(2, 2);
  m.cell_code(4, 4) = 0;  // sea: not listed
  m.dmax(3, 3) = 1.25f;
  m.dmax(4, 3) = 12345.0f;  // too wide: asterisks
  m.Xmax(3, 3) = 0.04f;
  m.arrival[0](3, 3) = 12.5f;
  EXPECT_EQ(table_dmax_csv(m),
            " x,y,dmax\n"
            "-55949.1, -8932.9,******\n"
            "-25999.1, -8932.9,   1.2\n"
            "-25999.1,  6017.1,   0.0\n");
  EXPECT_EQ(table_xmax_csv(m).substr(0, 10), " x,y,Xmax\n");
  auto time = lines_of(table_time_csv(m));
  ASSERT_EQ(time.size(), 4u);
  EXPECT_EQ(time[0], " x,y,t00,t01,t02,t03,t04,t05");
  EXPECT_EQ(time[2], "  -25999.1,   -8932.9,      12.5,   99999.0,   99999.0,   99999.0,   99999.0,   99999.0");
  for (size_t n = 1; n < time.size(); ++n) EXPECT_EQ(time[n].size(), 87u);
  // No land: header lines only.
  Model sea = small_model(2, 2);
  EXPECT_EQ(table_dmax_csv(sea), " x,y,dmax\n");
}

// A table written by several threads, a block of columns each, is the one
// thread's text. 300 x 100 cells: a column of 300 time lines of 88 bytes is
// 26 KB, so a block of 256 KB holds 9 columns and the 100 columns take 12
// blocks: rounds of 2, 3, 4 and 7 blocks, the last one short. Land is every
// third cell and values vary, so that the blocks differ in length.
TEST(Tables, OneTextHoweverManyWriteIt) {
  Model m = land_model(300, 100);
  for (int j = 3; j <= 102; ++j)
    for (int i = 3; i <= 302; ++i) {
      if ((i + 2 * j) % 3 == 0) m.cell_code(i, j) = 0;
      m.dmax(i, j) = static_cast<float>(i * j % 997) * 0.37f;
      m.Xmax(i, j) = static_cast<float>((i + j) % 101) * 123.4f;  // some wider than the field
      m.arrival[3](i, j) = static_cast<float>(i - j) * 1.25f;
    }
  // The text line by line, as the tables are laid out.
  std::string want_dmax = " x,y,dmax\n";
  for (int j = 3; j <= 102; ++j)
    for (int i = 302; i >= 3; --i)
      if (m.cell_code(i, j) > 0)
        want_dmax += io::fixed(m.coord_x(i, j), 8, 1) + "," + io::fixed(m.coord_y(i, j), 8, 1) + "," +
                     io::fixed(m.dmax(i, j), 6, 1) + "\n";
  m.threads.count = 1;
  const std::string time = table_time_csv(m), xmax = table_xmax_csv(m);
  EXPECT_EQ(table_dmax_csv(m), want_dmax);
  for (int threads : {2, 3, 4, 7}) {
    m.threads.count = threads;
    EXPECT_EQ(table_time_csv(m), time) << threads << " threads";
    EXPECT_EQ(table_dmax_csv(m), want_dmax) << threads << " threads";
    EXPECT_EQ(table_xmax_csv(m), xmax) << threads << " threads";
  }
}

TEST(Snapshots, NamesAndLayouts) {
  EXPECT_EQ(snapshot_name(1), "out001.dat");
  EXPECT_EQ(snapshot_name(10), "out010.dat");
  EXPECT_EQ(snapshot_name(100), "out100.dat");
  EXPECT_EQ(snapshot_name(999), "out999.dat");
  EXPECT_EQ(snapshot_name(1000), "out1000.dat");
  Model m = small_model(3, 5);
  m.eta(3, 3) = 1.5f;
  m.eta(3, 4) = -0.35f;
  m.eta(4, 3) = -0.004f;
  m.eta(5, 7) = 1.0e8f;
  auto snap = lines_of(snapshot_text(m));
  ASSERT_EQ(snap.size(), 3u);
  for (const auto& l : snap) EXPECT_EQ(l.size(), 50u);
  EXPECT_EQ(snap[0].substr(0, 20), "      1.50     -0.35");
  EXPECT_EQ(snap[1].substr(0, 10), "     -0.00");
  EXPECT_EQ(snap[2].substr(40), "**********");
  auto temp = lines_of(tempe_text(m));
  ASSERT_EQ(temp.size(), 3u);
  for (const auto& l : temp) EXPECT_EQ(l.size(), 55u);
  EXPECT_EQ(temp[0].substr(0, 22), "  0.150E+01 -0.350E+00");
  EXPECT_EQ(temp[1].substr(0, 11), " -0.400E-02");
}

TEST(Snapshots, ScheduleOfARun) {
  ScratchDir d;
  // 60 min at 2 s: 1801 steps; a snapshot every 600 steps, tempE.dat every 500.
  small_bay(12, 8, 0.8f, 1.0f, 600).write_to(d);
  d.write("output/out004.dat", "from an earlier run\n");
  ASSERT_EQ(run_surgecast(d.path()).status, 0);
  for (const char* name : {"out001.dat", "out002.dat", "out003.dat", "time.csv", "dmax.csv", "Xmax.csv"})
    EXPECT_TRUE(fs::exists(d.path() / "output" / name)) << name;
  EXPECT_EQ(d.read("output/out004.dat"), "from an earlier run\n");
  EXPECT_EQ(lines_of(d.read("output/out003.dat")).size(), 12u);
  EXPECT_EQ(lines_of(d.read("tempE.dat")).size(), 12u);
  for (const auto& e : fs::directory_iterator(d.path() / "output"))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();  // no temporaries left
}

TEST(StagedFiles, AllOrNothing) {
  ScratchDir d;
  d.write("a.txt", "old a\n");
  d.write("b.txt", "old b\n");
  {
    io::StagedFile f(d.path() / "a.txt", "a.txt");
    f.write("new a\n");
    EXPECT_EQ(d.read("a.txt"), "old a\n");  // not yet renamed
    EXPECT_TRUE(fs::exists(f.temp_path()));
    EXPECT_EQ(f.temp_path().filename().string().substr(0, 15), ".a.txt.partial-");
  }  // dropped without commit: the temporary goes, the old file stays
  EXPECT_EQ(d.read("a.txt"), "old a\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 2);
  // A failure on the second file leaves the first unrenamed too.
  EXPECT_THROW(io::write_files_together({d.path() / "a.txt", d.path() / "missing" / "b.txt"}, {"a.txt", "missing/b.txt"},
                                        {"new a\n", "new b\n"}),
               Error);
  EXPECT_EQ(d.read("a.txt"), "old a\n");
  io::write_files_together({d.path() / "a.txt", d.path() / "b.txt"}, {"a.txt", "b.txt"}, {"new a\n", "new b\n"});
  EXPECT_EQ(d.read("a.txt"), "new a\n");
  EXPECT_EQ(d.read("b.txt"), "new b\n");
}

}  // namespace
}  // namespace surgecast
