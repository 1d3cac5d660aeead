// surgecast-map on a small hand-made case: the PNG's size and the colour
// class of each cell, and its errors.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "io/run_record.h"
#include "render.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

struct Png {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  map::Rgb at(int x, int y) const {
    size_t o = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
    return {rgb[o], rgb[o + 1], rgb[o + 2]};
  }
};

Png read_png(const fs::path& p) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  Png out;
  if (!png_image_begin_read_from_file(&img, p.c_str())) return out;
  img.format = PNG_FORMAT_RGB;
  out.w = static_cast<int>(img.width);
  out.h = static_cast<int>(img.height);
  out.rgb.resize(PNG_IMAGE_SIZE(img));
  png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr);
  return out;
}

RunResult run_map(const fs::path& dir, const std::vector<std::string>& args) {
  return run_program(SURGECAST_MAP_EXE, dir, args);
}

// The run record of a completed run that wrote `files` (after them).
void record_run(const ScratchDir& d, std::vector<std::string> files = {"output/out001.dat", "output/time.csv",
                                                                       "output/dmax.csv", "output/Xmax.csv"},
                const char* status = io::kRunCompleted) {
  io::RunRecord r;
  r.version = "test";
  r.started = r.ended = "2026-12-20T10:00:00Z";
  r.status = status;
  r.files = std::move(files);
  io::write_run_record(d.path(), r);
}

// 3 rows x 4 columns: row 1 land with a closed cell, row 2 land, row 3 sea.
void write_fixture(const ScratchDir& d) {
  d.write("card.dat", card_text(10, 250, 250, 0, 3, 4));
  d.write("map.dat", "1121\n1111\n0000\n");
  d.write("depth.txt", "h\n0 1 1 5 1\n0 0.5 0.5 0.5 700\n0 -5 -5 -5 -5\n");
  fs::create_directories(d.path() / "output");
  // Table order: j up, i down over the land cells (rows i = 4, 3 in each column).
  const char* never = "   99999.0";
  auto time_line = [&](const char* t00, const char* t01) {
    return std::string("  -25999.1,   -8932.9,") + t00 + "," + t01 + "," + never + "," + never + "," + never + "," +
           never + "\n";
  };
  d.write("output/time.csv", std::string(" x,y,t00,t01,t02,t03,t04,t05\n") +
                                 time_line("      10.0", "      30.0") +   // (4,3) arrives at 30 min
                                 time_line(never, never) +                   // (3,3) dry
                                 time_line("     100.0", "     400.0") +     // (4,4)
                                 time_line("     200.0", never) +            // (3,4)
                                 time_line(never, never) +                   // (4,5)
                                 time_line(never, never) +                   // (3,5) closed
                                 time_line(never, never) +                   // (4,6) wall
                                 time_line("       0.0", "**********"));     // (3,6)
  auto dmax_line = [](const char* v) { return std::string("-25999.1, -8932.9,") + v + "\n"; };
  d.write("output/dmax.csv", std::string(" x,y,dmax\n") + dmax_line("   0.7") + dmax_line("   0.1") +
                                 dmax_line("   2.5") + dmax_line("   0.3") + dmax_line("   0.0") +
                                 dmax_line("   0.0") + dmax_line("   0.0") + dmax_line("******"));
  d.write("output/out001.dat", "      1.20      1.00      5.00      2.00\n      0.60      0.50      0.50    700.00\n"
                               "     -0.50      0.20      1.10      3.50\n");
  record_run(d);
}

TEST(Map, DepthClassesOfEachCell) {
  ScratchDir d;
  write_fixture(d);
  RunResult r = run_map(d.path(), {"depth", ".", "-o", "depth.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  Png png = read_png(d.path() / "depth.png");
  map::MapImage shape;
  shape.rows = 3;
  shape.cols = 4;
  ASSERT_GT(png.w, 4 * map::cell_pixels(3, 4));
  const int s = map::cell_pixels(3, 4);
  // Find the map's top-left corner: the first pixel of the sand-coloured cell (3, 3).
  const map::Rgb land{240, 228, 204}, sea{200, 204, 208}, closed{99, 99, 99}, wall{120, 84, 60};
  int x0 = -1, y0 = -1;
  for (int y = 0; y < png.h && x0 < 0; ++y)
    for (int x = 0; x < png.w; ++x)
      if (png.at(x, y) == land) {
        x0 = x;
        y0 = y;
        break;
      }
  ASSERT_GE(x0, 0);
  auto cell = [&](int i, int j) { return png.at(x0 + (j - 3) * s + s / 2, y0 + (i - 3) * s + s / 2); };
  const map::Rgb c05_1{127, 205, 187}, c2_3{29, 145, 192}, c02_05{199, 233, 180}, top{12, 44, 132};
  EXPECT_EQ(cell(3, 3), land);      // never deeper than 0.2 m
  EXPECT_EQ(cell(4, 3), c05_1);     // 0.7 m
  EXPECT_EQ(cell(4, 4), c2_3);      // 2.5 m
  EXPECT_EQ(cell(3, 4), c02_05);    // 0.3 m
  EXPECT_EQ(cell(3, 5), closed);
  EXPECT_EQ(cell(4, 6), wall);
  EXPECT_EQ(cell(3, 6), top);       // asterisks: beyond the field, top class
  EXPECT_EQ(cell(5, 3), sea);
  EXPECT_EQ(cell(5, 6), sea);
}

TEST(Map, ArrivalLevelAndSummary) {
  ScratchDir d;
  write_fixture(d);
  ASSERT_EQ(run_map(d.path(), {"arrival", ".", "--depth", "0.5"}).status, 0);
  EXPECT_TRUE(fs::exists(d.path() / "output" / "map-arrival.png"));
  RunResult level = run_map(d.path(), {"level", d.path().string()});
  ASSERT_EQ(level.status, 0) << level.err;
  Png png = read_png(d.path() / "output" / "map-level.png");
  EXPECT_GT(png.w, 100);
  RunResult sum = run_map(d.path(), {"summary", "."});
  ASSERT_EQ(sum.status, 0) << sum.err;
  EXPECT_NE(sum.out.find("flooded land cells (deeper than 0.2 m): 4 of 8"), std::string::npos) << sum.out;
  EXPECT_NE(sum.out.find("earliest arrival of 0.5 m: 30.0 min"), std::string::npos) << sum.out;
  EXPECT_NE(sum.out.find("deepest flood: above"), std::string::npos) << sum.out;
}

TEST(Map, HelpVersionAndErrors) {
  ScratchDir d;
  EXPECT_EQ(run_map(d.path(), {"--help"}).status, 0);
  EXPECT_NE(run_map(d.path(), {"--help"}).out.find("SYNOPSIS\n    surgecast-map COMMAND"), std::string::npos);
  EXPECT_EQ(run_map(d.path(), {"--version"}).status, 0);
  EXPECT_NE(run_map(d.path(), {}).status, 0);
  EXPECT_NE(run_map(d.path(), {"paint"}).status, 0);
  EXPECT_NE(run_map(d.path(), {"arrival", ".", "--depth", "0.3"}).status, 0);
  RunResult missing = run_map(d.path(), {"depth"});
  EXPECT_NE(missing.status, 0);
  EXPECT_EQ(missing.err, "surgecast-map: card.dat: file not found (expected in the working directory)\n");
  write_fixture(d);
  d.write("output/dmax.csv", " x,y,dmax\n-25999.1, -8932.9,   0.7\n-25999.1, -8932.9\n");
  record_run(d);
  RunResult bad = run_map(d.path(), {"depth"});
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.err, "surgecast-map: output/dmax.csv:3: expected 3 comma-separated fields, found 2\n");
  d.write("output/dmax.csv", " x,y,dmax\n-25999.1, -8932.9,   0.x\n");
  record_run(d);
  EXPECT_NE(run_map(d.path(), {"depth"}).err.find("output/dmax.csv:2: expected a number, found \"0.x\""),
            std::string::npos);
  d.write("output/out001.dat", "      1.20\n");
  record_run(d);
  EXPECT_NE(run_map(d.path(), {"level"}).err.find("out001.dat:1: expected 4 fields of 10 characters"),
            std::string::npos);
}

TEST(Map, UsesOnlyTheFilesOfTheRunOnRecord) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const ScratchDir&)> spoil;
    const char* error;  // the start of the stderr line; empty: the command succeeds
  } cases[] = {
      {"no record", {"depth"}, [](const ScratchDir& d) { fs::remove(d.path() / "output" / "run.json"); },
       "surgecast-map: output/run.json: run record not found"},
      {"a record cut short", {"summary"},
       [](const ScratchDir& d) { d.write("output/run.json", d.read("output/run.json").substr(0, 100)); },
       "surgecast-map: output/run.json: not a valid run record: not JSON"},
      {"a failed run", {"depth"},
       [](const ScratchDir& d) { record_run(d, {"output/out001.dat"}, io::kRunFailed); },
       "surgecast-map: output/run.json: the run on record failed and wrote no result tables"},
      {"a table the run did not write", {"arrival"},
       [](const ScratchDir& d) { record_run(d, {"output/out001.dat", "output/dmax.csv"}); },
       "surgecast-map: output/time.csv: not written by the run on record"},
      {"a table changed after the record", {"summary"},
       [](const ScratchDir& d) {
         fs::last_write_time(d.path() / "output" / "dmax.csv",
                             fs::last_write_time(d.path() / "output" / "run.json") + std::chrono::seconds(2));
       },
       "surgecast-map: output/dmax.csv: changed after the run on record"},
      {"a higher snapshot of an earlier run beside the run's last (unreadable, never used)", {"level"},
       [](const ScratchDir& d) {
         d.write("output/out002.dat", "an earlier run's\n");
         record_run(d);
       },
       ""},
      {"a FIFO as a listed table", {"depth"},
       [](const ScratchDir& d) {
         fs::remove(d.path() / "output" / "dmax.csv");
         ASSERT_EQ(mkfifo((d.path() / "output" / "dmax.csv").c_str(), 0644), 0);
         record_run(d);
       },
       "surgecast-map: dmax.csv: is not a regular file (a FIFO)"},
      {"a FIFO as map.dat", {"depth"},
       [](const ScratchDir& d) {
         fs::remove(d.path() / "map.dat");
         ASSERT_EQ(mkfifo((d.path() / "map.dat").c_str(), 0644), 0);
       },
       "surgecast-map: map.dat: is not a regular file (a FIFO)"},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    write_fixture(d);
    c.spoil(d);
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, ".");
    // A bounded run: a FIFO must not hang the tool.
    const fs::path err = d.path() / "err.txt";
    std::string cmd = "cd '" + d.path().string() + "' && timeout 60 '" SURGECAST_MAP_EXE "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >/dev/null 2>'" + err.string() + "' </dev/null";
    const int rc = std::system(cmd.c_str());
    const std::string text = read_text(err);
    if (*c.error == 0) {
      EXPECT_EQ(rc, 0) << c.what << ": " << text;
      continue;
    }
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << c.what << ": " << text;
    EXPECT_EQ(text.rfind(c.error, 0), 0u) << c.what << ": " << text;
    EXPECT_EQ(lines_of(text).size(), 1u) << c.what << ": " << text;
  }
}

TEST(Map, LevelDrawsTheLastSnapshotOfTheLatestRun) {
  // A run of 4 snapshots (1801 steps) after one of 9 (3601 steps, KOUT 400):
  // out005..out009 stay, from the earlier run; the map is of out004, the
  // latest run's last.
  ScratchDir d;
  small_bay(12, 8, 0.8f, 2.0f, 400).write_to(d);
  ASSERT_EQ(run_surgecast(d.path()).status, 0);
  ASSERT_TRUE(fs::exists(d.path() / "output" / "out009.dat"));
  small_bay(12, 8, 0.8f, 1.0f, 400).write_to(d);
  ASSERT_EQ(run_surgecast(d.path()).status, 0);
  // Mark the stale ones so that drawing one would fail.
  for (const char* stale : {"out005.dat", "out006.dat", "out007.dat", "out008.dat", "out009.dat"})
    write_text(d.path() / "output" / stale, "stale\n");
  RunResult r = run_map(d.path(), {"level", "."});
  EXPECT_EQ(r.status, 0) << r.err;
  // And the tables of the latest run are the ones used.
  EXPECT_EQ(run_map(d.path(), {"summary", "."}).status, 0);
}

}  // namespace
}  // namespace surgecast
