// The example coast (examples/coast) through its script and the executables,
// as `make coast` runs it: from each of the four best-track excerpts the case
// checks with no error, follows the archive's fixes, runs placed and floods
// land, and the maps are drawn.
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "io/text_file.h"
#include "../test_util.h"

namespace surgecast::test {
namespace {

const std::string kScript = SURGECAST_SOURCE_DIR "/examples/coast/run.sh";

struct Archive {
  const char* name;
  std::vector<std::string> track;  // the file and its storm selection
  // The track at 15:00 and at 03:00 the next day, between fixes.
  double lat15, lon15, lat03, lon03;
};

// Between the 6-hourly fixes the storm moves along the great circle: the
// midpoint in time of two fixes is the normalised sum of their unit vectors
// (cos lat cos lon, cos lat sin lon, sin lat):
//   12:00 30.6 N 133.8 E (-0.595757, 0.621249, 0.509041) and 18:00 31.9 N
//   134.3 E (-0.592935, 0.607603, 0.528438): 15:00 at 31.250242 N 134.048279 E;
//   00:00 33.1 N 134.8 E (-0.590285, 0.594421, 0.546102) and 06:00 34.3 N
//   135.4 E (-0.588204, 0.580047, 0.563526): 03:00 at 33.700363 N 135.097905 E.
// IBTrACS has its own 3-hourly rows there (31.25 N 134.05 E, 33.70 N 135.10 E),
// with positions but no WMO pressure (bridged).
const Archive kArchives[] = {
    {"rsmc", {"rsmc.txt", "--storm", "2419"}, 31.250242, 134.048279, 33.700363, 135.097905},
    {"ibtracs", {"ibtracs.csv", "--storm", "2024259N28133", "--bridge-pressure"}, 31.25, 134.05, 33.70, 135.10},
    {"hurdat2", {"hurdat2.txt", "--storm", "WP192024"}, 31.250242, 134.048279, 33.700363, 135.097905},
    {"atcf", {"bwp192024.dat", "--storm-name", "ORIBE", "--storm-year", "2024"}, 31.250242, 134.048279, 33.700363,
     135.097905},
};

class ExampleCoast : public testing::TestWithParam<Archive> {};

TEST_P(ExampleCoast, BuildsChecksRunsFloodsAndMaps) {
  const Archive& a = GetParam();
  ScratchDir d;
  const fs::path c = d.path() / "coast";
  std::vector<std::string> args = {SURGECAST_BUILD_DIR, c.string()};
  args.insert(args.end(), a.track.begin(), a.track.end());
  const RunResult r = run_program(kScript, d.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n0 errors, "), std::string::npos) << r.out;

  // The codes the report states are those of map.dat: sea, land and the
  // breakwater's closed cells, which lie along one parallel (one map line);
  // the last line, offshore at -18 m or deeper, is all sea.
  std::vector<std::string> map = lines_of(read_text(c / "map.dat"));
  ASSERT_EQ(map.size(), 60u);
  int count[3] = {0, 0, 0};
  std::set<size_t> closed_lines;
  for (size_t i = 0; i < map.size(); ++i) {
    ASSERT_EQ(map[i].size(), 40u);
    for (char ch : map[i]) {
      ASSERT_TRUE(ch >= '0' && ch <= '2') << map[i];
      ++count[ch - '0'];
      if (ch == '2') closed_lines.insert(i);
    }
  }
  EXPECT_EQ(map.back(), std::string(40, '0'));
  EXPECT_EQ(closed_lines.size(), 1u);
  std::ostringstream cells;
  cells << "cells: " << count[0] << " sea, " << count[1] << " land (";
  EXPECT_NE(r.out.find(cells.str()), std::string::npos) << cells.str() << "\n" << r.out;
  EXPECT_NE(r.out.find(", " + std::to_string(count[2]) + " closed\n"), std::string::npos) << r.out;
  EXPECT_GT(count[2], 0);

  // The track follows the archive: the fixes at 12:00 (the start), 18:00 and
  // 12:00 the next day (the end) exactly, the midpoints above, the pressure
  // linear in time (940 hPa halfway from 935 to 945).
  std::map<int, std::vector<double>> rec;
  const auto track = lines_of(read_text(c / "TyphoonTrack.dat"));
  ASSERT_EQ(track.size(), 3u + 97u);
  EXPECT_EQ(track[1], "15");
  for (size_t i = 3; i < track.size(); ++i) {
    std::istringstream s(track[i]);
    int t;
    double lat, lon, p;
    ASSERT_TRUE(s >> t >> lat >> lon >> p) << track[i];
    rec[t] = {lat, lon, p};
  }
  const std::vector<std::pair<int, std::vector<double>>> want = {
      {0, {30.6, 133.8, 930}},     {180, {a.lat15, a.lon15, 930}}, {360, {31.9, 134.3, 930}},
      {900, {a.lat03, a.lon03, 940}}, {1440, {35.6, 136.2, 960}}};
  for (const auto& [t, v] : want) {
    ASSERT_EQ(rec.count(t), 1u) << t;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rec[t][static_cast<size_t>(k)], v[static_cast<size_t>(k)], 1e-4) << t;
  }

  // The run floods land: the summary's count of land cells ever deeper than
  // 0.2 m is that of time.csv (a row per land cell; t00, the first arrival
  // of 0.2 m, 99999 where it never came), and not zero; the deepest flood
  // lies on a land cell.
  const auto times = lines_of(read_text(c / "output" / "time.csv"));
  ASSERT_EQ(times.size(), static_cast<size_t>(count[1] + count[2]) + 1);
  ASSERT_EQ(io::split_commas(times[0])[2], "t00");
  int flooded = 0;
  for (size_t i = 1; i < times.size(); ++i) {
    const auto f = io::split_commas(times[i]);
    ASSERT_GE(f.size(), 3u) << times[i];
    if (std::stod(std::string(f[2])) < 99999) ++flooded;
  }
  EXPECT_GT(flooded, 20);
  const std::string summary =
      "flooded land cells (deeper than 0.2 m): " + std::to_string(flooded) + " of " + std::to_string(count[1] + count[2]);
  EXPECT_NE(r.out.find(summary), std::string::npos) << summary << "\n" << r.out;
  const size_t at = r.out.find("deepest flood: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  double depth = 0;
  int line = 0, column = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "deepest flood: %lf m at map line %d, column %d", &depth, &line, &column), 3);
  EXPECT_GT(depth, 0.5);
  ASSERT_TRUE(line >= 1 && line <= 60 && column >= 1 && column <= 40);
  EXPECT_EQ(map[static_cast<size_t>(line - 1)][static_cast<size_t>(column - 1)], '1');

  // The maps and the placed rasters are there: PNG files and GeoTIFFs.
  for (const char* png : {"map-depth.png", "map-arrival-0.5m.png"})
    EXPECT_EQ(read_text(c / "output" / png).substr(1, 3), "PNG") << png;
  // The level map shows the snapshot with the most flooded land, one of the
  // run's 24 hourly snapshots.
  int level_maps = 0;
  for (const auto& e : fs::directory_iterator(c / "output")) {
    const std::string n = e.path().filename().string();
    if (n.rfind("map-level-out", 0) != 0) continue;
    ++level_maps;
    EXPECT_EQ(read_text(e.path()).substr(1, 3), "PNG") << n;
    const int k = std::stoi(n.substr(13, 3));
    EXPECT_TRUE(k >= 1 && k <= 24) << n;
  }
  EXPECT_EQ(level_maps, 1);
  EXPECT_EQ(read_text(c / "rasters" / "max_depth.tif").substr(0, 2), "II");
  EXPECT_NE(read_text(c / "place.txt").find("crs = EPSG:32653\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Archives, ExampleCoast, testing::ValuesIn(kArchives),
                         [](const testing::TestParamInfo<Archive>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace surgecast::test
