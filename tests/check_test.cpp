// surgecast check through the executable: one careless edit at a time to a
// working case, each shown as the error or warning it should give. The run
// itself shows the same warnings on stderr and is otherwise unchanged.
#include <gtest/gtest.h>

#include <functional>

#include "driver/check.h"
#include "frame/frame.h"
#include "input/readers.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

// Text helpers for the edits: line n (1-based) replaced, inserted or appended to.
std::string edit_line(const std::string& text, int n, const std::function<std::string(const std::string&)>& f) {
  std::vector<std::string> lines = lines_of(text);
  lines[static_cast<size_t>(n - 1)] = f(lines[static_cast<size_t>(n - 1)]);
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}
std::string insert_line(const std::string& text, int n, const std::string& line) {
  std::vector<std::string> lines = lines_of(text);
  lines.insert(lines.begin() + (n - 1), line);
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// The fixture: small_bay(12, 8), 3 hours. 12 rows x 8 columns of 100 m cells,
// land on rows 1-4 (a closed cell at row 1, column 8, ground 1.6 m), sea from
// -1.0 m on row 5 to -10 m on row 12; DT 2 s; the edge series rises to 0.8 m;
// track points hourly from 35.80 N 139.60 E to 35.64 N 140.08 E (the third,
// 35.72 N 139.84 E, lies at i = 0.0456 * 1200 / 0.2699 = 203 m,
// j = 0.1053 * 800 / 0.1650 = 511 m: over the grid).
CaseFiles fixture(float surge = 0.8f) { return small_bay(12, 8, surge, 3.0f, 100000); }

struct CheckCase {
  const char* name;
  std::function<void(CaseFiles&)> spoil;
  int status;
  std::vector<std::string> expect;  // substrings of stdout
};

// The table runs as four ctest entries.
constexpr int kEditParts = 4;
class CarelessEdits : public testing::TestWithParam<int> {};

TEST_P(CarelessEdits, EachIsNamed) {
  const std::vector<CheckCase> cases = {
      {"the case as it is", [](CaseFiles&) {}, 0,
       {"grid: 12 x 8 cells of 100.0 x 100.0 m", "1 over the grid; it crosses the grid", "5401 steps",
        "warning: card.dat: the grid spans 1.20 x 0.80 km (IM * DX by JM * DY) but, without a placement, lies in the "
        "fixed frame of 29.95 x 14.95 km", "0 errors, 1 warning\n"}},
      // 12 x 6 read as 6 x 12: map lines of 6 codes padded to 12 with sea;
      // depth rows of 13 values taken from two lines of 7 each.
      {"IM and JM swapped", [](CaseFiles& c) { c = small_bay(12, 6, 0.8f, 3.0f, 100000);
         c.card = card_text(2, 100, 100, 0, 6, 12, 0, -1, 100000); }, 0,
       {"warning: map.dat:1: map.dat holds 12 rows of 6 codes, card.dat gives IM = 6, JM = 12: IM and JM seem swapped",
        "warning: depth.txt:2: depth.txt holds 12 rows of 7 values, card.dat gives IM = 6, JM = 12: IM and JM seem "
        "swapped",
        "warning: map.dat:1: 6 lines hold fewer than JM = 12 codes"}},
      {"IM one too small", [](CaseFiles& c) { c.card = card_text(2, 100, 100, 0, 11, 8, 0, -1, 100000); }, 0,
       {"warning: map.dat:1: map.dat holds 12 rows of 8 codes, card.dat gives IM = 11, JM = 8: IM seems to be 12",
        "warning: map.dat:12: 1 line after the 11 rows of IM = 11 (from line 12) are never read",
        "warning: depth.txt:13: 1 line with values after the 11 rows"}},
      // Row 13 is missing from both files: the readers stop.
      {"IM one too large", [](CaseFiles& c) { c.card = card_text(2, 100, 100, 0, 13, 8, 0, -1, 100000); }, 1,
       {"error: map.dat:13: expected the codes of row 13 of 13, found end of file",
        "warning: map.dat:1: map.dat holds 12 rows of 8 codes, card.dat gives IM = 13, JM = 8: IM seems to be 12",
        "warning: depth.txt:2: depth.txt holds 12 rows of 9 values, card.dat gives IM = 13, JM = 8: IM seems to be 12"}},
      {"JM one too small", [](CaseFiles& c) { c.card = card_text(2, 100, 100, 0, 12, 7, 0, -1, 100000); }, 0,
       {"card.dat gives IM = 12, JM = 7: JM seems to be 8",
        "warning: map.dat:1: 12 lines hold more than JM = 7 codes (line 1 holds 8): the codes past column 7",
        "warning: depth.txt:2: 12 rows hold more than JM + 1 = 8 values (line 2 holds 9)"}},
      {"a map row too long", [](CaseFiles& c) { c.map = edit_line(c.map, 3, [](auto l) { return l + "1"; }); }, 0,
       {"warning: map.dat:3: 1 line holds more than JM = 8 codes (line 3 holds 9)"}},
      {"a map row too short",
       [](CaseFiles& c) { c.map = edit_line(c.map, 6, [](auto l) { return l.substr(0, 5); }); }, 0,
       {"warning: map.dat:6: 1 line holds fewer than JM = 8 codes (line 6 holds 5): the missing cells at the east end "
        "read as sea"}},
      {"an extra map row", [](CaseFiles& c) { c.map += "00000000\n"; }, 0,
       {"warning: map.dat:13: 1 line after the 12 rows of IM = 12 (from line 13) are never read"}},
      // The blank row reads as sea, the last row falls off the end.
      {"a blank map row", [](CaseFiles& c) { c.map = insert_line(c.map, 3, ""); }, 0,
       {"warning: map.dat:3: 1 blank line among the rows", "warning: map.dat:13: 1 line after the 12 rows"}},
      {"a depth row too long", [](CaseFiles& c) { c.depth = edit_line(c.depth, 4, [](auto l) { return l + " 7"; }); },
       0, {"warning: depth.txt:4: 1 row holds more than JM + 1 = 9 values (line 4 holds 10)"}},
      // Row 3 takes a value of line 5, every later row one line late: the
      // reader runs out of lines.
      {"a depth row too short",
       [](CaseFiles& c) { c.depth = edit_line(c.depth, 4, [](auto l) { return l.substr(0, l.rfind(' ')); }); }, 1,
       {"warning: depth.txt:4: 1 row holds fewer than JM + 1 = 9 values on a line (line 4 holds 8)",
        "error: depth.txt:14: expected a real number (elevation), found end of file"}},
      {"an extra depth row", [](CaseFiles& c) { c.depth += "0 -9 -9 -9 -9 -9 -9 -9 -9\n"; }, 0,
       {"warning: depth.txt:14: 1 line with values after the 12 rows of IM = 12 (from line 14) are never read"}},
      {"a blank depth row", [](CaseFiles& c) { c.depth = insert_line(c.depth, 5, ""); }, 0,
       {"warning: depth.txt:5: 1 row starts with a blank line"}},
      // The 64 sea cells (rows 5-12) written as positive depths; row 5 was
      // -1 - 9 * 1 / 8 = -2.125 m.
      {"sea depths as positive numbers",
       [](CaseFiles& c) {
         std::string d;
         for (char ch : c.depth) if (ch != '-') d += ch;
         c.depth = d;
       },
       0,
       {"warning: depth.txt:6: 64 sea cells (code 0) have a bed above the still water",
        "map line 5, column 1 (2.12 m)", "sea depths written as positive numbers?"}},
      {"land below the still water",
       [](CaseFiles& c) { c.depth = edit_line(c.depth, 3, [](auto) { return "0 1.15 -0.5 1.1 1.15 1.2 1.1 1.15 1.2"; }); },
       0, {"warning: depth.txt:3: 1 land cell (code 1, 3 to 9) lies below the still water", "map line 2, column 2 (-0.50 m)"}},
      // sqrt(9.8 * 10) = 9.90 m/s at the deepest sea; 9.90 * 20 / 100 = 1.98;
      // the largest stable DT 100 / 9.90 = 10.10 s.
      {"a time step past the limit", [](CaseFiles& c) { c.card = card_text(20, 100, 100, 0, 12, 8, 0, -1, 100000); }, 1,
       {"error: card.dat:2: Courant number 1.98", "the largest stable DT is 10.10 s: the run will blow up"}},
      // 9.90 * 9.5 / 100 = 0.94.
      {"a time step near the limit",
       [](CaseFiles& c) { c.card = card_text(9.5f, 100, 100, 0, 12, 8, 0, -1, 100000); }, 0,
       {"warning: card.dat:2: Courant number 0.94", "close to the limit"}},
      // On this grid 0.2699 degrees of latitude span 1200 m: 50 S is
      // 85.7656 * 1200 / 0.26990 = 381.3 km south of the north edge, 380.1 km
      // from the south edge: beyond 300 km.
      {"a storm far away",
       [](CaseFiles& c) { c.track = "interval\n60\nheader\n0 -50.0 139.8 950 0\n60 -50.0 139.8 950 0\n"
                                    "120 -50.0 139.8 950 0\n180 -50.0 139.8 950 0\n"; }, 0,
       {"0 over the grid; closest approach 380.1 km", "warning: TyphoonTrack.dat:4: the storm comes no closer than 380 km"}},
      {"latitude and longitude swapped",
       [](CaseFiles& c) { c.track = "interval\n60\nheader\n0 139.60 35.80 960 0\n60 139.72 35.76 955 0\n"
                                    "120 139.84 35.72 950 0\n180 139.96 35.68 955 0\n"; }, 1,
       {"error: TyphoonTrack.dat:4: record 1 has a latitude of 139.60 degrees, beyond the poles: latitude and "
        "longitude swapped?"}},
      // The run reads it as written; the check calls it no place on earth.
      {"a longitude beyond a second turn of the globe",
       [](CaseFiles& c) { c.track = "interval\n60\nheader\n0 35.80 139.60 960 0\n60 35.76 500.5 955 0\n"; }, 1,
       {"error: TyphoonTrack.dat:5: record 2 has a longitude of 500.50 degrees, beyond -360..360"}},
      // The formulas' range is the track reader's own: the run would stop.
      {"a pressure above the ambient",
       [](CaseFiles& c) { c.track = edit_line(c.track, 6, [](auto) { return "120 35.72 139.84 1020 0"; }); }, 1,
       {"error: TyphoonTrack.dat:6: track record 3: central pressure must lie above 845.9688 hPa"}},
      // 1000 max(0.769 * 840 - 650.55, 1.633 * 840 - 1471.35) = 1000 max(-4.59, -99.6) < 0.
      {"a pressure below the radius formula's range",
       [](CaseFiles& c) { c.track = edit_line(c.track, 5, [](auto) { return "60 35.76 139.72 840 0"; }); }, 1,
       {"error: TyphoonTrack.dat:5: track record 2: central pressure must lie above 845.9688 hPa", "found 840"}},
      {"record times off the interval",
       [](CaseFiles& c) { c.track = edit_line(c.track, 6, [](auto) { return "90 35.72 139.84 950 0"; }); }, 0,
       {"warning: TyphoonTrack.dat:6: 1 record's time differs from the interval on line 2 (record 3 says 90.0 min, the "
        "forcing places it at 120.0 min)"}},
      // Two points, 60 minutes of track, 180 minutes of run.
      {"a track shorter than the run",
       [](CaseFiles& c) { c.track = "interval\n60\nheader\n0 35.80 139.60 960 0\n60 35.76 139.72 955 0\n"; }, 0,
       {"warning: TyphoonTrack.dat: the run lasts 3.0 h but the track ends at 1.0 h"}},
      {"more than 800 series records",
       [](CaseFiles& c) {
         c.series = "";
         for (int n = 0; n < 850; ++n) c.series += std::to_string(n) + " 0.1\n";
       },
       0, {"warning: e_mon.out: 850 records, the first 800 read; the run ends at model time 799 min",
           "boundary: 800 records to 799.0 min"}},
      {"a first series record that is replaced",
       [](CaseFiles& c) { c.series = edit_line(c.series, 1, [](auto) { return "30 0.5"; }); }, 0,
       {"warning: e_mon.out:1: the first record (30.0 min, 0.50 m) is replaced by 0 min with the second record's level "
        "(0.00 m)"}},
      {"series levels in centimetres",
       [](CaseFiles& c) { c.series = "0 0\n36 0\n81 80\n108 80\n144 0\n180 0\n"; }, 0,
       {"levels 0.00 to 80.00 m above the datum", "warning: e_mon.out: the open edge will be held up to 160.00 m"}},
      // The edge held at 2 x 0.9 = 1.8 m, above the closed cell's 1.6 m.
      {"a closed cell below the open edge's highest level", [](CaseFiles& c) { c = fixture(0.9f); }, 0,
       {"warning: map.dat:1: 1 closed cell (code 2), the first at map.dat line 1, column 8 [cell (3, 10)], lies below the "
        "highest open-edge level of 1.800000 m"}},
      {"a value the reader rejects", [](CaseFiles& c) { c.card = card_text(2, 100, 100, 0, 12, 0, 0, -1, 100000); }, 1,
       {"error: card.dat:8: JM must lie in 1..896, found 0", "1 error, 0 warnings"}},
      {"a map with a letter", [](CaseFiles& c) { c.map = edit_line(c.map, 2, [](auto) { return "1111x111"; }); }, 1,
       {"error: map.dat:2:"}},
  };
  for (size_t n = static_cast<size_t>(GetParam()); n < cases.size(); n += kEditParts) {
    const CheckCase& c = cases[n];
    ScratchDir d;
    CaseFiles files = fixture();
    c.spoil(files);
    files.write_to(d);
    RunResult r = run_surgecast(d.path(), {"check"});
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    for (const std::string& e : c.expect) EXPECT_NE(r.out.find(e), std::string::npos) << c.name << ": " << e << "\n" << r.out;
    EXPECT_EQ(r.err, "") << c.name;
    // Nothing is written.
    EXPECT_TRUE(fs::is_empty(d.path() / "output")) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Check, CarelessEdits, testing::Range(0, kEditParts), part_name<kEditParts>);

TEST(Check, MissingOutputDirectoryAndUsage) {
  ScratchDir d;
  fixture().write_to(d, false);
  RunResult r = run_surgecast(d.path(), {"check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("error: output: directory not found"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(d.path() / "output"));
  // A directory given on the command line.
  fs::create_directories(d.path() / "output");
  RunResult there = run_program(SURGECAST_EXE, fs::temp_directory_path(), {"check", d.path().string()});
  EXPECT_EQ(there.status, 0) << there.out;
  EXPECT_NE(there.out.find("case: " + d.path().string()), std::string::npos);
  EXPECT_EQ(run_surgecast(d.path(), {"check", ".", "."}).status, 2);
  EXPECT_EQ(run_surgecast(d.path(), {"check", "--bogus"}).status, 2);
  RunResult help = run_surgecast(d.path(), {"check", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: surgecast check [--place FILE] [--large-grid] [DIR]"), std::string::npos);
}

// The run shows the check's warnings on stderr after KMAX and before the
// first progress line; its transcript and files are those of the same case
// without the warning's cause.
// The check takes the grid limit of the run: with --large-grid a card of 901 x
// 903 cells reads, and the check goes on to map.dat (missing here).
TEST(Check, LargeGridTakesTheRunsLimit) {
  ScratchDir d;
  d.write("card.dat", card_text(0.5f, 10, 12, 0, 901, 903));
  RunResult plain = run_surgecast(d.path(), {"check"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.out.find("error: card.dat:8: IM must lie in 1..896, found 901"), std::string::npos) << plain.out;
  RunResult large = run_surgecast(d.path(), {"check", "--large-grid"});
  EXPECT_EQ(large.status, 1);
  EXPECT_EQ(large.out.find("error: card.dat"), std::string::npos) << large.out;
  EXPECT_NE(large.out.find("grid: 901 x 903 cells"), std::string::npos) << large.out;
  EXPECT_NE(large.out.find("error: map.dat"), std::string::npos) << large.out;
}

TEST(Check, TheRunWarnsBeforeItsFirstStepAndRunsAsBefore) {
  ScratchDir plain, spoiled;
  CaseFiles files = fixture();
  files.write_to(plain);
  files.map += "00000000\n";  // never read: the same run
  files.write_to(spoiled);
  RunResult a = run_surgecast(plain.path());
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(without_frame_warning(a.err), "");
  const std::string cmd = "cd '" + spoiled.path().string() + "' && '" SURGECAST_EXE "' > both.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<std::string> both = lines_of(spoiled.read("both.txt"));
  fs::remove(spoiled.path() / "both.txt");
  std::string out;
  size_t warning_at = 0, kmax_at = 0, step_at = 0;
  for (size_t n = 0; n < both.size(); ++n) {
    if (both[n].rfind("surgecast: warning: ", 0) == 0) {
      if (both[n].rfind("surgecast: warning: map.dat:13: 1 line after the 12 rows", 0) == 0) warning_at = n;
      continue;
    }
    if (both[n].find("KMAX=") != std::string::npos) kmax_at = n;
    if (step_at == 0 && both[n].find("Step=") != std::string::npos) step_at = n;
    out += both[n] + "\n";
  }
  EXPECT_LT(kmax_at, warning_at);
  EXPECT_LT(warning_at, step_at);
  EXPECT_EQ(out, a.out);
  for (const char* f : {"output/time.csv", "output/dmax.csv", "output/Xmax.csv"})
    EXPECT_EQ(plain.read(f), spoiled.read(f)) << f;
}

// The run's checks look at the texts its readers read (each input is read
// once), not at the files: here there are none. Row 6 of the map cut to 5
// codes: the reader takes the missing 3 as sea, the check names the line.
TEST(Check, TheRunsChecksUseTheTextsTheReadersRead) {
  CaseFiles c = fixture();
  c.map = edit_line(c.map, 6, [](auto l) { return l.substr(0, 5); });
  CaseTexts texts;
  texts.card.emplace("card.dat", c.card);
  texts.map.emplace("map.dat", c.map);
  texts.depth.emplace("depth.txt", c.depth);
  texts.track.emplace("TyphoonTrack.dat", c.track);
  texts.series.emplace("e_mon.out", c.series);
  Model m;
  std::ostringstream sink;
  io::Transcript out(sink);
  CREAD(m, *texts.card, out);
  MPREAD(m, *texts.map);
  DPREAD(m, *texts.depth);
  TYREAD(m, *texts.track, out);
  EMREAD(m, *texts.series, out);
  std::string found;
  for (const CaseProblem& p : check_read_case(m, texts, false)) found += p.text() + "\n";
  EXPECT_NE(found.find("warning: map.dat:6: 1 line holds fewer than JM = 8 codes (line 6 holds 5)"), std::string::npos)
      << found;
  // Without the texts there is nothing to look at, and no error either.
  texts.map.reset();
  found.clear();
  for (const CaseProblem& p : check_read_case(m, texts, false)) found += p.text() + "\n";
  EXPECT_EQ(found.find("map.dat:6"), std::string::npos) << found;
}

// Of two equally deep cells the time step's note names the one first on the
// map (line 3, column 5 before line 7, column 2), though the other comes first
// in memory (column by column); and the cells of a finding are listed in map
// order, the first three of them. 10 x 6 sea cells 5 m deep, two at 20 m:
// sqrt(9.81 * 20) * 1 s / 100 m = 0.14.
TEST(Check, DeepestCellAndListedCellsGoByTheMap) {
  Model m = small_model(10, 6);
  m.still_depth(3 + 2, 5 + 2) = 20.0f;
  m.still_depth(7 + 2, 2 + 2) = 20.0f;
  // Sea beds above the still water at four cells, in map order (2, 6), (4, 1), (4, 3), (9, 1).
  for (auto [line, column] : {std::pair{9, 1}, {4, 3}, {2, 6}, {4, 1}}) m.bed_level(line + 2, column + 2) = 0.5f;
  std::vector<std::string> report;
  std::vector<CaseProblem> found = check_read_case(m, CaseTexts{}, false, &report);
  // (Its 1 x 0.6 km are stretched onto the fixed frame: that warning aside.)
  std::erase_if(found, [](const CaseProblem& p) { return p.file == "card.dat"; });
  std::string all;
  for (const std::string& r : report) all += r + "\n";
  EXPECT_NE(all.find("Courant number 0.14 = sqrt(g * 20.0 m) * DT 1.00 s / 100.0 m at the deepest sea (map line 3, "
                     "column 5)"),
            std::string::npos)
      << all;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].message.find("4 sea cells (code 0) have a bed above the still water"), std::string::npos)
      << found[0].message;
  EXPECT_NE(found[0].message.find(": map line 2, column 6 ("), std::string::npos) << found[0].message;
  EXPECT_NE(found[0].message.find("; map line 4, column 1 ("), std::string::npos) << found[0].message;
  EXPECT_NE(found[0].message.find("; map line 4, column 3 ("), std::string::npos) << found[0].message;
  EXPECT_EQ(found[0].message.find("map line 9"), std::string::npos) << found[0].message;
}


// A grid of another extent than the fixed frame's 29.95 x 14.95 km is
// stretched onto it: by more than a cell along either axis, a warning.
TEST(Check, AGridOfAnotherExtentIsStretchedOntoTheFixedFrame) {
  struct Extent {
    int im, jm;
    float dx, dy;
    bool warns;
  };
  const Extent cases[] = {
      {12, 6, 1000, 1000, true},    // 12 x 6 km: 17.95 and 8.95 km short
      {30, 15, 1000, 1000, false},  // 30 x 15 km: 50 m and 50 m over, within a cell
      {30, 15, 1000, 1070, true},   // 15 * 1070 = 16.05 km: 1100 m over, more than 1070
      {30, 15, 1000, 1060, false},  // 15 * 1060 = 15.90 km: 950 m over, less than 1060
      {31, 15, 998, 1000, false},   // 31 * 998 = 30.938 km: 988 m over, less than 998
      {40, 15, 1000, 1000, true},   // along i alone: 10.05 km over
  };
  for (const Extent& e : cases) {
    Params p;
    p.IM = e.im, p.JM = e.jm, p.DX = e.dx, p.DY = e.dy;
    EXPECT_EQ(!fixed_frame_stretch_warning(p).empty(), e.warns) << e.im << " x " << e.dx << " by " << e.jm << " x " << e.dy;
  }
  // Through the programs: 12 x 6 cells of 1 km. check warns on stdout, the
  // run once on stderr, and the run's transcript is that of the run without it.
  ScratchDir d;
  CaseFiles c = small_bay(12, 6, 0.8f, 1.0f, 100000);
  c.card = card_text(2, 1000, 1000, 0, 12, 6, 0, -1, 100000);
  c.write_to(d);
  const std::string said = "card.dat: the grid spans 12.00 x 6.00 km (IM * DX by JM * DY) but, without a placement, "
                           "lies in the fixed frame of 29.95 x 14.95 km: the track's positions are scaled to the grid "
                           "and the rasters are stretched over the fixed frame; give --place FILE";
  const RunResult check = run_surgecast(d.path(), {"check"});
  EXPECT_NE(check.out.find("warning: " + said), std::string::npos) << check.out;
  const RunResult run = run_surgecast(d.path());
  ASSERT_EQ(run.status, 0) << run.err;
  size_t count = 0;
  for (const std::string& l : lines_of(run.err)) count += l.rfind("surgecast: warning: " + said, 0) == 0;
  EXPECT_EQ(count, 1u) << run.err;
  EXPECT_EQ(run.out.find("fixed frame"), std::string::npos);
}

// The bay placed at Manila, its storm there: with --place the check places
// the track as the run does. The corner (cell (3, 3)) at 14.6000 N, 120.9500 E;
// point 2 at 14.5995 N, 120.9520 E lies 0.0005 deg * 110.6 km = 55 m south and
// 0.0020 deg * 107.7 km (111.32 km * cos 14.6 deg) = 215 m east of it, inside
// the 1.2 x 0.8 km grid; points 1 and 3 are half a degree (some 55 km) off.
// Without the placement the fixed scaling puts no point over the grid.
TEST(Check, PlaceFindsTheStormWhereTheRunPutsIt) {
  ScratchDir d;
  CaseFiles c = fixture();
  c.track = "interval\n60\nheader\n0 14.1 120.45 960 0\n60 14.5995 120.9520 955 0\n120 15.1 121.45 950 0\n";
  c.write_to(d);
  d.write("manila.txt", "latitude = 14.6\nlongitude = 120.95\n");
  const RunResult unplaced = run_surgecast(d.path(), {"check"});
  EXPECT_NE(unplaced.out.find("track: 3 points every 60.0 min, 0 over the grid"), std::string::npos) << unplaced.out;
  const RunResult placed = run_surgecast(d.path(), {"check", "--place", "manila.txt"});
  EXPECT_EQ(placed.status, 0) << placed.out << placed.err;
  EXPECT_NE(placed.out.find("place: manila.txt"), std::string::npos) << placed.out;
  EXPECT_NE(placed.out.find("track: 3 points every 60.0 min, 1 over the grid; it crosses the grid at 1.0 h"),
            std::string::npos)
      << placed.out;
  EXPECT_EQ(placed.out.find("fixed frame"), std::string::npos) << placed.out;
  EXPECT_NE(placed.out.find("0 errors, 0 warnings"), std::string::npos) << placed.out;
  // Turned about the same corner: facing south-east (azimuth 135, grid-south
  // (-r, r) and grid-east (r, r) in (north, east), r = 0.7071), point 2 lies
  // (55 + 215) r = 191 m grid-south and (215 - 55) r = 113 m grid-east, over
  // the grid; facing west (azimuth 270, grid-south west, grid-east south) it
  // lies 215 m grid-north, off the grid.
  for (const auto& [azimuth, over] : {std::pair<const char*, const char*>{"135", "1 over the grid"}, {"270", "0 over the grid"}}) {
    d.write("turned.txt", std::string("latitude = 14.6\nlongitude = 120.95\nazimuth = ") + azimuth + "\n");
    const RunResult t = run_surgecast(d.path(), {"check", "--place", "turned.txt"});
    EXPECT_NE(t.out.find(std::string("track: 3 points every 60.0 min, ") + over), std::string::npos) << azimuth << t.out;
  }
  // The Japanese track on a grid placed at Galveston: far off, and not swapped
  // (it lies on the other side of the globe), nor near a fixed corner. The
  // run warns alike.
  c = fixture();
  c.write_to(d);
  d.write("galveston.txt", "latitude = 29.30\nlongitude = -94.80\n");
  for (const bool run : {false, true}) {
    const RunResult r = run ? run_surgecast(d.path(), {"--place", "galveston.txt"})
                            : run_surgecast(d.path(), {"check", "--place", "galveston.txt"});
    const std::string said = run ? r.err : r.out;
    EXPECT_NE(said.find("TyphoonTrack.dat:4: the storm comes no closer than"), std::string::npos) << said;
    EXPECT_NE(said.find("the grid lies where galveston.txt puts it"), std::string::npos) << said;
    EXPECT_EQ(said.find("swapped"), std::string::npos) << said;
    EXPECT_EQ(said.find("35.7656"), std::string::npos) << said;
  }
  EXPECT_EQ(run_surgecast(d.path(), {"check", "--place"}).status, 2);
}

}  // namespace
}  // namespace surgecast
