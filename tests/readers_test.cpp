#include "input/readers.h"

#include <gtest/gtest.h>

#include <sstream>

#include "io/error.h"
#include "io/format.h"
#include "test_util.h"

namespace surgecast {
namespace {
using test::ScratchDir;

struct Echo {
  std::ostringstream os;
  io::Transcript out{os};
  std::vector<std::string> lines() const { return test::lines_of(os.str()); }
};

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

Model read_card(const std::string& text, Echo& echo) {
  ScratchDir d;
  d.write("card.dat", text);
  Model m;
  CREAD(m, d.path(), echo.out);
  return m;
}

TEST(CREAD, ReadsTheFourteenLines) {
  Echo echo;
  Model m = read_card(
      "header 1 2 3\n2.5, 50 ,75.\nireg\n7 extra values\nh\n1 2 0.5\nh\n99 4 3\nh\n5 9\nh\n10\nh\n0\nnever read\n", echo);
  EXPECT_EQ(m.p.DT, 2.5f);
  EXPECT_EQ(m.p.DX, 50.0f);
  EXPECT_EQ(m.p.DY, 75.0f);
  EXPECT_EQ(m.p.IREG, 7);
  EXPECT_EQ(m.p.TIDE, 0.5f);
  EXPECT_EQ(m.p.KMAX, 99);
  EXPECT_EQ(m.p.IM, 4);
  EXPECT_EQ(m.p.JM, 3);
  EXPECT_EQ(m.p.KDEF1, 5);
  EXPECT_EQ(m.p.KDEF2, 9);
  EXPECT_EQ(m.p.KOUT, 10);
  EXPECT_EQ(kFirstI, 1);
  EXPECT_EQ(kFirstJ, 1);
  EXPECT_EQ(echo.lines(), std::vector<std::string>{" IREG=           7"});
  EXPECT_EQ(m.eta.ni(), 9);  // grids sized for IM + 4 plus a spare
}

TEST(CREAD, ShortDataLineContinuesOntoTheHeader) {
  Echo echo;
  // Line 2 lacks DY, and line 3 does not start with a number: an input error.
  EXPECT_EQ(error_of([&] { read_card("h\n1 2\nireg\n1\n", echo); }),
            "card.dat:3: expected a real number (DY), found \"ireg\"");
  // A header that starts with a number gives it, and shifts every later read.
  Echo shifted;
  Model m = read_card("h\n1 2\n3 header\nskipped\n7\nh\n0 0 0.25\nh\n0 5 6\nh\n1 2\nh\n3\nh\n0\n", shifted);
  EXPECT_EQ(m.p.DY, 3.0f);
  EXPECT_EQ(m.p.IREG, 7);
  EXPECT_EQ(m.p.TIDE, 0.25f);
  EXPECT_EQ(m.p.JM, 6);
  EXPECT_EQ(m.p.KOUT, 3);
}

TEST(CREAD, ParametersOutsideTheDataModel) {
  auto card = [](const std::string& line2, const std::string& line8, const std::string& kout) {
    return "h\n" + line2 + "\nh\n1\nh\n0 0 0\nh\n" + line8 + "\nh\n0 0\nh\n" + kout + "\nh\n0\n";
  };
  struct Case {
    std::string text, message;
  } cases[] = {
      {card("1 1 1", "0 0 5", "1"), "card.dat:8: IM must lie in 1..896, found 0"},
      {card("1 1 1", "0 897 5", "1"), "card.dat:8: IM must lie in 1..896, found 897"},
      {card("1 1 1", "0 5 -1", "1"), "card.dat:8: JM must lie in 1..896, found -1"},
      {card("1 1 1", "0 5 5", "0"), "card.dat:12: KOUT must be at least 1, found 0"},
      {card("0 1 1", "0 5 5", "1"), "card.dat:2: DT must be a finite time step above 0, found 0.0000000E+00"},
      {card("1 -1 1", "0 5 5", "1"), "card.dat:2: DX must be a finite spacing above 0, found -1.000000"},
      {card("1 1 1e-40", "0 5 5", "1"), "card.dat:2: DY must be a finite spacing above 0"},
  };
  for (const auto& c : cases) {
    Echo echo;
    const std::string e = error_of([&] { read_card(c.text, echo); });
    EXPECT_NE(e.find(c.message), std::string::npos) << c.message;
    EXPECT_NE(e.back(), ' ') << e;  // the value shown without the blanks of its console field
    EXPECT_EQ(echo.lines().size(), 1u);  // the IREG line came before the check
  }
  Echo echo;
  Model m = read_card(card("1 1 1", "0 896 896", "1"), echo);
  EXPECT_EQ(m.p.IM, 896);
}

TEST(CREAD, MissingFileIsAnErrorAndIsNotCreated) {
  ScratchDir d;
  Model m;
  Echo echo;
  EXPECT_EQ(error_of([&] { CREAD(m, d.path(), echo.out); }),
            "card.dat: file not found (expected in " + d.path().string() + ")");
  EXPECT_FALSE(std::filesystem::exists(d.path() / "card.dat"));
}

Model grid_model(int im, int jm, float tide = 0) {
  Model m;
  m.p.IM = im;
  m.p.JM = jm;
  m.p.TIDE = tide;
  m.p.DX = m.p.DY = 100;
  m.allocate();
  return m;
}

TEST(MPREAD, CodesAndHalo) {
  ScratchDir d;
  d.write("map.dat", "0122\n");
  Model m = grid_model(1, 4);
  MPREAD(m, d.path());
  std::vector<int> row;
  for (int j = 1; j <= 8; ++j) row.push_back(m.cell_code(3, j));
  EXPECT_EQ(row, (std::vector<int>{0, 0, 0, 1, 2, 2, 2, 2}));

  // IM = JM = 2: the codes in the centre, edge copies, corner copies, and 0 in
  // the corner block (1..2, 1..2).
  d.write("map.dat", "12\n34\n");
  Model q = grid_model(2, 2);
  MPREAD(q, d.path());
  const int want[6][6] = {
      // i = 1..6 across, j = 1..6 down
      {0, 0, 1, 3, 3, 3}, {0, 0, 1, 3, 3, 3}, {1, 1, 1, 3, 3, 3},
      {2, 2, 2, 4, 4, 4}, {2, 2, 2, 4, 4, 4}, {2, 2, 2, 4, 4, 4},
  };
  for (int j = 1; j <= 6; ++j)
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(q.cell_code(i, j), want[j - 1][i - 1]) << i << "," << j;
}

TEST(MPREAD, ShortLinesBlanksAndIgnoredColumns) {
  ScratchDir d;
  d.write("map.dat", "1\r\n 1 1xyz\n");
  Model m = grid_model(2, 4);
  MPREAD(m, d.path());
  EXPECT_EQ(m.cell_code(3, 3), 1);
  EXPECT_EQ(m.cell_code(3, 4), 0);  // a short line reads as blanks
  EXPECT_EQ(m.cell_code(3, 6), 0);
  EXPECT_EQ(m.cell_code(4, 3), 0);
  EXPECT_EQ(m.cell_code(4, 6), 1);
}

TEST(MPREAD, BadCharactersAndShortFiles) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"0000\n00a0\n", "map.dat:2: column 3: expected a digit 0-9 or a blank, found \"a\""},
      {"00\t0\n0000\n", "map.dat:1: column 3: expected a digit 0-9 or a blank, found a tab"},
      {"0000\n-000\n", "map.dat:2: column 1: expected a digit"},
      {"0000\n", "map.dat:2: expected the codes of row 2 of 2, found end of file"},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    d.write("map.dat", c.text);
    Model m = grid_model(2, 4);
    EXPECT_NE(error_of([&] { MPREAD(m, d.path()); }).find(c.message), std::string::npos) << c.message;
  }
}

TEST(MPREAD, RowsLongerThan800ContinueOnTheNextLine) {
  ScratchDir d;
  std::string row1 = std::string(799, '0') + "1" + "\n" + std::string(9, '0') + "2\n";
  std::string row2 = std::string(800, '3') + "\n" + std::string(10, '4') + "\n";
  d.write("map.dat", row1 + row2);
  Model m = grid_model(2, 810);
  MPREAD(m, d.path());
  EXPECT_EQ(m.cell_code(3, 802), 1);
  EXPECT_EQ(m.cell_code(3, 812), 2);
  EXPECT_EQ(m.cell_code(4, 3), 3);
  EXPECT_EQ(m.cell_code(4, 812), 4);
}

TEST(DPREAD, ElevationsDepthsBedsAndHalo) {
  ScratchDir d;
  // Row 1 spread over two lines; row 2 followed by numbers that are lost.
  d.write("depth.txt", "header\n9 -10 -800\n250\n9 600 -1 0 77 88\n");
  Model m = grid_model(2, 3, 1.0f);
  DPREAD(m, d.path());
  EXPECT_EQ(m.still_depth(3, 3), 11.0f);
  EXPECT_EQ(m.bed_level(3, 3), -11.0f);
  EXPECT_EQ(m.elevation_before(3, 4), -500.0f);
  EXPECT_EQ(m.elevation_after(3, 4), -500.0f);
  EXPECT_EQ(m.still_depth(3, 4), 501.0f);
  EXPECT_EQ(m.bed_level(3, 5), 100.0f);  // capped
  EXPECT_EQ(m.still_depth(3, 5), -249.0f);
  EXPECT_EQ(m.still_depth(4, 3), -599.0f);  // a wall for the sweeps
  EXPECT_EQ(m.elevation_before(3, 2), 9.0f);  // the unused first value
  EXPECT_EQ(m.elevation_after(3, 2), 0.0f);
  EXPECT_EQ(m.still_depth(1, 1), 0.0f);
  EXPECT_EQ(m.still_depth(1, 3), m.still_depth(3, 3));
  EXPECT_EQ(m.still_depth(6, 4), m.still_depth(4, 4));
  EXPECT_EQ(m.still_depth(3, 7), m.still_depth(3, 5));
  EXPECT_EQ(m.bed_level(2, 3), 0.0f);  // no halo for the bed

  d.write("depth.txt", "header\n9 -10 -800 250\n9 600\n");
  Model q = grid_model(2, 3);
  EXPECT_EQ(error_of([&] { DPREAD(q, d.path()); }), "depth.txt:4: expected a real number (elevation), found end of file");
  d.write("depth.txt", "header\n9 -10 -800 250\n9 600 12.5x 1\n");
  EXPECT_EQ(error_of([&] { DPREAD(q, d.path()); }), "depth.txt:3: expected a real number (elevation), found \"12.5x\"");
}

TEST(TYREAD, ConversionRadiusAndEcho) {
  ScratchDir d;
  d.write("TyphoonTrack.dat",
          "h\n60\nh\n0 35.7656 139.7347 950 0\n"
          "60 35.49570254 139.89970854\n 1000 0 x-is-ignored\n"
          "120,,,,,\n");
  Model m = grid_model(100, 50);
  m.p.DX = 300;
  m.p.DY = 300;
  Echo echo;
  TYREAD(m, d.path(), echo.out);
  const Track& t = m.track;
  EXPECT_EQ(t.NTRACK, 3);
  EXPECT_EQ(t.TRACK_DT, 60.0f);
  EXPECT_EQ(t.track_i[1], 0.0f);
  EXPECT_EQ(t.track_j[1], 0.0f);
  EXPECT_NEAR(t.track_rmax[1], 80000.0f, 0.5f);
  EXPECT_NEAR(t.track_i[2], 100 * 300.0f, 1.0f);
  EXPECT_NEAR(t.track_j[2], 50 * 300.0f, 1.0f);
  EXPECT_NEAR(t.track_rmax[2], 161650.0f, 1.0f);
  // A null keeps the previous record's value.
  EXPECT_EQ(t.track_t[3], 120.0f);
  EXPECT_EQ(t.track_i[3], t.track_i[2]);
  EXPECT_EQ(t.track_pc[3], 1000.0f);
  auto lines = echo.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], " " + io::list_real(0) + io::list_real(0) + io::list_real(0) + io::list_real(950) +
                          io::list_real(t.track_rmax[1]));
}

TEST(TYREAD, HundredRecordsAtMost) {
  ScratchDir d;
  std::string text = "h\n30\nh\n";
  for (int k = 0; k < 120; ++k) text += std::to_string(k * 30) + " 35.7 139.7 960 0\n";
  d.write("TyphoonTrack.dat", text);
  Model m = grid_model(4, 4);
  Echo echo;
  TYREAD(m, d.path(), echo.out);
  EXPECT_EQ(m.track.NTRACK, 100);
  EXPECT_EQ(echo.lines().size(), 100u);
}

TEST(TYREAD, Errors) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"h\n0\nh\n0 35 139 950 0\n", "TyphoonTrack.dat:2: TRACK_DT must be a finite interval above 0 minutes"},
      {"h\n-5\n", "TyphoonTrack.dat:2: TRACK_DT must be"},
      {"h\n", "TyphoonTrack.dat:2: expected a real number (TRACK_DT), found end of file"},
      {"h\n60\nh\n", "TyphoonTrack.dat:4: expected at least one track record, found end of file"},
      {"h\n60\nh\n\n", "expected at least one track record"},
      {"h\n60\nh\n0 35 139 950 0\n60 35 139\n", "TyphoonTrack.dat:6: expected a real number (central pressure), found end of file"},
      {"h\n60\nh\n0 35 139 95O 0\n", "TyphoonTrack.dat:4: expected a real number (central pressure), found \"95O\""},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    d.write("TyphoonTrack.dat", c.text);
    Model m = grid_model(4, 4);
    Echo echo;
    EXPECT_NE(error_of([&] { TYREAD(m, d.path(), echo.out); }).find(c.message), std::string::npos) << c.message;
    EXPECT_TRUE(echo.lines().empty());
  }
}

TEST(EMREAD, EchoTideAndBrackets) {
  ScratchDir d;
  d.write("e_mon.out", "0 1.20\n60, 1.50\n120\n1.30\n");
  Model m = grid_model(4, 4, 1.0f);
  Echo echo;
  EMREAD(m, d.path(), echo.out);
  EXPECT_EQ(echo.lines(), (std::vector<std::string>{"      0.00      1.20", "     60.00      1.50",
                                                    "    120.00      1.30", " iteta=           3"}));
  const Series& s = m.series;
  EXPECT_EQ(s.records, 3);
  EXPECT_EQ(s.NST, 1);
  EXPECT_EQ(s.STSPACE, 1844.14f);
  std::vector<float> t(s.eta_series_time.begin() + 1, s.eta_series_time.begin() + 5);
  std::vector<float> e(s.eta_series.begin() + 1, s.eta_series.begin() + 5);
  EXPECT_EQ(t, (std::vector<float>{0, 60, 120, 99999}));
  EXPECT_EQ(e, (std::vector<float>{1.5f - 1.0f, 1.5f - 1.0f, 1.3f - 1.0f, 1.3f - 1.0f}));
}

TEST(EMREAD, FirstRecordOneRecordWideLevelsAndLimit) {
  {
    ScratchDir d;
    d.write("e_mon.out", "30 9\n60 2\n");
    Model m = grid_model(4, 4);
    Echo echo;
    EMREAD(m, d.path(), echo.out);
    EXPECT_EQ(m.series.eta_series_time[1], 0.0f);
    EXPECT_EQ(m.series.eta_series[1], 2.0f);
  }
  {
    ScratchDir d;
    d.write("e_mon.out", "0 5\n");
    Model m = grid_model(4, 4);
    Echo echo;
    EMREAD(m, d.path(), echo.out);
    EXPECT_EQ(m.series.eta_series[1], 0.0f);
    EXPECT_EQ(m.series.eta_series[2], 0.0f);
    EXPECT_EQ(m.series.eta_series_time[1], 0.0f);
    EXPECT_EQ(m.series.eta_series_time[2], 99999.0f);
  }
  {
    ScratchDir d;
    std::string text = "0 10000000\n";
    for (int n = 1; n <= 800; ++n) text += std::to_string(n) + " 0.5\n";
    d.write("e_mon.out", text);
    Model m = grid_model(4, 4);
    Echo echo;
    EMREAD(m, d.path(), echo.out);
    auto lines = echo.lines();
    EXPECT_EQ(lines[0], "      0.00**********");
    EXPECT_EQ(m.series.records, 800);
    EXPECT_EQ(lines.size(), 801u);  // the 801st record is neither read nor echoed
    EXPECT_EQ(lines.back(), " iteta=         800");
    EXPECT_EQ(m.series.eta_series_time[800], 799.0f);
  }
}

TEST(EMREAD, EmptyOrUnorderedSeries) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "e_mon.out:1: expected at least one record (time, level), found none"},
      {"0 1\n0 1\n", "e_mon.out:2: record 2: time must be above 0 minutes"},
      {"0 1\n-10 1\n", "e_mon.out:2: record 2: time must be above 0 minutes, found -10.00000"},
      {"0 1\n10 1\n10 1\n", "e_mon.out:3: record 3: times must increase strictly"},
      {"0 1\n10 1\n5 1\n", "e_mon.out:3: record 3: times must increase strictly, found 5.000000 after the previous"},
      {"0 1\n10 1\n99999 1\n", "e_mon.out:3: record 3: time must be below 99999 minutes"},
      {"0 1\n10\n", "e_mon.out:3: expected a real number (water level), found end of file"},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    d.write("e_mon.out", c.text);
    Model m = grid_model(4, 4);
    Echo echo;
    const std::string e = error_of([&] { EMREAD(m, d.path(), echo.out); });
    EXPECT_NE(e.find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(e.find("  "), std::string::npos) << e;  // a time shown without the blanks of its console field
    EXPECT_NE(e.back(), ' ') << e;
  }
}

}  // namespace
}  // namespace surgecast
