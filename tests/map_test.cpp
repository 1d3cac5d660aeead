// surgecast-map on a small hand-made case: the PNG's size and the colour
// class of each cell, and its errors.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "case_data.h"
#include "io/run_record.h"
#include "render.h"
#include "results/placement.h"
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
                const char* status = io::kRunCompleted, bool placed = false,
                const std::vector<std::string>& inputs = {}) {
  io::RunRecord r;
  r.placed = placed;
  for (const auto& f : inputs) {
    const std::string text = d.read(f);
    r.inputs.push_back({f, text.size(), io::sha256_hex(text)});
  }
  r.version = "test";
  r.started = r.ended = "2026-12-20T10:00:00Z";
  r.status = status;
  r.files = std::move(files);
  io::write_run_record(d.path(), r);
}

// x and y of the land cells of the fixture below, in table order, as time.csv
// and dmax.csv write them.
const char* const kTimeXY[8] = {"  -40974.1,   -8932.9", "  -25999.1,   -8932.9", "  -40974.1,   -3949.6",
                                "  -25999.1,   -3949.6", "  -40974.1,    1033.7", "  -25999.1,    1033.7",
                                "  -40974.1,    6017.1", "  -25999.1,    6017.1"};
const char* const kDmaxXY[8] = {"-40974.1, -8932.9", "-25999.1, -8932.9", "-40974.1, -3949.6", "-25999.1, -3949.6",
                                "-40974.1,  1033.7", "-25999.1,  1033.7", "-40974.1,  6017.1", "-25999.1,  6017.1"};

// 3 rows x 4 columns: row 1 land with a closed cell, row 2 land, row 3 sea.
void write_fixture(const ScratchDir& d) {
  d.write("card.dat", card_text(10, 250, 250, 0, 3, 4));
  d.write("map.dat", "1121\n1111\n0000\n");
  d.write("depth.txt", "h\n0 1 1 5 1\n0 0.5 0.5 0.5 700\n0 -5 -5 -5 -5\n");
  fs::create_directories(d.path() / "output");
  // Table order: j up, i down over the land cells (rows i = 4, 3 in each column).
  const char* never = "   99999.0";
  // The cells' x and y as the run writes them (kTimeXY, kDmaxXY): x of rows
  // i = 3, 4 is -25999.1 and -25999.082 - 14975 = -40974.1; y of columns
  // j = 3..6 steps by 14950 / 3 from -8932.9.
  // (t00, t01, dmax) of each land cell in table order.
  const char* const cells[8][3] = {
      {"      10.0", "      30.0", "   0.7"},  // (4,3) arrives at 30 min
      {never, never, "   0.1"},                 // (3,3) dry
      {"     100.0", "     400.0", "   2.5"},  // (4,4)
      {"     200.0", never, "   0.3"},          // (3,4)
      {never, never, "   0.0"},                 // (4,5)
      {never, never, "   0.0"},                 // (3,5) closed
      {never, never, "   0.0"},                 // (4,6) wall
      {"       0.0", "**********", "******"},   // (3,6)
  };
  std::string time = " x,y,t00,t01,t02,t03,t04,t05\n", dmax = " x,y,dmax\n";
  for (int n = 0; n < 8; ++n) {
    time += std::string(kTimeXY[n]) + "," + cells[n][0] + "," + cells[n][1];
    for (int q = 2; q < 6; ++q) time += std::string(",") + never;
    time += "\n";
    dmax += std::string(kDmaxXY[n]) + "," + cells[n][2] + "\n";
  }
  d.write("output/time.csv", time);
  d.write("output/dmax.csv", dmax);
  d.write("output/out001.dat", "      1.10      1.00      5.00      2.00\n      0.60      0.50      0.50    700.00\n"
                               "     -0.50      0.20      1.10      3.50\n");
  record_run(d);
}

// Where the cells are in a map the tool drew: the top-left corner of cell
// (3, 3), which the fixture makes dry land, and the cell's size in pixels.
struct CellGrid {
  double x0 = -1, y0 = -1, w = 0, h = 0;
  int px(int j) const { return static_cast<int>(x0 + (j - 2.5) * w); }
  int py(int i) const { return static_cast<int>(y0 + (i - 2.5) * h); }
};
CellGrid find_cells(const Png& png, map::Rgb first) {
  CellGrid g;
  for (int y = 0; y < png.h && g.x0 < 0; ++y)
    for (int x = 0; x < png.w; ++x)
      if (png.at(x, y) == first) {
        g.x0 = x;
        g.y0 = y;
        break;
      }
  if (g.x0 < 0) return g;
  const int x0 = static_cast<int>(g.x0), y0 = static_cast<int>(g.y0);
  int w = 0, h = 0;
  while (x0 + w < png.w && png.at(x0 + w, y0 + 2) == first) ++w;
  while (y0 + h < png.h && png.at(x0 + 2, y0 + h) == first) ++h;
  g.w = w;
  g.h = h;
  return g;
}

const map::Rgb kLandColour{240, 228, 204}, kSeaColour{200, 204, 208}, kClosedColour{99, 99, 99},
    kWallColour{120, 84, 60}, kInkColour{30, 30, 30};

TEST(Map, DepthClassesOfEachCell) {
  ScratchDir d;
  write_fixture(d);
  RunResult r = run_map(d.path(), {"depth", ".", "-o", "depth.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  Png png = read_png(d.path() / "depth.png");
  const CellGrid g = find_cells(png, kLandColour);
  ASSERT_GE(g.x0, 0);
  ASSERT_GT(g.w, 10);
  auto cell = [&](int i, int j) { return png.at(g.px(j), g.py(i)); };
  const map::Rgb c05_1{127, 205, 187}, c2_3{29, 145, 192}, c02_05{199, 233, 180}, top{12, 44, 132};
  EXPECT_EQ(cell(3, 3), kLandColour);  // never deeper than 0.2 m
  EXPECT_EQ(cell(4, 3), c05_1);     // 0.7 m
  EXPECT_EQ(cell(4, 4), c2_3);      // 2.5 m
  EXPECT_EQ(cell(3, 4), c02_05);    // 0.3 m
  EXPECT_EQ(cell(3, 5), kClosedColour);
  EXPECT_EQ(cell(4, 6), kWallColour);
  EXPECT_EQ(cell(3, 6), top);       // asterisks: beyond the field, top class
  EXPECT_EQ(cell(5, 3), kSeaColour);
  EXPECT_EQ(cell(5, 6), kSeaColour);
}

// Cells of 250 m along i (north-south) and 500 m along j (west-east) are
// drawn twice as wide as tall; the map of 3 x 4 such cells is 2000 m wide and
// 750 m tall, in the default box of 700 x 800: 0.35 pixels per metre.
TEST(Map, CellsKeepTheirAspectRatio) {
  ScratchDir d;
  write_fixture(d);
  d.write("card.dat", card_text(10, 250, 500, 0, 3, 4));
  ASSERT_EQ(run_map(d.path(), {"depth", ".", "-o", "depth.png"}).status, 0);
  Png png = read_png(d.path() / "depth.png");
  const CellGrid g = find_cells(png, kLandColour);
  // 500 m x 0.35 = 175 pixels wide, 250 m x 0.35 = 87.5 tall.
  EXPECT_NEAR(g.w, 175, 1);
  EXPECT_NEAR(g.h, 87.5, 1);
}

// The longest run of ink pixels in a row: the scale bar's top edge.
int longest_ink_run(const Png& png) {
  int best = 0;
  for (int y = 0; y < png.h; ++y)
    for (int x = 0, run = 0; x < png.w; ++x) {
      run = png.at(x, y) == kInkColour ? run + 1 : 0;
      best = std::max(best, run);
    }
  return best;
}

TEST(Map, ScaleBarLengthForAKnownExtent) {
  struct Case {
    int width;
    const char* dy;
    int bar;  // pixels
  };
  // The picture's width less 364 pixels of margins, frame labels and legend
  // is the map's: 4 columns of DY metres. The bar is 1, 2 or 5 times a power
  // of ten near a quarter of the extent.
  const Case cases[] = {
      // 800: 436 px for 1000 m, 0.436 px/m; a quarter 250 m -> 200 m -> 87.2 px.
      {800, "250", 87},
      // 1364: 1000 px for 1000 m, 1 px/m; 200 m -> 200 px.
      {1364, "250", 200},
      // 800: 436 px for 40 km, 0.0109 px/m; a quarter 10 km -> 10 km -> 109 px.
      {800, "10000", 109},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    write_fixture(d);
    d.write("card.dat", "DT DX DY\n10 250 " + std::string(c.dy) + "\nIREG\n1\nH T TIDE\n0 0 0\nKMAX IM JM\n0 3 4\n"
            "KDEF\n0 -1\nKOUT\n100\nlast\n0\n");
    RunResult r = run_map(d.path(), {"depth", ".", "--width=" + std::to_string(c.width), "-o", "depth.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    Png png = read_png(d.path() / "depth.png");
    EXPECT_EQ(png.w, c.width);
    EXPECT_EQ(longest_ink_run(png), c.bar) << c.width << " " << c.dy;
  }
}

// A track due south along the centres of column 2 (j = 4): the forcing frame
// puts cell (i, j) at ((i - 3) DX, (j - 3) DY), so the track's j is 250 m:
// longitude 139.7347 + 250 x 0.16500854 / (4 x 250) = 139.7759521. It runs
// from 750 m north of the grid (latitude 35.7656 + 750 x 0.26989746 / 750 =
// 36.0354975) to 1500 m south of the first row (35.2258051).
TEST(Map, TrackDrawnThroughTheRightCells) {
  ScratchDir d;
  write_fixture(d);
  d.write("TyphoonTrack.dat", "interval\n60\nt lat lon p x\n0 36.0354975 139.7759521 950 0\n"
                              "60 35.2258051 139.7759521 950 0\n");
  RunResult r = run_map(d.path(), {"depth", ".", "-o", "depth.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  Png png = read_png(d.path() / "depth.png");
  const CellGrid g = find_cells(png, kLandColour);
  ASSERT_GT(g.w, 10);
  auto trackish = [](map::Rgb c) { return c.r > 150 && c.g < 90 && c.b > 80 && c.b < 170; };
  for (int i = 3; i <= 5; ++i) {
    EXPECT_TRUE(trackish(png.at(g.px(4), g.py(i)))) << "cell (" << i << ", 4)";
    for (int j : {3, 5, 6}) EXPECT_FALSE(trackish(png.at(g.px(j), g.py(i)))) << "cell (" << i << ", " << j << ")";
  }
}

TEST(Map, NothingFloodedIsSaidPlainly) {
  ScratchDir d;
  write_fixture(d);
  const char* never = "   99999.0";
  std::string time = " x,y,t00,t01,t02,t03,t04,t05\n", dmax = " x,y,dmax\n";
  for (int n = 0; n < 8; ++n) {
    time += kTimeXY[n];
    for (int q = 0; q < 6; ++q) time += std::string(",") + never;
    time += "\n";
    dmax += std::string(kDmaxXY[n]) + ",   0.0\n";
  }
  d.write("output/time.csv", time);
  d.write("output/dmax.csv", dmax);
  record_run(d);  // the record comes after the tables it lists
  RunResult sum = run_map(d.path(), {"summary"});
  EXPECT_EQ(sum.out, "flooded land cells (deeper than 0.2 m): 0 of 8\nnothing flooded: no land cell was deeper than 0.2 m\n");
  EXPECT_EQ(run_map(d.path(), {"depth"}).status, 0);
}

TEST(Map, OutputFormatsAndDefaultNames) {
  ScratchDir d;
  write_fixture(d);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* file;
    const char* starts;
  };
  const Case cases[] = {
      {{"arrival"}, 0, "output/map-arrival-0.5m.png", "\x89PNG"},
      {{"arrival", "--depth=0.7"}, 0, "output/map-arrival-0.7m.png", "\x89PNG"},
      {{"arrival", "--depth", "2"}, 0, "output/map-arrival-2m.png", "\x89PNG"},
      {{"depth"}, 0, "output/map-depth.png", "\x89PNG"},
      {{"level"}, 0, "output/map-level-out001.png", "\x89PNG"},
      {{"depth", "-o", "report.pdf"}, 0, "report.pdf", "%PDF"},
      {{"depth", "--output=report.SVG"}, 0, "report.SVG", "<?xml"},
      {{"depth", "-o", "report.jpg"}, 2, nullptr, nullptr},
      {{"depth", "-o", "report"}, 2, nullptr, nullptr},
      {{"depth", "--width=abc"}, 2, nullptr, nullptr},
      {{"arrival", "--depth", "1junk"}, 2, nullptr, nullptr},
      {{"arrival", "--depth=0.5m"}, 2, nullptr, nullptr},
      {{"depth", "--width", "100"}, 1, nullptr, nullptr},  // no room for the map
  };
  for (const Case& c : cases) {
    RunResult r = run_map(d.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    if (!c.file) continue;
    const std::string file = c.file;
    EXPECT_EQ(r.out, (file.rfind("output/", 0) == 0 ? "./" : "") + file + "\n");
    const std::string text = d.read(c.file);
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << c.file;
  }
  EXPECT_NE(run_map(d.path(), {"depth", "-o", "x.jpg"}).err.find("the extension must be .png, .pdf or .svg"),
            std::string::npos);
}

// A map is put in place whole, as every output is: a symlink at its name is
// replaced by the map, and what it pointed to is left alone, in each format.
TEST(Map, AMapReplacesASymlinkNeverWritesThroughIt) {
  ScratchDir d;
  write_fixture(d);
  struct Case {
    const char* file;
    std::vector<std::string> args;
    const char* starts;
  };
  const Case cases[] = {
      {"output/map-depth.png", {"depth"}, "\x89PNG"},
      {"report.pdf", {"arrival", "-o", "report.pdf"}, "%PDF"},
      {"report.svg", {"depth", "-o", "report.svg"}, "<?xml"},
  };
  for (const Case& c : cases) {
    const fs::path victim = d.path() / "victim.txt";
    d.write("victim.txt", "not a map\n");
    fs::create_symlink(victim, d.path() / c.file);
    RunResult r = run_map(d.path(), c.args);
    EXPECT_EQ(r.status, 0) << c.file << ": " << r.err;
    EXPECT_TRUE(d.read("victim.txt") == "not a map\n") << c.file << ": written through the link";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d.path() / c.file))) << c.file;
    EXPECT_EQ(d.read(c.file).rfind(c.starts, 0), 0u) << c.file;
  }
  // Nothing but the maps is left beside them (no temporary).
  for (const auto& e : fs::directory_iterator(d.path() / "output"))
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  // A map that cannot be put in place is one line naming it.
  RunResult nowhere = run_map(d.path(), {"depth", "-o", "/nonexistent/map.png"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(lines_of(nowhere.err).size(), 1u) << nowhere.err;
  EXPECT_EQ(nowhere.err.rfind("surgecast-map: /nonexistent/map.png: ", 0), 0u) << nowhere.err;
}

TEST(Map, CommandHelpSnapshotsAndDirectories) {
  ScratchDir d;
  write_fixture(d);
  RunResult help = run_map(d.path(), {"depth", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: surgecast-map depth [CASE_DIR]", 0), 0u) << help.out;
  EXPECT_EQ(help.out.find("envelope ENSEMBLE_DIR"), std::string::npos);  // only that command
  EXPECT_NE(run_map(d.path(), {"arrival", "-h"}).out.find("--depth D"), std::string::npos);
  // --snapshot in the case directory's output, from elsewhere.
  RunResult level = run_map(fs::temp_directory_path(), {"level", d.path().string(), "--snapshot=out001.dat", "-o",
                                                         (d.path() / "l.png").string()});
  EXPECT_EQ(level.status, 0) << level.err;
  // The largest snapshot of the fixture's 3 x 4 cells is 3 lines of four
  // fields of 10 and a line end of two bytes: 3 * (4 * 10 + 2) = 126 bytes.
  // Saved with CR LF line ends it is exactly that, and drawn; a blank line
  // more is past it.
  std::string crlf = d.read("output/out001.dat");
  for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  ASSERT_EQ(crlf.size(), 126u);
  d.write("out002.dat", crlf);
  EXPECT_EQ(run_map(d.path(), {"level", ".", "--snapshot", "out002.dat"}).status, 0);
  d.write("out003.dat", crlf + "\r\n");
  EXPECT_EQ(run_map(d.path(), {"level", ".", "--snapshot", "out003.dat"}).err,
            "surgecast-map: out003.dat: is too large: 128 bytes, at most 126 are valid here\n");
  RunResult missing_snapshot = run_map(d.path(), {"level", ".", "--snapshot", "out009.dat"});
  EXPECT_EQ(missing_snapshot.err,
            "surgecast-map: out009.dat: snapshot not found (looked in . and ./output)\n");
  RunResult nowhere = run_map(d.path(), {"depth", "/nonexistent/case"});
  EXPECT_EQ(nowhere.err, "surgecast-map: card.dat: file not found (expected in /nonexistent/case)\n");
  RunResult sum = run_map(d.path(), {"summary"});
  // The deepest flood: the asterisks of cell (3, 6), map line 1, column 4;
  // the earliest 0.5 m: 30 min at (4, 3), map line 2, column 1.
  EXPECT_NE(sum.out.find("deepest flood: above 9999.9 m at map line 1, column 4"), std::string::npos) << sum.out;
  EXPECT_NE(sum.out.find("earliest arrival of 0.5 m: 30.0 min (0.5 h) at map line 2, column 1"), std::string::npos)
      << sum.out;
}

TEST(Map, NiceLengthsAndFormats) {
  const std::pair<double, double> lengths[] = {{250, 200}, {3750, 5000}, {1.4, 1}, {7.6, 10}, {0.03, 0.02}};
  for (auto [target, nice] : lengths) EXPECT_DOUBLE_EQ(map::nice_length(target), nice) << target;
  EXPECT_EQ(map::format_of("a/b.png"), map::Format::kPng);
  EXPECT_EQ(map::format_of("B.PDF"), map::Format::kPdf);
  EXPECT_EQ(map::format_of("c.svg"), map::Format::kSvg);
  EXPECT_FALSE(map::format_of("d.jpeg"));
  EXPECT_FALSE(map::format_of("dir.png/file"));
}

TEST(Map, ArrivalLevelAndSummary) {
  ScratchDir d;
  write_fixture(d);
  ASSERT_EQ(run_map(d.path(), {"arrival", ".", "--depth", "0.5"}).status, 0);
  EXPECT_TRUE(fs::exists(d.path() / "output" / "map-arrival-0.5m.png"));
  // Arrivals of 0.5 m: 30 min at (4, 3), 400 min at (4, 4): a scale over the
  // whole hours 0 to 7, on which they are far apart.
  // The fixture's 1000 x 750 m in the default box of 700 x 800 pixels:
  // 0.7 pixels per metre, cells of 175 x 175 (the run of land from (3, 3)
  // spans more than one cell on these maps).
  auto fixture_cells = [](const Png& png) {
    CellGrid g = find_cells(png, kLandColour);
    g.w = g.h = 175;
    return g;
  };
  {
    Png arrival = read_png(d.path() / "output" / "map-arrival-0.5m.png");
    const CellGrid g = fixture_cells(arrival);
    ASSERT_GE(g.x0, 0);
    const map::Rgb early = arrival.at(g.px(3), g.py(4)), late = arrival.at(g.px(4), g.py(4));
    EXPECT_NE(early, kLandColour);
    EXPECT_NE(late, kLandColour);
    EXPECT_GT(std::abs(early.r - late.r) + std::abs(early.g - late.g) + std::abs(early.b - late.b), 150);
  }
  RunResult level = run_map(d.path(), {"level", d.path().string()});
  ASSERT_EQ(level.status, 0) << level.err;
  Png png = read_png(d.path() / "output" / "map-level-out001.png");
  const CellGrid g = fixture_cells(png);
  ASSERT_GE(g.x0, 0);
  // Land: level 2.0 on ground of 1 m at (3, 6) is 1 m of water, class 1-2;
  // 1.1 on 1 m at (3, 3) is 0.1 m, below the wet threshold: dry. Sea:
  // levels -0.5 to 3.5 span the purple bar, its ends at (5, 3) and (5, 6).
  EXPECT_EQ(png.at(g.px(6), g.py(3)), (map::Rgb{65, 182, 196}));
  EXPECT_EQ(png.at(g.px(3), g.py(3)), kLandColour);
  EXPECT_EQ(png.at(g.px(3), g.py(5)), (map::Rgb{239, 237, 245}));
  EXPECT_EQ(png.at(g.px(6), g.py(5)), (map::Rgb{63, 0, 125}));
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
  d.write("output/dmax.csv", " x,y,dmax\n-40974.1, -8932.9,   0.7\n-25999.1, -8932.9\n");
  record_run(d);
  RunResult bad = run_map(d.path(), {"depth"});
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.err, "surgecast-map: output/dmax.csv:3: expected 3 comma-separated fields (x,y,dmax), found 2\n");
  d.write("output/dmax.csv", " x,y,dmax\n-40974.1, -8932.9,   0.x\n");
  record_run(d);
  EXPECT_NE(run_map(d.path(), {"depth"})
                .err.find("output/dmax.csv:2: field 3 (dmax): expected a number with 1 decimal right-aligned in 6 "
                          "characters, found \"   0.x\""),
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
      // Times decide nothing: a table newer than the record, with the bytes
      // the run wrote (as cp -r leaves a copied case), is still the run's.
      {"a table newer than the record", {"summary"},
       [](const ScratchDir& d) {
         fs::last_write_time(d.path() / "output" / "dmax.csv",
                             fs::last_write_time(d.path() / "output" / "run.json") + std::chrono::seconds(2));
       },
       ""},
      // The record's inputs are compared by content: an edit given back its
      // old time (touch -r) is caught.
      {"an input edited after the run, its time set back", {"depth"},
       [](const ScratchDir& d) {
         record_run(d, {"output/out001.dat", "output/time.csv", "output/dmax.csv", "output/Xmax.csv"},
                    io::kRunCompleted, false, {"card.dat", "map.dat"});
         const fs::path map = d.path() / "map.dat";
         const auto t = fs::last_write_time(map);
         d.write("map.dat", "1111\n1111\n0000\n");
         fs::last_write_time(map, t);
       },
       "surgecast-map: map.dat: changed since the run on record in output/run.json read it"},
      {"the record's inputs as they were", {"depth"},
       [](const ScratchDir& d) {
         record_run(d, {"output/out001.dat", "output/time.csv", "output/dmax.csv", "output/Xmax.csv"},
                    io::kRunCompleted, false, {"card.dat", "map.dat"});
       },
       ""},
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
       "surgecast-map: output/dmax.csv: is not a regular file (a FIFO)"},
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
    const RunResult r = run_program(SURGECAST_MAP_EXE, d.path(), args, "timeout 60 ");
    const std::string& text = r.err;
    if (*c.error == 0) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << text;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.what << ": " << text;
    EXPECT_EQ(text.rfind(c.error, 0), 0u) << c.what << ": " << text;
    EXPECT_EQ(lines_of(text).size(), 1u) << c.what << ": " << text;
  }
}

// Tables of another map with as many land cells are refused, naming the
// line: in the fixed frame every cell's x and y are known; a run placed
// elsewhere must still give each map line one x (decreasing southward) and
// each column one y (increasing eastward).
TEST(Map, RefusesTheTablesOfAnotherMap) {
  const struct {
    const char* what;
    const char* map;  // map.dat drawn (the tables are the fixture's)
    bool placed;
    const char* error;
  } cases[] = {
      // The same eight land cells one row further south: x of line 2 is that of line 1.
      {"land moved south", "0000\n1121\n1111\n", false,
       "output/time.csv:2: x of the cell at map.dat line 3, column 1 is -55949.1 in this map, found -40974.1"},
      // Land in two columns, not two rows: the table's first line is now cell (3, 1).
      {"land turned", "1100\n1100\n1200\n", false,
       "output/time.csv:2: x of the cell at map.dat line 3, column 1 is -55949.1 in this map, found -40974.1"},
      // Placed elsewhere: x and y need not be the fixed frame's, but a column
      // has one y: the table's third line is the fixture's next column.
      {"placed, land turned", "1100\n1100\n1200\n", true,
       "output/time.csv:4: y = -3949.6 for a cell of column 1 of map.dat, where line 2 gave -8932.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    write_fixture(d);
    d.write("map.dat", c.map);
    record_run(d, {"output/out001.dat", "output/time.csv", "output/dmax.csv", "output/Xmax.csv"}, io::kRunCompleted,
               c.placed);
    const RunResult r = run_map(d.path(), {"depth"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the table is not of this map"), std::string::npos) << r.err;
  }
  // The fixture's own map, placed elsewhere or not, is drawn.
  for (bool placed : {false, true}) {
    ScratchDir d;
    write_fixture(d);
    record_run(d, {"output/out001.dat", "output/time.csv", "output/dmax.csv", "output/Xmax.csv"}, io::kRunCompleted,
               placed);
    EXPECT_EQ(run_map(d.path(), {"depth"}).status, 0) << placed;
  }
}

// A table of a real run edited by hand, its size and time kept (touch -r), is
// refused naming it; a copy of the whole case (cp -r: new times, the same
// bytes) is still its run's.
TEST(Map, AHandEditedTableIsRefusedACopiedCaseIsNot) {
  ScratchDir d;
  small_bay(12, 8, 0.8f, 1.0f, 400).write_to(d);
  ASSERT_EQ(run_surgecast(d.path()).status, 0);
  ASSERT_EQ(system(("cp -r '" + d.path().string() + "' '" + d.path().string() + "-copy'").c_str()), 0);
  const fs::path copy = d.path().string() + "-copy";
  RunResult ok = run_map(copy, {"summary", "."});
  EXPECT_EQ(ok.status, 0) << ok.err;
  const fs::path dmax = d.path() / "output" / "dmax.csv";
  const auto t = fs::last_write_time(dmax);
  std::string text = d.read("output/dmax.csv");
  const size_t at = text.rfind("0.0\n");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 3, "9.9");
  d.write("output/dmax.csv", text);
  fs::last_write_time(dmax, t);
  const RunResult r = run_map(d.path(), {"depth", "."});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "surgecast-map: output/dmax.csv: changed since the run on record in output/run.json wrote it "
                   "(its content differs); it is not that run's result\n");
  fs::remove_all(copy);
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


// A placed run's map is drawn in the run's frame: its track where the run put
// it, the CRS on the axes. 12 x 8 cells of 100 x 80 m placed with the centre
// of cell (3, 3) at northing 1615000, easting 280000 of UTM zone 51 N
// (EPSG:32651, near Manila). The track's two points are the latitudes and
// longitudes of the plane points 300 m north of that centre and 1400 m south
// of it, both 2 x 80 = 160 m east: due grid-south along the centres of map
// column 3 (j = 5), from above the first row to beyond the last (row 12 lies
// at 1100 m). The fixed scaling would put 14.6 N some 2300 km off this grid.
TEST(Map, APlacedRunsTrackAndAxesAreInItsFrame) {
  ScratchDir d;
  CaseFiles c = small_bay(12, 8, 0.1f, 1.0f, 100000);
  c.card = card_text(2, 100, 80, 0, 12, 8, 0, -1, 100000);
  const results::Projection utm("EPSG:32651");
  double lat0, lon0, lat1, lon1;
  utm.to_geographic(1615000.0 + 300.0, 280000.0 + 160.0, lat0, lon0);
  utm.to_geographic(1615000.0 - 1400.0, 280000.0 + 160.0, lat1, lon1);
  char track[256];
  std::snprintf(track, sizeof track, "interval\n60\nt lat lon p x\n0 %.7f %.7f 950 0\n60 %.7f %.7f 950 0\n", lat0, lon0,
                lat1, lon1);
  c.track = track;
  c.write_to(d);
  d.write("place.txt", "crs = EPSG:32651\nnorthing = 1615000\neasting = 280000\n");
  const RunResult run = run_surgecast(d.path(), {"--place", "place.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The run's echo: time, east (j), south (i), pressure, radius; within a
  // metre, as the track reader reads latitude and longitude as floats (steps
  // of 1e-6 and 8e-6 degrees at 14.6 N, 121 E: 0.1 and 0.8 m).
  std::vector<std::vector<double>> echo;
  for (const std::string& l : lines_of(run.out)) {
    std::istringstream in(l);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    if (v.size() == 5 && v[3] == 950.0) echo.push_back(v);
  }
  ASSERT_EQ(echo.size(), 2u) << run.out;
  EXPECT_NEAR(echo[0][1], 160.0, 1.0);
  EXPECT_NEAR(echo[0][2], -300.0, 1.0);
  EXPECT_NEAR(echo[1][1], 160.0, 1.0);
  EXPECT_NEAR(echo[1][2], 1400.0, 1.0);

  RunResult r = run_map(d.path(), {"depth", ".", "-o", "depth.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  Png png = read_png(d.path() / "depth.png");
  // The dry land is one colour: its top-left corner is that of cell (3, 3),
  // its height that of the 4 land rows; cells keep their shape, 80 wide for
  // 100 tall.
  CellGrid g = find_cells(png, kLandColour);
  g.h /= 4;
  g.w = g.h * 80 / 100;
  ASSERT_GT(g.w, 10);
  auto trackish = [](map::Rgb c) { return c.r > 150 && c.g < 90 && c.b > 80 && c.b < 170; };
  // (The centre of a column in pixels, from the measured whole-pixel cell
  // width, is within a pixel or two of the drawn line.)
  auto near_track = [&](int i) {
    for (int dx = -2; dx <= 2; ++dx)
      if (trackish(png.at(g.px(5) + dx, g.py(i)))) return true;
    return false;
  };
  for (int i = 3; i <= 14; ++i) {
    EXPECT_TRUE(near_track(i)) << "cell (" << i << ", 5)";
    for (int j : {3, 4, 6, 7, 10}) EXPECT_FALSE(trackish(png.at(g.px(j), g.py(i)))) << "cell (" << i << ", " << j << ")";
  }
  // The axes name the frame the run recorded.
  const map::Case mc = map::read_case(d.path(), false);
  const std::optional<Frame> f = map::case_frame(mc);
  ASSERT_TRUE(f && f->placed);
  EXPECT_EQ(f->crs, "EPSG:32651");
  EXPECT_EQ(f->centre(3, 3).north, 1615000.0);
  EXPECT_EQ(f->centre(3, 10).east, 280000.0 + 7 * 80.0);
  EXPECT_EQ(map::axis_label(*f, true), "northing (km, EPSG:32651)");
  EXPECT_EQ(map::axis_label(*f, false), "easting (km, EPSG:32651)");
  EXPECT_EQ(map::axis_label(fixed_frame(mc.model.p), true), "x = northing (km, EPSG:6677)");
}


// --snapshot most-flooded: the snapshot with the most land under water
// deeper than 0.2 m. Land beds (the closed cell and the wall aside): line 1
// 1, 1, -, 1 m; line 2 0.5, 0.5, 0.5, - m. out001 (the fixture's) has 1 such
// cell (line 1, column 4: 2.00 - 1 = 1.0 m); out002 has 4 (1.5, 1.3 and 2.0
// on line 1, 0.9 on line 2: 0.5, 0.3, 1.0, 0.4 m); out003 has 1 (0.8 - 0.5 on
// line 2).
TEST(Map, MostFloodedSnapshotIsTheFloodAtItsHeight) {
  ScratchDir d;
  write_fixture(d);
  d.write("output/out002.dat", "      1.50      1.30      5.00      2.00\n      0.90      0.60      0.50    700.00\n"
                               "     -0.50      0.20      1.10      3.50\n");
  d.write("output/out003.dat", "      1.00      1.00      5.00      1.10\n      0.80      0.50      0.50    700.00\n"
                               "     -0.50      0.20      1.10      3.50\n");
  record_run(d, {"output/out001.dat", "output/out002.dat", "output/out003.dat", "output/time.csv", "output/dmax.csv"});
  const RunResult r = run_map(d.path(), {"level", ".", "--snapshot", "most-flooded"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "./output/map-level-out002.png\n");
}

}  // namespace
}  // namespace surgecast
