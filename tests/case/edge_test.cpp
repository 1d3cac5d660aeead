// The open-edge series: the tide against values worked by hand, the gauge
// record, the record limit.
#include <gtest/gtest.h>

#include "edge.h"
#include "io/error.h"

namespace surgecast::casebuild {
namespace {

Seconds utc(const char* s) {
  Seconds t = 0;
  EXPECT_TRUE(parse_utc(s, t)) << s;
  return t;
}

// Standard speeds, degrees per hour (2 tau for M2, tau + s for K1, tau - s for
// O1, 2 tau + 2 s - 2 h for S2, with tau' = 15 + h' - s').
TEST(Tide, ConstituentSpeeds) {
  EXPECT_NEAR(constituent_speed("M2"), 28.9841042, 1e-6);
  EXPECT_NEAR(constituent_speed("S2"), 30.0, 1e-9);
  EXPECT_NEAR(constituent_speed("N2"), 28.4397295, 1e-6);
  EXPECT_NEAR(constituent_speed("K1"), 15.0410686, 1e-6);
  EXPECT_NEAR(constituent_speed("O1"), 13.9430356, 1e-6);
  EXPECT_NEAR(constituent_speed("M4"), 57.9682084, 1e-6);
}

// S2's argument is 2 tau + 2 s - 2 h = 2 (15 UT + 180 + h - s) + 2 s - 2 h =
// 30 UT + 360 degrees, whatever the date, and S2 takes no nodal correction:
// with amplitude 0.8 m and phase lag 90 degrees the level is
// Z0 + 0.8 cos(30 UT - 90): 0.5 at 00:00, 0.5 + 0.8 at 03:00, 0.5 at 06:00,
// 0.5 - 0.8 at 09:00.
TEST(Tide, SolarSemidiurnalByHand) {
  TideTable t;
  t.z0 = 0.5;
  t.constituents = {{"S2", 0.8, 90.0}};
  const struct {
    const char* at;
    double level;
  } cases[] = {{"2024-03-01T00:00", 0.5}, {"2024-03-01T03:00", 1.3}, {"2024-03-01T06:00", 0.5},
               {"2019-10-12T09:00", -0.3}, {"2019-10-12T01:00", 0.5 + 0.8 * 0.5}};
  for (const auto& c : cases) EXPECT_NEAR(tide_level(t, utc(c.at)), c.level, 1e-9) << c.at;
}

TEST(Tide, TableRefusesUnknownConstituent) {
  try {
    read_tide_table(io::TextFile("tide.txt", "# station\nZ0 1.2\nM2 0.5 120\nXY9 0.1 30\n"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.line(), 4);
    EXPECT_NE(std::string(e.what()).find("unknown constituent \"XY9\""), std::string::npos);
  }
  const TideTable t = read_tide_table(io::TextFile("tide.txt", "Z0 1.2\nM2, 0.5, 120 # principal lunar\n"));
  EXPECT_EQ(t.z0, 1.2);
  ASSERT_EQ(t.constituents.size(), 1u);
  EXPECT_EQ(t.constituents[0].phase, 120.0);
}

// A constituent (in any case of its name) or Z0 given twice is refused at
// its second line: the two would be summed, or one would silently win.
TEST(Tide, TableRefusesAConstituentOrZ0GivenTwice) {
  const struct {
    const char* text;
    int line;
    const char* says;
  } cases[] = {
      {"M2 0.5 120\nS2 0.2 150\nM2 0.1 30\n", 3, "constituent M2 given twice (first on line 1)"},
      {"k1 0.2 10\n# note\nK1 0.2 10\n", 3, "constituent K1 given twice (first on line 1)"},
      {"Z0 1.2\nM2 0.5 120\nZ0 0.8\n", 3, "Z0 given twice (first on line 1)"},
  };
  for (const auto& c : cases) {
    try {
      read_tide_table(io::TextFile("tide.txt", c.text));
      ADD_FAILURE() << c.says;
    } catch (const Error& e) {
      EXPECT_EQ(e.line(), c.line) << c.says;
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// Linear between gauge rows: 1.0 m at 00:00 and 2.2 m at 01:00 give 1.6 m at
// 00:30; a one-hour window at 1-minute records (61 records).
TEST(Gauge, LinearBetweenRowsAndRefusals) {
  const io::TextFile csv("gauge.csv", "time,level\n2024-03-01T00:00,1.0\n2024-03-01 01:00:00,2.2\n");
  const EdgeSeries s = gauge_edge(csv, utc("2024-03-01T00:00"), utc("2024-03-01T01:00"));
  EXPECT_EQ(s.interval, 1);
  ASSERT_EQ(s.level.size(), 61u);
  EXPECT_NEAR(s.level[30], 1.6, 1e-12);
  EXPECT_NEAR(s.level[60], 2.2, 1e-12);
  EXPECT_THROW(gauge_edge(csv, utc("2024-02-29T23:00"), utc("2024-03-01T01:00")), Error);
  try {
    gauge_edge(io::TextFile("gauge.csv", "2024-03-01T00:00,1.0\n2024-03-01T01:00,x\n"), utc("2024-03-01T00:00"),
               utc("2024-03-01T01:00"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.line(), 2);
  }
  // A first row that starts with a time is a record, not a header: a level
  // it cannot read is refused at its line, never skipped.
  for (const char* first : {"2024-03-01T00:00,nan\n", "2024-03-01T00:00,1.0,0.5\n", "2024-03-01T00:00,\n"}) {
    try {
      gauge_edge(io::TextFile("gauge.csv", std::string(first) + "2024-03-01T01:00,2.2\n"), utc("2024-03-01T00:00"),
                 utc("2024-03-01T01:00"));
      ADD_FAILURE() << first;
    } catch (const Error& e) {
      EXPECT_EQ(e.line(), 1) << first;
      EXPECT_NE(std::string(e.what()).find("expected \"TIME,LEVEL\""), std::string::npos) << e.what();
    }
  }
}

// At most 800 records: a week (10080 min) at 12 min would take 841, at 15 min 673.
TEST(Edge, RecordLimit) {
  TideTable t;
  t.constituents = {{"M2", 1.0, 0.0}};
  const EdgeSeries s = tide_edge(t, utc("2024-03-01T00:00"), utc("2024-03-08T00:00"));
  EXPECT_EQ(s.interval, 15);
  EXPECT_EQ(s.level.size(), 673u);
  EXPECT_EQ(fitting_interval(10080 * 60, 800, 10080 * 60), 15);
  // The series text: minutes and level plus the surge offset.
  const std::string text = edge_file_text(constant_edge(1.25, 3600), 0.5);
  EXPECT_EQ(text.substr(0, text.find('\n')), "0 1.75");
}

}  // namespace
}  // namespace surgecast::casebuild
