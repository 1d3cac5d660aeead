// Best tracks of the four archives to the run's track: the selected storm's
// records against values worked by hand, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "best_track.h"
#include "input/readers.h"
#include "inputs.h"
#include "io/error.h"
#include "io/transcript.h"
#include "state/model.h"

namespace surgecast::casebuild {
namespace {

const std::string kData = SURGECAST_SOURCE_DIR "/tests/case/data/";

Seconds utc(const char* s) {
  Seconds t = 0;
  EXPECT_TRUE(parse_utc(s, t)) << s;
  return t;
}

RunTrack run(const std::string& file, const std::string& id, const std::string& name, int year, const char* start,
             const char* end, bool bridge = false, const std::string& column = "WMO_PRES", double ref_lon = 0) {
  const io::TextFile f = read_text_input(kData + file);
  const auto storms = read_storms(f, detect_format(f), column);
  const Storm& s = select_storm(storms, file, id, name, year);
  return interpolate(s, file, utc(start), utc(end), ref_lon, bridge, kMaxTrack);
}

struct Expect {
  int record;
  double lat, lon, pressure;
};

struct TrackCase {
  const char* what;
  const char* file;
  const char* id;
  const char* name;
  int year;
  const char* start;
  const char* end;
  bool bridge;
  const char* column;
  double ref_lon;
  int interval, records;
  std::vector<Expect> expect;
};

// Positions along the great circle. Along a meridian that is linear in
// latitude. Between two points of the same latitude phi, dlon apart, the
// midpoint lies on the mean longitude at atan(tan(phi) / cos(dlon / 2)),
// poleward of the parallel (the number a linear interpolation would give
// differs by more than the 2e-5 degrees allowed).
// Intervals: the shortest of 1, 2, 3, 5, 6, 10, 12, 15, 20, 30, 60, ... minutes
// with ceil(window / interval) + 1 <= 100 records.
const TrackCase kCases[] = {
    // 12 h = 720 min: 6 min gives 121 records, 10 min 73.
    {"RSMC Tokyo, 6-hourly then 3-hourly", "rsmc.txt", "2315", "", 0, "2023-10-10T06:00", "2023-10-10T18:00", false,
     "WMO_PRES", 131, 10, 73,
     {{0, 31.2, 131.2, 955},
      // 10:00 is 4/6 of 06:00 (31.2, 131.2, 955) to 12:00 (32.4, 131.2, 950), along
      // the meridian: 31.2 + 1.2 * 2/3 = 32.0; 955 - 5 * 2/3 = 951.6667.
      {24, 32.0, 131.2, 951.666667},
      // 13:30 halves 12:00 (32.4, 131.2, 950) to 15:00 (33.0, 131.2, 952): 32.7, 951.
      {45, 32.7, 131.2, 951},
      // 16:30 halves 15:00 (33.0 N, 131.2 E, 952) to 18:00 (33.0 N, 132.0 E, 955):
      // atan(tan 33 / cos 0.4) = atan(0.64940759 / 0.99997563) = 33.000638; 953.5.
      {63, 33.000638, 131.6, 953.5},
      {72, 33.0, 132.0, 955}}},
    // By name and year: the KORAL of 2019, not that of 2023. 6 h: 5 min, 73 records.
    {"RSMC Tokyo by name and year", "rsmc.txt", "", "koral", 2019, "2019-08-01T00:00", "2019-08-01T06:00", false,
     "WMO_PRES", 140, 5, 73, {{0, 20.0, 140.0, 1000}, {72, 20.6, 140.4, 998}, {36, NAN, NAN, 999}}},
    // 9 h = 540 min: 5 min gives 109 records, 6 min 91. The 12:00 fix has -999:
    // bridged between 06:00 (980) and 15:30 (970): 980 - 10 * 6 / 9.5 = 973.6842.
    // 09:00 halves 06:00 (26.0 N, 70.0 W) to 12:00 (27.0 N, 70.0 W): 26.5 N, and
    // (980 + 973.6842) / 2 = 976.8421.
    {"HURDAT2 bridging a missing pressure", "hurdat2.txt", "AL072020", "", 0, "2020-09-01T00:00", "2020-09-01T09:00",
     true, "WMO_PRES", -70, 6, 91, {{90, 26.5, -70.0, 976.842105}}},
    // Across 180: 09:00 halves 06:00 (20 N, 179 W) to 12:00 (20 N, 179 E): on 180,
    // atan(tan 20 / cos 1) = atan(0.36397023 / 0.99984770) = 20.002805; 956 hPa.
    // Longitudes within 180 of 179.5: 179 W is 181 E.
    {"HURDAT2 across 180", "hurdat2.txt", "EP132019", "", 0, "2019-08-10T06:00", "2019-08-10T12:00", false,
     "WMO_PRES", 179.5, 5, 73, {{0, 20.0, 181.0, 958}, {36, 20.002805, 180.0, 956}, {72, 20.0, 179.0, 954}}},
    // Southern hemisphere, the agency column that has the 3-hourly pressures:
    // 01:30 halves 00:00 (15.0 S, 160 E, 984) to 03:00 (15.6 S, 160 E, 981).
    {"IBTrACS southern storm, USA_PRES", "ibtracs.csv", "2021034S15160", "", 0, "2021-02-03T00:00",
     "2021-02-03T06:00", false, "USA_PRES", 160, 5, 73, {{18, -15.3, 160.0, 982.5}, {72, -16.2, 160.0, 978}}},
    // 03:00 halves 00:00 (18 S, 179.5 E, 994) to 06:00 (18 S, 179.5 W, 990):
    // on 180, poleward: -atan(tan 18 / cos 0.5) = -18.000641; 992.
    {"IBTrACS southern storm across 180", "ibtracs.csv", "", "URI", 2021, "2021-02-09T00:00", "2021-02-09T06:00", false,
     "WMO_PRES", 180, 5, 73, {{36, -18.000641, 180.0, 992}}},
    // Lines of one time (34, 50 and 64 kt radii) are one fix; CARQ lines do not
    // count. 03:00 halves 00:00 (24.5 N, 125 E, 960) to 06:00 (25.7 N, 125 E, 955).
    {"ATCF b-deck", "bdeck.dat", "WP072022", "", 0, "2022-09-01T00:00", "2022-09-01T06:00", false, "WMO_PRES", 125,
     5, 73, {{36, 25.1, 125.0, 957.5}, {72, 25.7, 125.0, 955}}},
    {"ATCF b-deck by name", "bdeck.dat", "", "Quino", 2022, "2022-09-02T00:00", "2022-09-02T06:00", false, "WMO_PRES",
     130, 5, 73, {{0, 15.0, 130.0, 1002}, {72, 15.3, 129.7, 1000}}},
};

TEST(BestTrack, InterpolatedRecordsOfEachArchive) {
  for (const TrackCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const RunTrack t = run(c.file, c.id, c.name, c.year, c.start, c.end, c.bridge, c.column, c.ref_lon);
    EXPECT_EQ(t.interval, c.interval);
    ASSERT_EQ(static_cast<int>(t.records.size()), c.records);
    for (size_t k = 0; k < t.records.size(); ++k) EXPECT_EQ(t.records[k].minutes, static_cast<double>(k) * c.interval);
    for (const Expect& e : c.expect) {
      const TrackRecord& r = t.records[static_cast<size_t>(e.record)];
      SCOPED_TRACE("record " + std::to_string(e.record));
      if (!std::isnan(e.lat)) {
        EXPECT_NEAR(r.lat, e.lat, 2e-5);
        EXPECT_NEAR(r.lon, e.lon, 2e-5);
      }
      EXPECT_NEAR(r.pressure, e.pressure, 1e-4);
    }
  }
}

struct Refusal {
  const char* what;
  const char* file;
  const char* id;
  const char* name;
  int year;
  const char* start;
  const char* end;
  const char* column;
  int line;
  const char* message;
};

const Refusal kRefusals[] = {
    {"window before the track", "rsmc.txt", "2315", "", 0, "2023-10-09T18:00", "2023-10-10T06:00", "WMO_PRES", 7,
     "lies outside the track of 2315"},
    {"window after the track", "ibtracs.csv", "", "KORAL", 2019, "2019-10-07T00:00", "2019-10-07T01:00", "WMO_PRES",
     10, "lies outside the track"},
    // 00:00 to 05:00 interpolates towards the 06:00 fix, which has no pressure.
    {"missing pressure, RSMC Tokyo", "rsmc.txt", "2316", "", 0, "2023-10-20T00:00", "2023-10-20T05:00", "WMO_PRES",
     17, "no central pressure at 2023-10-20T06:00Z"},
    {"missing pressure, HURDAT2 -999", "hurdat2.txt", "AL072020", "", 0, "2020-09-01T00:00", "2020-09-01T09:00",
     "WMO_PRES", 4, "no central pressure"},
    {"missing pressure, IBTrACS 3-hourly row", "ibtracs.csv", "2021034S15160", "", 0, "2021-02-03T00:00",
     "2021-02-03T06:00", "WMO_PRES", 4, "no central pressure"},
    {"missing pressure, ATCF blank MSLP", "bdeck.dat", "WP072022", "", 0, "2022-09-01T06:00", "2022-09-01T18:00",
     "WMO_PRES", 6, "no central pressure"},
    // 12:00 (1004) to 18:00 (1016): 1004 + 12 t / 360 passes the ambient 1013 hPa
    // after t = 270 min; at 5-minute records the first beyond is t = 275
    // (w = 0.76), named by the 18:00 fix.
    {"pressure above the ambient", "rsmc.txt", "2316", "", 0, "2023-10-20T12:00", "2023-10-20T18:00", "WMO_PRES", 19,
     "the storm model takes pressures that give a radius"},
    {"no such storm", "hurdat2.txt", "AL992020", "", 0, "2020-09-01T00:00", "2020-09-01T09:00", "WMO_PRES", 0,
     "it holds AL072020 BERTA (2020), EP132019 LENA (2019)"},
    {"name without its year", "rsmc.txt", "", "KORAL", 2021, "2021-09-01T00:00", "2021-09-01T09:00", "WMO_PRES", 0,
     "no storm \"KORAL\" of 2021"},
};

TEST(BestTrack, Refusals) {
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.what);
    try {
      run(c.file, c.id, c.name, c.year, c.start, c.end, false, c.column, 0);
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
    }
  }
}

// The written track reads back through the run's reader: the interval and
// every record's pressure as computed.
TEST(BestTrack, WrittenTrackReadsBack) {
  const RunTrack t = run("rsmc.txt", "2315", "", 0, "2023-10-10T06:00", "2023-10-10T18:00");
  Model m;
  m.p.IM = 10, m.p.JM = 10, m.p.DX = 100, m.p.DY = 100;
  std::ostringstream sink;
  io::Transcript out(sink);
  TYREAD(m, io::TextFile("TyphoonTrack.dat", track_file_text(t, "title")), out);
  EXPECT_EQ(m.track.TRACK_DT, 10.0f);
  ASSERT_EQ(m.track.NTRACK, 73);
  for (int k = 1; k <= 73; ++k) EXPECT_EQ(m.track.track_pc[static_cast<size_t>(k)], static_cast<float>(t.records[k - 1].pressure));
}

}  // namespace
}  // namespace surgecast::casebuild
