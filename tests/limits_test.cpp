// The limits of the data model: the largest grid, and the most wet segments
// a line can carry, through the real program.
#include <gtest/gtest.h>

#include "cal/cal.h"
#include "input/readers.h"
#include "io/error.h"
#include "solver/reference.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

// A case of im x jm cells whose rows follow `row_kind(r)`: 'L' land at +1 m,
// 'S' sea at -5 m.
CaseFiles striped_case(int im, int jm, const std::function<char(int r, int k)>& kind, float dt) {
  CaseFiles c;
  c.card = card_text(dt, 100, 100, 0, im, jm, 0, -1, 1000000);
  std::string map, depth = "h\n";
  for (int r = 1; r <= im; ++r) {
    std::string codes;
    depth += "0";
    for (int k = 1; k <= jm; ++k) {
      const bool land = kind(r, k) == 'L';
      codes += land ? '1' : '0';
      depth += land ? " 1" : " -5";
    }
    for (int at = 0; at < jm; at += 800) map += codes.substr(static_cast<size_t>(at), 800) + "\n";
    depth += "\n";
  }
  c.map = map;
  c.depth = depth;
  c.track = "h\n60\nh\n0 35.7 139.7 960 0\n60 35.6 139.8 960 0\n";
  c.series = "0 0.2\n0.05 0.2\n";  // 4 steps at 1 s
  return c;
}

TEST(Limits, LargestGridRuns) {
  ScratchDir d;
  striped_case(896, 896, [](int r, int) { return r <= 300 ? 'L' : 'S'; }, 1.0f).write_to(d);
  RunResult r = run_surgecast(d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" KMAX=           4"), std::string::npos);
  EXPECT_EQ(lines_of(d.read("output/dmax.csv")).size(), 1u + 300u * 896u);
}

// Wet faces between pairs of sea cells, closed by land every third row: about
// 300 segments on each x-line, twice the tables of a fixed 150.
TEST(Limits, ManySegmentsOnALine) {
  ScratchDir d;
  CaseFiles c = striped_case(896, 4, [](int r, int) { return r % 3 == 0 ? 'L' : 'S'; }, 1.0f);
  c.write_to(d);
  RunResult r = run_surgecast(d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  Model m;
  std::ostringstream os;
  io::Transcript out(os);
  run(m, d.path(), out);
  FaceDepths faces(m);
  DEPTHX(m, faces);
  WETSEG_X(m, faces);
  EXPECT_GE(m.seg_x.count(3), 290);
  EXPECT_LE(m.seg_x.count(3), m.seg_x.capacity());
}

// A grid beyond 896 in both directions, run with --large-grid: 901 map lines
// of 903 columns (each row two lines of map.dat, 800 codes and 103), DX = 10 m
// and DY = 12 m, a sea 5 m deep at rest under a storm of no pressure drop
// (1013 hPa, standing still: no pressure gradient and no wind) and an open
// edge held at the still water. Beyond line and column 896 lie:
//  - two ponds, each a ring of land 5 m high around sea cells and one land
//    cell 1 m under the still water. The x pond (ring lines 895..900 by
//    columns 898..900) is one column wide: its water runs along i only, from
//    lines 896..898 onto the low cell at line 899. The y pond (ring lines
//    896..898 by columns 900..903) is one line wide: its water runs along j
//    only, from column 901 onto the low cell at column 902. Nothing crosses a
//    dry ring, so the sea outside stays at rest exactly;
//  - the far corner cell (line 901, column 903, i = IM + 2, j = JM + 2): land
//    0.5 m under the still water on the open edge, whose level the edge holds
//    at max(0, -0.5) = 0 from the first half step: flooded 0.5 m deep at once,
//    fenced from the sea by land 5 m high at line 900 and column 902.
// A size or index of either direction still bound to 896 leaves a pond's low
// cell or the corner dry, cuts the snapshot's rows or lines short, or
// refuses the grid.
enum class Cell { kSea, kHigh, kLow, kCorner };
Cell large_grid_cell(int line, int column) {
  if (line == 901 && column == 903) return Cell::kCorner;
  if ((line == 900 && column == 903) || (line == 901 && column == 902)) return Cell::kHigh;
  if (column == 899 && line >= 896 && line <= 899) return line == 899 ? Cell::kLow : Cell::kSea;
  if (line == 897 && column >= 901 && column <= 902) return column == 902 ? Cell::kLow : Cell::kSea;
  if (line >= 895 && line <= 900 && column >= 898 && column <= 900) return Cell::kHigh;
  if (line >= 896 && line <= 898 && column >= 900 && column <= 903) return Cell::kHigh;
  return Cell::kSea;
}
bool in_pond(int line, int column) {
  return (column == 899 && line >= 896 && line <= 899) || (line == 897 && column >= 901 && column <= 902);
}

CaseFiles large_grid_case(int steps) {
  constexpr int im = 901, jm = 903;
  CaseFiles c;
  c.card = card_text(0.5f, 10, 12, 0, im, jm, 0, -1, steps);
  std::string map, depth = "h\n";
  for (int r = 1; r <= im; ++r) {
    std::string codes;
    depth += "0";
    for (int k = 1; k <= jm; ++k) {
      const Cell cell = large_grid_cell(r, k);
      codes += cell == Cell::kSea ? '0' : '1';
      depth += cell == Cell::kSea ? " -5" : cell == Cell::kHigh ? " 5" : cell == Cell::kLow ? " -1" : " -0.5";
    }
    for (int at = 0; at < jm; at += 800) map += codes.substr(static_cast<size_t>(at), 800) + "\n";
    depth += "\n";
  }
  c.map = map;
  c.depth = depth;
  c.track = "h\n60\nh\n0 35.7 139.7 1013 0\n60 35.7 139.7 1013 0\n";
  // The run ends at step trunc(T * 60 / DT) + 1 = steps: T = (steps - 1) * 0.5 / 60 min.
  c.series = "0 0\n" + std::to_string((steps - 1) * 0.5 / 60.0) + " 0\n";
  return c;
}

TEST(Limits, GridBeyond896WithTheOption) {
  constexpr int kSteps = 31, im = 901, jm = 903;
  ScratchDir d;
  large_grid_case(kSteps).write_to(d);
  RunResult r = run_surgecast(d.path(), {"--large-grid"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" KMAX=          31"), std::string::npos) << r.out;

  // The snapshot of step 31: 901 rows of 903 fields of 10 characters; the sea
  // outside the pond at rest exactly, and so is the corner, held at 0.
  const std::vector<std::string> rows = lines_of(d.read("output/out001.dat"));
  ASSERT_EQ(rows.size(), static_cast<size_t>(im));
  int moved = 0;
  for (int r = 1; r <= im; ++r) {
    ASSERT_EQ(rows[static_cast<size_t>(r - 1)].size(), static_cast<size_t>(jm) * 10u) << "row " << r;
    for (int k = 1; k <= jm; ++k) {
      const std::string v = rows[static_cast<size_t>(r - 1)].substr(static_cast<size_t>(k - 1) * 10, 10);
      const bool pond = in_pond(r, k);
      if (large_grid_cell(r, k) == Cell::kHigh) {
        ASSERT_EQ(v, "      5.00") << "line " << r << ", column " << k;  // dry land keeps its bed level
      } else if (!pond) {
        ASSERT_EQ(v, "      0.00") << "line " << r << ", column " << k;
      } else {
        moved += v != "      0.00" && v != "     -1.00";
      }
    }
  }
  EXPECT_GT(moved, 0);  // the pond's water has moved

  // dmax.csv lists the land cells column by column (j up), each from south to
  // north. The x pond's ring holds 6 x 3 - 4 = 14 cells and its low cell 1;
  // the y pond's ring 3 x 4 - 2 = 10, 3 of them (column 900) shared with the
  // x pond's, and its low cell 1; the corner 1 and the land beside it 2: 26.
  // Column 903 holds the last 5: the corner (line 901), the land above it
  // (line 900) and the y pond's ring (lines 898..896).
  std::vector<std::pair<int, int>> order;  // (line, column)
  for (int k = 898; k <= 903; ++k)
    for (int r = im; r >= 1; --r)
      if (large_grid_cell(r, k) != Cell::kSea) order.push_back({r, k});
  ASSERT_EQ(order.size(), 26u);
  int flooded = 0;
  const std::vector<std::string> dmax = lines_of(d.read("output/dmax.csv"));
  const std::vector<std::string> time = lines_of(d.read("output/time.csv"));
  ASSERT_EQ(dmax.size(), 1u + order.size());
  ASSERT_EQ(time.size(), 1u + order.size());
  for (size_t n = 0; n < order.size(); ++n) {
    const auto [line, column] = order[n];
    const std::string& row = dmax[n + 1];
    const float depth = std::stof(row.substr(18, 6));
    switch (large_grid_cell(line, column)) {
      case Cell::kHigh:
        EXPECT_EQ(row.substr(18), "   0.0") << row;
        EXPECT_EQ(time[n + 1].substr(22), "   99999.0,   99999.0,   99999.0,   99999.0,   99999.0,   99999.0");
        break;
      case Cell::kLow:
        // Flooded from the pond; the water sloshes but stays below the
        // ring's crest (5 m, the cell's bed -1 m), or it would spill.
        EXPECT_GT(depth, 0.2f) << row;
        EXPECT_LT(depth, 6.0f) << row;
        EXPECT_NE(time[n + 1].substr(22, 10), "   99999.0") << time[n + 1];
        ++flooded;
        break;
      default:
        break;
    }
  }
  EXPECT_EQ(flooded, 2);
  // The far corner, i = 903, j = 905: first of column 903. In the fixed frame
  // x = (i - 3) * -29950 / (IM - 1) - 25999.082 = -29950 - 25999.082
  // = -55949.082 and y = (j - 3) * 14950 / (JM - 1) - 8932.932 = 14950 -
  // 8932.932 = 6017.068 (902 * 14950 and 900 * 29950 are exact floats);
  // depth 0 - (-0.5) = 0.5 m from step 1 (model time 0), which passes 0.2 m
  // but not 0.5 m.
  ASSERT_EQ(order[21], std::make_pair(901, 903));
  EXPECT_EQ(dmax[22], "-55949.1,  6017.1,   0.5");
  EXPECT_EQ(time[22], "  -55949.1,    6017.1,       0.0,   99999.0,   99999.0,   99999.0,   99999.0,   99999.0");

  // The map tool reads the case as the run did: with --large-grid only.
  RunResult sum = run_program(SURGECAST_MAP_EXE, d.path(), {"summary", "--large-grid"});
  EXPECT_EQ(sum.status, 0) << sum.err;
  EXPECT_EQ(lines_of(sum.out).at(0), "flooded land cells (deeper than 0.2 m): 3 of 26") << sum.out;
  RunResult plain = run_program(SURGECAST_MAP_EXE, d.path(), {"summary"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("card.dat:8: IM must lie in 1..896, found 901"), std::string::npos) << plain.err;
}

// With --large-grid a cell's x or y too wide for a table's field stops the
// run before its first step, naming the table and the field. The fields of
// dmax.csv hold 8 characters with one decimal: -9999999 would need 10
// ("-9999999.0"), -999999.9 9; 999999.9 and -99999.9 fit exactly. time.csv's
// 10 come first and hold them all.
TEST(Limits, TableFieldsTooNarrowForALargeGrid) {
  Model m = small_model(3, 4);
  m.coord_x(5, 3) = -9999999.0f;  // map line 3
  m.coord_y(3, 6) = 999999.9f;
  EXPECT_NO_THROW(check_table_fields(m));  // without the option the tables show asterisks, as always
  m.large_grid = true;
  try {
    check_table_fields(m);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "output/dmax.csv: the field x holds 8 characters with 1 decimal, too few for -9999999.0 (map line 3)");
  }
  m.coord_x(5, 3) = -999999.9f;
  EXPECT_THROW(check_table_fields(m), Error);
  m.coord_x(5, 3) = -99999.9f;  // fits, and so does y
  EXPECT_NO_THROW(check_table_fields(m));
}

// Without --large-grid a grid beyond 896 is refused as it always was; with it,
// beyond 8192.
TEST(Limits, GridLimitsWithAndWithoutTheOption) {
  struct Case {
    int im, jm;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {901, 903, {}, "surgecast: card.dat:8: IM must lie in 1..896, found 901"},
      {896, 897, {}, "surgecast: card.dat:8: JM must lie in 1..896, found 897"},
      {8193, 12, {"--large-grid"}, "surgecast: card.dat:8: IM must lie in 1..8192, found 8193"},
      {12, 8193, {"--large-grid"}, "surgecast: card.dat:8: JM must lie in 1..8192, found 8193"},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    CaseFiles f;
    f.card = card_text(0.5f, 10, 12, 0, c.im, c.jm);
    f.write_to(d);
    RunResult r = run_surgecast(d.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
    EXPECT_FALSE(fs::exists(d.path() / "output" / "dmax.csv"));
  }
}

}  // namespace
}  // namespace surgecast
