// The limits of the data model: the largest grid, and the most wet segments
// a line can carry, through the real program.
#include <gtest/gtest.h>

#include "input/readers.h"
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
  EXPECT_LE(m.seg_x.count(3), kMaxSegments);
}

}  // namespace
}  // namespace surgecast
