// Tide stations of a harmonics file by name: a file written here with one
// constituent gives the levels worked by hand.
#include <gtest/gtest.h>
#include <tcd.h>

#include <cstring>

#include "../test_util.h"
#include "io/error.h"
#include "tide_station.h"

namespace surgecast::casebuild {
namespace {

Seconds utc(const char* s) {
  Seconds t = 0;
  EXPECT_TRUE(parse_utc(s, t)) << s;
  return t;
}

// S2 alone (30 degrees an hour, equilibrium argument 0 at every year's start,
// node factor 1): "Test Harbour" in metres, amplitude 0.8, epoch 90, datum
// offset 0.5; "Foot Harbour" in feet, amplitude 1, epoch 0, offset 0.
void write_harmonics(const std::string& file) {
  char s2[] = "S2";
  char* names[] = {s2};
  double speed[] = {30.0};
  float eq[10] = {}, nf[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  float* eqs[] = {eq};
  float* nfs[] = {nf};
  std::string f = file;
  ASSERT_TRUE(create_tide_db(f.data(), 1, names, speed, 2020, 10, eqs, nfs));
  DB_HEADER_PUBLIC db = get_tide_db_header();
  const struct {
    const char* name;
    const char* units;
    float amplitude, epoch, offset;
  } stations[] = {{"Test Harbour, Nowhere", "meters", 0.8f, 90.0f, 0.5f}, {"Foot Harbour", "feet", 1.0f, 0.0f, 0.0f}};
  for (const auto& st : stations) {
    TIDE_RECORD rec;
    std::memset(&rec, 0, sizeof rec);
    rec.header.record_type = REFERENCE_STATION;
    std::strncpy(rec.header.name, st.name, sizeof rec.header.name - 1);
    rec.header.latitude = 34.0;
    rec.header.longitude = 135.0;
    rec.header.reference_station = -1;
    char tz[] = ":UTC";
    rec.header.tzfile = find_or_add_tzfile(tz, &db);
    char units[32];
    std::snprintf(units, sizeof units, "%s", st.units);
    rec.level_units = static_cast<NV_U_BYTE>(find_level_units(units));
    rec.amplitude[0] = st.amplitude;
    rec.epoch[0] = st.epoch;
    rec.datum_offset = st.offset;
    ASSERT_TRUE(add_tide_record(&rec, &db));
  }
  close_tide_db();
}

// 0.5 + 0.8 cos(30 UT - 90): 0.5 at 06:00, 0.5 + 0.8 cos 120 = 0.1 at 07:00,
// 0.5 - 0.8 = -0.3 at 09:00; 1 ft cos(30 UT) at 06:00 is cos 180 ft = -0.3048 m.
TEST(TideStation, LevelsByHand) {
  test::ScratchDir d;
  const std::string file = (d.path() / "h.tcd").string();
  write_harmonics(file);
  const StationTide t = station_edge(file, "test harbour", utc("2023-10-10T06:00"), utc("2023-10-10T09:00"));
  EXPECT_EQ(t.name, "Test Harbour, Nowhere");
  EXPECT_EQ(t.series.interval, 1);
  ASSERT_EQ(t.series.level.size(), 181u);
  EXPECT_NEAR(t.series.level[0], 0.5, 1e-5);
  EXPECT_NEAR(t.series.level[60], 0.1, 1e-5);
  EXPECT_NEAR(t.series.level[180], -0.3, 1e-5);
  const StationTide f = station_edge(file, "Foot Harbour", utc("2023-10-10T06:00"), utc("2023-10-10T09:00"));
  EXPECT_NEAR(f.series.level[0], -0.3048, 1e-6);
  // A name that matches more than one station, and none.
  EXPECT_THROW(station_edge(file, "Harbour", utc("2023-10-10T06:00"), utc("2023-10-10T09:00")), Error);
  EXPECT_THROW(station_edge(file, "Elsewhere", utc("2023-10-10T06:00"), utc("2023-10-10T09:00")), Error);
  // Beyond the file's years.
  EXPECT_THROW(station_edge(file, "Foot Harbour", utc("2031-01-01T00:00"), utc("2031-01-01T03:00")), Error);
}

}  // namespace
}  // namespace surgecast::casebuild
