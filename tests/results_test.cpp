// Results beside the tables: the GeoTIFFs and the NetCDF file read back, the
// placement of the grid, gauges, the hazard measures, the tidy table and the
// install step.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <ogr_spatialref.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "forcing/forcing.h"
#include "results/fields.h"
#include "io/run_record.h"
#include "results/results_module.h"
#include "results/grids.h"
#include "results/hazard.h"
#include "results/placement.h"
#include "results/tidy.h"
#include "state/wall.h"
#include "test_util.h"

namespace surgecast {
namespace {

using namespace test;
namespace res = results;

// A small case that floods its land (small_bay: 12 x 8 cells, 2 h of surge)
// with a snapshot every 300 steps.
CaseFiles flooding_case() { return small_bay(12, 8, 0.8f, 2.0f, 300, 2.0f); }

// The model after an in-process run of `c`, with the water level of every
// step recorded at the cells asked for.
struct InProcessRun {
  Model m;
  std::vector<std::vector<float>> snapshots;      // eta in raster order, every KOUT steps
  std::vector<std::vector<float>> trace;          // [step][gauge]: eta after the step (0: start)
};

InProcessRun run_in_process(const CaseFiles& c, const std::vector<std::pair<int, int>>& cells = {}) {
  ScratchDir d;
  c.write_to(d);
  InProcessRun r;
  std::ostringstream os;
  io::Transcript out(os);
  CalHooks hooks;
  auto record = [&] {
    std::vector<float> v;
    for (auto [i, j] : cells) v.push_back(r.m.eta(i, j));
    r.trace.push_back(v);
  };
  hooks.before_first_step = record;
  hooks.step_done = [&](int k, int, float) {
    record();
    if (k % r.m.p.KOUT != 0) return;
    std::vector<float> v;
    for (int i = 3; i <= r.m.p.IM + 2; ++i)
      for (int j = 3; j <= r.m.p.JM + 2; ++j) v.push_back(r.m.eta(i, j));
    r.snapshots.push_back(v);
  };
  run(r.m, d.path(), out, hooks);
  return r;
}

std::vector<std::string> split(const std::string& line, char sep = ',') {
  std::vector<std::string> f;
  std::stringstream ss(line);
  for (std::string w; std::getline(ss, w, sep);) f.push_back(w);
  return f;
}

// ----- a run with and without the options -----

TEST(Results, OptionsLeaveTheRunsOwnFilesAsTheyWere) {
  const CaseFiles c = flooding_case();
  ScratchDir plain, extra;
  c.write_to(plain);
  c.write_to(extra);
  extra.write("gauges.txt", "g cell 4 3\n");
  // A temporary that a killed run left in the raster directory.
  fs::create_directories(extra.path() / "r");
  extra.write("r/.max_depth.tif.partial-999999999", "half a raster");
  const RunResult a = run_surgecast(plain.path());
  const RunResult b =
      run_surgecast(extra.path(), {"--rasters", "r", "--gauges", "gauges.txt", "--gauge-every", "5", "--tables-csv",
                                   "--start", "2019-10-12T00:00Z"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);  // the transcript: nothing added
  EXPECT_EQ(without_frame_warning(b.err), "");
  for (const auto& e : fs::directory_iterator(plain.path() / "output")) {
    const std::string name = e.path().filename().string();
    if (name == "run.json") continue;  // its times and its list of files differ
    EXPECT_EQ(read_text(e.path()), extra.read("output/" + name)) << name;
  }
  EXPECT_EQ(plain.read("tempE.dat"), extra.read("tempE.dat"));
  EXPECT_TRUE(fs::exists(extra.path() / "output" / "gauges.csv"));
  EXPECT_TRUE(fs::exists(extra.path() / "output" / "cells.csv"));
  EXPECT_FALSE(fs::exists(extra.path() / "r" / ".max_depth.tif.partial-999999999"));
  // With a start time the NetCDF time axis is calendar time.
  int nc = -1, time = 0;
  ASSERT_EQ(nc_open((extra.path() / "r" / "surgecast.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
  ASSERT_EQ(nc_inq_varid(nc, "time", &time), NC_NOERR);
  char units[64] = {};
  ASSERT_EQ(nc_get_att_text(nc, time, "units", units), NC_NOERR);
  EXPECT_STREQ(units, "minutes since 2019-10-12T00:00");
  nc_close(nc);
  // The run record lists the gauge and tidy tables with the run's files.
  const io::RunRecord rec = io::read_run_record(extra.path());
  EXPECT_TRUE(rec.lists("output/gauges.csv"));
  EXPECT_TRUE(rec.lists("output/cells.csv"));
}

TEST(Results, WrongOptionsStopBeforeAnythingIsReadOrWritten) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--rasters"}, "--rasters needs a value"},
      {{"--rasters="}, "--rasters needs a value"},
      {{"--tables-csv=yes"}, "--tables-csv takes no value"},
      {{"--gauge-every=x", "--gauges=g"}, "--gauge-every needs a whole number"},
      {{"--gauge-every", "0", "--gauges", "g"}, "--gauge-every needs a whole number"},
      {{"--gauge-every", "3"}, "--gauge-every needs --gauges"},
      {{"--gauge-every", "1"}, "--gauge-every needs --gauges"},
      {{"--gauges", "g", "--gauge-every", "2", "--gauge-every", "3"}, "--gauge-every given twice"},
      {{"--checkpoint-every", "5", "--checkpoint-every=6"}, "--checkpoint-every given twice"},
      {{"--gauges", "g", "--gauge-every", "+5"}, "--gauge-every needs a whole number"},
      {{"--start", "yesterday", "--rasters", "r"}, "--start needs a time"},
      {{"--tables-csv", "--frobnicate"}, "unknown argument \"--frobnicate\""},
  };
  for (const auto& tc : cases) {
    ScratchDir d;
    const RunResult r = run_surgecast(d.path(), tc.args);
    EXPECT_EQ(r.status, 2) << tc.says;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(tc.says), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(d.path()));
  }
}

// --start is a calendar time: every field within its range, the day within
// its month (February of a leap year by the Gregorian rule has 29). A valid
// one passes the check and meets the next ("--start needs --rasters").
TEST(Results, StartIsACalendarTime) {
  const struct {
    const char* start;
    const char* says;
  } cases[] = {
      {"2019-19-39T29:59", "found \"2019-19-39T29:59\": month 19 is not 1 to 12"},
      {"2019-02-30T00:00", "found \"2019-02-30T00:00\": day 30 is not 1 to 28 (month 02 of 2019)"},
      {"1900-02-29T00:00", "day 29 is not 1 to 28 (month 02 of 1900)"},  // not a leap year
      {"2019-04-31T12:00", "day 31 is not 1 to 30"},
      {"2019-00-10T12:00", "month 00 is not 1 to 12"},
      {"2019-01-00T12:00", "day 00 is not 1 to 31"},
      {"2019-01-01T24:00", "hour 24 is not 0 to 23"},
      {"2019-01-01T23:60", "minute 60 is not 0 to 59"},
      {"2019-01-01T23:59:60", "second 60 is not 0 to 59"},
      {"2019-1-01T00:00", "not of the form YYYY-MM-DDTHH:MM[:SS]"},
      {"2020-02-29T00:00", "--start needs --rasters"},  // a leap year
      {"2000-02-29T23:59:59", "--start needs --rasters"},  // divisible by 400
      {"2019-12-31 23:59Z", "--start needs --rasters"},
  };
  for (const auto& tc : cases) {
    ScratchDir d;
    const bool valid = std::string(tc.says).rfind("--start needs --rasters", 0) == 0;
    const RunResult r =
        run_surgecast(d.path(), valid ? std::vector<std::string>{"--start", tc.start}
                                      : std::vector<std::string>{"--start", tc.start, "--rasters", "r"});
    EXPECT_EQ(r.status, 2) << tc.start;
    const auto err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    if (!valid) {
      EXPECT_NE(err[0].find("--start needs a time YYYY-MM-DDTHH:MM[:SS] (UTC)"), std::string::npos) << err[0];
    }
    EXPECT_NE(err[0].find(tc.says), std::string::npos) << tc.start << ": " << err[0];
    EXPECT_TRUE(fs::is_empty(d.path()));
  }
}

// Option files that are no regular files stop the run at once with one
// line, without waiting on a FIFO or reading a device to the end; a raster
// directory reached through a link is refused however it is written.
TEST(Results, OptionFilesMustBeRegularAndTheRasterDirectoryNoLink) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--gauges", "fifo"}, "fifo: is not a regular file (a FIFO), expected a text file"},
      {{"--gauges", "/dev/zero"}, "/dev/zero: is not a regular file (a device), expected a text file"},
      {{"--gauges", "sparse"}, "sparse: is too large: 107374182400 bytes"},
      {{"--place", "fifo"}, "fifo: is not a regular file (a FIFO), expected a text file"},
      {{"--place", "/dev/zero"}, "/dev/zero: is not a regular file (a device), expected a text file"},
      {{"--rasters", "lnk"}, "lnk: is a symbolic link; give the directory itself"},
      {{"--rasters", "lnk/"}, "lnk/: is a symbolic link; give the directory itself"},
      {{"--rasters", "lnk/."}, "lnk/.: is a symbolic link; give the directory itself"},
  };
  for (const auto& tc : cases) {
    ScratchDir d;
    flooding_case().write_to(d);
    ASSERT_EQ(::mkfifo((d.path() / "fifo").c_str(), 0600), 0);
    {
      std::ofstream sparse(d.path() / "sparse");
    }
    fs::resize_file(d.path() / "sparse", std::uintmax_t{100} << 30);
    fs::create_directories(d.path() / "elsewhere");
    fs::create_directory_symlink("elsewhere", d.path() / "lnk");
    const RunResult r = run_program(SURGECAST_EXE, d.path(), tc.args, "timeout 60 ");
    EXPECT_EQ(r.status, 1) << tc.says;
    const auto err = non_warning_lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_NE(err[0].find(tc.says), std::string::npos) << err[0];
    EXPECT_TRUE(fs::is_empty(d.path() / "elsewhere")) << tc.says;
    EXPECT_FALSE(fs::exists(d.path() / "output" / "time.csv")) << tc.says;  // stopped before the first step
  }
}

// ----- rasters and NetCDF -----

TEST(Results, GeoTiffsAndNetcdfHoldTheModelsFloats) {
  const CaseFiles c = flooding_case();
  ScratchDir d;
  c.write_to(d);
  const RunResult r = run_surgecast(d.path(), {"--rasters", "rasters"});
  ASSERT_EQ(r.status, 0) << r.err;
  const InProcessRun model = run_in_process(c);
  const Model& m = model.m;
  const int IM = m.p.IM, JM = m.p.JM;
  int flooded = 0;
  for (int i = 3; i <= IM + 2; ++i)
    for (int j = 3; j <= JM + 2; ++j) flooded += m.cell_code(i, j) > 0 && m.dmax(i, j) > 0.2f;
  ASSERT_GT(flooded, 0) << "the fixture should flood some land";

  GDALAllRegister();
  std::unique_ptr<GDALDataset> ds(
      GDALDataset::Open((d.path() / "rasters" / "max_depth.tif").c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  ASSERT_TRUE(ds);
  ASSERT_EQ(ds->GetRasterXSize(), JM);  // columns west to east
  ASSERT_EQ(ds->GetRasterYSize(), IM);  // rows north to south
  EXPECT_STREQ(ds->GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE"), "COG");
  double gt[6];
  ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
  // North up; the top-left corner is half a cell north-west of the first
  // cell's centre (-25999.082 north, -8932.932 east); 11 and 7 spacings span
  // 29950 and 14950 m.
  EXPECT_NEAR(gt[1], 14950.0 / 7, 1e-9);
  EXPECT_NEAR(gt[5], -29950.0 / 11, 1e-9);
  EXPECT_EQ(gt[2], 0.0);
  EXPECT_EQ(gt[4], 0.0);
  EXPECT_NEAR(gt[0] + gt[1] / 2, -8932.932, 1e-6);
  EXPECT_NEAR(gt[3] + gt[5] / 2, -25999.082, 1e-6);
  const OGRSpatialReference* srs = ds->GetSpatialRef();
  ASSERT_TRUE(srs);
  EXPECT_STREQ(srs->GetAuthorityCode(nullptr), "6677");
  GDALRasterBand* band = ds->GetRasterBand(1);
  EXPECT_STREQ(band->GetUnitType(), "m");
  int has_nodata = 0;
  EXPECT_EQ(band->GetNoDataValue(&has_nodata), fields::kNoData);
  EXPECT_TRUE(has_nodata);
  std::vector<float> v(static_cast<size_t>(IM) * static_cast<size_t>(JM));
  ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, JM, IM, v.data(), JM, IM, GDT_Float32, 0, 0, nullptr), CE_None);
  for (int i = 3; i <= IM + 2; ++i)
    for (int j = 3; j <= JM + 2; ++j) {
      const float got = v[static_cast<size_t>(i - 3) * static_cast<size_t>(JM) + static_cast<size_t>(j - 3)];
      if (m.cell_code(i, j) > 0)
        EXPECT_EQ(bits(got), bits(m.dmax(i, j))) << "cell " << i << "," << j;
      else
        EXPECT_EQ(got, fields::kNoData) << "sea cell " << i << "," << j;
    }

  // An arrival field names its depth; all eleven fields are there.
  for (const fields::Field* f : fields::kGridFields)
    EXPECT_TRUE(fs::exists(d.path() / "rasters" / res::raster_name(*f))) << f->name;
  std::unique_ptr<GDALDataset> arr(GDALDataset::Open((d.path() / "rasters" / "arrival_0p5m.tif").c_str()));
  ASSERT_TRUE(arr);
  EXPECT_STREQ(arr->GetMetadataItem("ARRIVAL_DEPTH_M"), "0.5");
  EXPECT_STREQ(arr->GetMetadataItem("UNITS"), "min");
  EXPECT_STREQ(arr->GetMetadataItem("SURGECAST_VERSION"), SURGECAST_VERSION);
  // The rasters carry the name of the run in the record, which lists them.
  const io::RunRecord record = io::read_run_record(d.path());
  EXPECT_EQ(record.run.size(), 32u);
  EXPECT_EQ(std::string(arr->GetMetadataItem("SURGECAST_RUN")), record.run);
  EXPECT_TRUE(record.lists("rasters/arrival_0p5m.tif"));
  EXPECT_TRUE(record.lists("rasters/surgecast.nc"));

  // The NetCDF file: the same largest depth, and a water-level slice per
  // snapshot at the end time of its step.
  int nc = -1;
  ASSERT_EQ(nc_open((d.path() / "rasters" / "surgecast.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
  int var = 0;
  ASSERT_EQ(nc_inq_varid(nc, "max_depth", &var), NC_NOERR);
  std::vector<float> nv(v.size());
  ASSERT_EQ(nc_get_var_float(nc, var, nv.data()), NC_NOERR);
  for (size_t n = 0; n < v.size(); ++n) EXPECT_EQ(bits(nv[n]), bits(v[n])) << n;
  // CF: every field with its unit, the grid mapping and the coordinates.
  auto text_attr = [&](int v, const char* name) {
    size_t len = 0;
    if (nc_inq_attlen(nc, v, name, &len) != NC_NOERR) return std::string("(none)");
    std::string t(len, '\0');
    nc_get_att_text(nc, v, name, t.data());
    return t;
  };
  EXPECT_EQ(text_attr(NC_GLOBAL, "Conventions"), "CF-1.8");
  for (const fields::Field* f : fields::kGridFields) {
    int fv = 0;
    ASSERT_EQ(nc_inq_varid(nc, fields::plain_name(*f).c_str(), &fv), NC_NOERR) << f->name;
    EXPECT_EQ(text_attr(fv, "units"), f->unit) << f->name;
    EXPECT_EQ(text_attr(fv, "grid_mapping"), "crs") << f->name;
    EXPECT_EQ(text_attr(fv, "coordinates"), "lat lon") << f->name;
  }
  int crs = 0;
  ASSERT_EQ(nc_inq_varid(nc, "crs", &crs), NC_NOERR);
  EXPECT_EQ(text_attr(crs, "grid_mapping_name"), "transverse_mercator");
  int time_dim = 0;
  size_t slices = 0;
  ASSERT_EQ(nc_inq_dimid(nc, "time", &time_dim), NC_NOERR);
  ASSERT_EQ(nc_inq_dimlen(nc, time_dim, &slices), NC_NOERR);
  ASSERT_EQ(slices, model.snapshots.size());
  ASSERT_GT(slices, 1u);
  int level = 0, time = 0;
  ASSERT_EQ(nc_inq_varid(nc, "water_level", &level), NC_NOERR);
  ASSERT_EQ(nc_inq_varid(nc, "time", &time), NC_NOERR);
  for (size_t s = 0; s < slices; ++s) {
    std::vector<float> lv(v.size());
    const size_t start[3] = {s, 0, 0}, count[3] = {1, static_cast<size_t>(IM), static_cast<size_t>(JM)};
    ASSERT_EQ(nc_get_vara_float(nc, level, start, count, lv.data()), NC_NOERR);
    // The level of the wet cells (depth above 0.2 m); fill on the dry ones.
    for (size_t n = 0; n < lv.size(); ++n) {
      const float eta = model.snapshots[s][n];
      const bool wet = eta - m.bed_level(3 + static_cast<int>(n) / JM, 3 + static_cast<int>(n) % JM) > kWetDepth;
      ASSERT_EQ(bits(lv[n]), bits(wet ? eta : fields::kNoData)) << s << " " << n;
    }
    double minutes = 0;
    ASSERT_EQ(nc_get_var1_double(nc, time, &s, &minutes), NC_NOERR);
    EXPECT_DOUBLE_EQ(minutes, static_cast<double>((s + 1) * 300) * 2.0 / 60.0);  // KOUT 300, DT 2 s
  }
  nc_close(nc);
}

// The NetCDF file for analysis, on a case with walls and DT = 3.6 s: 11 x 7
// cells of 100 x 90 m, a wall (ground 600 m, more than 500 m above the still
// water) on land at map line 2, column 3 and at sea at line 9, column 6. The
// snapshot of step KOUT = 1000 lies at 1000 * 3.6 / 60 = 60.0 minutes
// exactly. Walls are fill in water_level, depth and bed_elevation;
// bed_elevation is the model's bed; depth is level - bed where the level is
// given (wet) and 0 on the other cells; the file carries the name of the run
// in the record that lists it. In the arrival rasters a land cell never reached is nodata, and the
// land mask says it is land.
TEST(Results, NetcdfHoldsLevelDepthAndBedAndNeverArrivedIsNodata) {
  CaseFiles c = small_bay(11, 7, 0.8f, 1.5f, 1000, 3.6f);
  c.card = card_text(3.6f, 100, 90, 0.0f, 11, 7, 0, -1, 1000);
  {
    std::vector<std::string> rows = lines_of(c.depth);  // header, then one row a line: 0 and 7 values
    auto wall = [&](int line, int column) {
      std::istringstream in(rows[static_cast<size_t>(line)]);
      std::vector<std::string> v;
      for (std::string w; in >> w;) v.push_back(w);
      v[static_cast<size_t>(column)] = "600";
      std::string s;
      for (const auto& w : v) s += (s.empty() ? "" : " ") + w;
      rows[static_cast<size_t>(line)] = s;
    };
    wall(2, 3);
    wall(9, 6);
    c.depth.clear();
    for (const auto& r : rows) c.depth += r + "\n";
  }
  ScratchDir d;
  c.write_to(d);
  const RunResult r = run_surgecast(d.path(), {"--rasters", "rasters"});
  ASSERT_EQ(r.status, 0) << r.err;
  const InProcessRun model = run_in_process(c);
  const Model& m = model.m;
  const int IM = m.p.IM, JM = m.p.JM;
  ASSERT_TRUE(is_wall(m.still_depth(2 + 2, 3 + 2)));
  ASSERT_TRUE(is_wall(m.still_depth(9 + 2, 6 + 2)));
  const size_t cells = static_cast<size_t>(IM) * static_cast<size_t>(JM);
  auto wall_at = [&](size_t n) { return is_wall(m.still_depth(3 + static_cast<int>(n) / JM, 3 + static_cast<int>(n) % JM)); };
  int nc = -1;
  ASSERT_EQ(nc_open((d.path() / "rasters" / "surgecast.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
  auto var = [&](const char* name) {
    int v = -1;
    EXPECT_EQ(nc_inq_varid(nc, name, &v), NC_NOERR) << name;
    return v;
  };
  std::vector<float> bed(cells);
  ASSERT_EQ(nc_get_var_float(nc, var("bed_elevation"), bed.data()), NC_NOERR);
  for (size_t n = 0; n < cells; ++n) {
    const float model_bed = m.bed_level(3 + static_cast<int>(n) / JM, 3 + static_cast<int>(n) % JM);
    EXPECT_EQ(bits(bed[n]), bits(wall_at(n) ? fields::kNoData : model_bed)) << n;
  }
  size_t slices = 0;
  int time_dim = 0;
  ASSERT_EQ(nc_inq_dimid(nc, "time", &time_dim), NC_NOERR);
  ASSERT_EQ(nc_inq_dimlen(nc, time_dim, &slices), NC_NOERR);
  ASSERT_EQ(slices, 1u);  // 1.5 h = 1500 steps: the snapshot of step 1000
  const size_t first = 0;
  double minutes = 0;
  ASSERT_EQ(nc_get_var1_double(nc, var("time"), &first, &minutes), NC_NOERR);
  EXPECT_EQ(minutes, 60.0);
  std::vector<float> level(cells), depth(cells);
  const size_t start[3] = {0, 0, 0}, count[3] = {1, static_cast<size_t>(IM), static_cast<size_t>(JM)};
  ASSERT_EQ(nc_get_vara_float(nc, var("water_level"), start, count, level.data()), NC_NOERR);
  ASSERT_EQ(nc_get_vara_float(nc, var("depth"), start, count, depth.data()), NC_NOERR);
  int wet = 0, dry = 0;
  for (size_t n = 0; n < cells; ++n) {
    if (wall_at(n)) {
      EXPECT_EQ(level[n], fields::kNoData) << n;
      EXPECT_EQ(depth[n], fields::kNoData) << n;
    } else if (level[n] == fields::kNoData) {
      ++dry;
      EXPECT_EQ(bits(depth[n]), bits(0.0f)) << n;
      EXPECT_LE(model.snapshots[0][n] - bed[n], kWetDepth) << n;
    } else {
      ++wet;
      EXPECT_EQ(bits(level[n]), bits(model.snapshots[0][n])) << n;
      EXPECT_EQ(bits(depth[n]), bits(level[n] - bed[n])) << n;
      EXPECT_GT(depth[n], kWetDepth) << n;
    }
  }
  EXPECT_GT(wet, 0);
  EXPECT_GT(dry, 0);
  // The file names the run on record (which lists the file by its name, so
  // cannot be named by a hash inside it).
  size_t len = 0;
  ASSERT_EQ(nc_inq_attlen(nc, NC_GLOBAL, "surgecast_run", &len), NC_NOERR);
  std::string run(len, '\0');
  nc_get_att_text(nc, NC_GLOBAL, "surgecast_run", run.data());
  const io::RunRecord record = io::read_run_record(d.path());
  EXPECT_EQ(run, record.run);
  EXPECT_TRUE(record.lists("rasters/surgecast.nc"));
  nc_close(nc);

  // Arrival of 3 m: never on any land cell of this small surge; nodata there,
  // as on the sea, while the land mask is 1 on land and 0 at sea.
  GDALAllRegister();
  auto raster = [&](const char* name) {
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open((d.path() / "rasters" / name).c_str(), GDAL_OF_RASTER));
    std::vector<float> v(cells);
    EXPECT_TRUE(ds) << name;
    if (ds) {
      EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, JM, IM, v.data(), JM, IM, GDT_Float32, 0, 0, nullptr),
                CE_None);
    }
    return v;
  };
  const std::vector<float> arrival = raster("arrival_3m.tif"), arrival_02 = raster("arrival_0p2m.tif"),
                           land = raster("land_mask.tif");
  int never = 0, came = 0;
  for (size_t n = 0; n < cells; ++n) {
    const int i = 3 + static_cast<int>(n) / JM, j = 3 + static_cast<int>(n) % JM;
    const bool is_land = m.cell_code(i, j) > 0;
    EXPECT_EQ(land[n], is_land ? 1.0f : 0.0f) << n;
    EXPECT_EQ(arrival[n], fields::kNoData) << n;
    if (!is_land) continue;
    ASSERT_EQ(m.arrival[5](i, j), fields::kNotSet) << n;  // the table's 99999
    if (m.arrival[0](i, j) == fields::kNotSet) {
      ++never;
      EXPECT_EQ(arrival_02[n], fields::kNoData) << n;
    } else {
      ++came;
      EXPECT_EQ(bits(arrival_02[n]), bits(m.arrival[0](i, j))) << n;
    }
  }
  EXPECT_GT(never, 0);
  EXPECT_GT(came, 0);
  std::unique_ptr<GDALDataset> meta(GDALDataset::Open((d.path() / "rasters" / "arrival_3m.tif").c_str()));
  ASSERT_TRUE(meta);
  EXPECT_NE(std::string(meta->GetMetadataItem("NEVER")).find("nodata"), std::string::npos);
}

// ----- placement -----

TEST(Placement, FixedFrameIsZoneIXOfJapan) {
  // The tables' north-west cell (-25999.082, -8932.932) and the reference
  // latitude and longitude of the track scaling, 35.7656 N 139.7347 E, are
  // the same point to 15 m (0.06 of a 250 m cell) in EPSG:6677.
  res::Projection p(surgecast::kFixedCrs);
  double north = 0, east = 0;
  p.to_plane(35.7656, 139.7347, north, east);
  EXPECT_NEAR(north, surgecast::kFixedNorth, 15.0);
  EXPECT_NEAR(east, surgecast::kFixedEast, 15.0);
}

Params grid_params(int im, int jm, float dx, float dy) {
  Params p;
  p.IM = im;
  p.JM = jm;
  p.DX = dx;
  p.DY = dy;
  return p;
}

// Reads a track of the given points with the placement as main wires it.
Track placed_track(const res::Frame& f, const Params& p, const std::vector<std::pair<double, double>>& points) {
  std::ostringstream track;
  track << "interval\n60\ntime lat lon pressure unused\n";
  track.precision(10);
  for (size_t n = 0; n < points.size(); ++n)
    track << 60 * n << " " << points[n].first << " " << points[n].second << " 960 0\n";
  ScratchDir d;
  d.write("TyphoonTrack.dat", track.str());
  Model m;
  m.p = p;
  std::ostringstream os;
  io::Transcript out(os);
  const res::Projection proj(f.crs);
  TYREAD(m, d.path(), out, {}, [&](float lat, float lon, float& south, float& east) {
    res::track_position(proj, f, lat, lon, south, east);
  });
  return m.track;
}

TEST(Placement, TrackInLatitudeAndLongitudeLandsOnTheCellsProjSays) {
  // A 40 x 30 grid of 250 by 320 m cells whose first cell centre is 51 N 2 E
  // (UTM zone 31 north by default), facing south and turned to face east and
  // south-east; track points at the centres PROJ gives for three cells land
  // (i - 3) DX grid-south and (j - 3) DY grid-east of the first.
  for (const char* azimuth : {"", "azimuth = 90\n", "azimuth = 135\n"}) {
    ScratchDir d;
    d.write("place.txt", std::string("# first cell centre\nlatitude = 51.0\nlongitude = 2.0\n") + azimuth);
    res::Frame f = res::read_placement(d.path() / "place.txt", "place.txt");
    EXPECT_EQ(f.crs, "EPSG:32631");
    const Params p = grid_params(40, 30, 250.0f, 320.0f);
    res::set_steps(f, p);
    const res::Projection proj(f.crs);
    const std::pair<int, int> cells[] = {{3, 3}, {12, 20}, {42, 32}};
    std::vector<std::pair<double, double>> points;
    for (auto [i, j] : cells) {
      double lat = 0, lon = 0;
      const res::PlanePoint c = f.centre(i, j);
      proj.to_geographic(c.north, c.east, lat, lon);
      points.push_back({lat, lon});
    }
    const Track t = placed_track(f, p, points);
    ASSERT_EQ(t.NTRACK, 3);
    for (int k = 1; k <= 3; ++k) {
      const auto [i, j] = cells[k - 1];
      // Read as 32-bit floats, a latitude near 51 carries 4e-6 degrees, 0.4 m.
      EXPECT_NEAR(t.track_i[static_cast<size_t>(k)], (i - 3) * 250.0, 1.0) << azimuth << k;
      EXPECT_NEAR(t.track_j[static_cast<size_t>(k)], (j - 3) * 320.0, 1.0) << azimuth << k;
    }
  }
}

TEST(Placement, AtTheFixedCornerTheExampleGridAgreesWithTheFixedScaling) {
  // The example bay (120 x 60 cells of 250 m, spanning the fixed 0.26989746
  // by 0.16500854 degrees) and its track, read once with the fixed scaling
  // and once placed at the reference corner in zone IX. The scaling is
  // linear and gives the grid 30000 by 15000 m; the projection measures
  // about 29950 by 14920 m over those degrees. While the storm is over the
  // grid (every forcing refresh, 10 minutes apart) its centre agrees to a
  // tenth of a cell; anywhere over the grid the two part by less than 0.35
  // cells (50 m along i at the south edge, 80 m along j at the east edge).
  ScratchDir d;
  for (const char* f : {"card.dat", "TyphoonTrack.dat"})
    fs::copy_file(fs::path(SURGECAST_SOURCE_DIR) / "examples" / "bay" / f, d.path() / f);
  d.write("place.txt", "crs = EPSG:6677\nlatitude = 35.7656\nlongitude = 139.7347\n");
  std::ostringstream os;
  io::Transcript out(os);
  Model fixed, placed;
  CREAD(fixed, d.path(), out);
  CREAD(placed, d.path(), out);
  ASSERT_EQ(fixed.p.IM, 120);
  ASSERT_EQ(fixed.p.JM, 60);
  TYREAD(fixed, d.path(), out);
  res::Frame f = res::read_placement(d.path() / "place.txt", "place.txt");
  res::set_steps(f, placed.p);
  const res::Projection proj(f.crs);
  TYREAD(placed, d.path(), out, {}, [&](float lat, float lon, float& south, float& east) {
    res::track_position(proj, f, lat, lon, south, east);
  });
  const float cell = 250.0f, extent_i = 120 * cell, extent_j = 60 * cell;
  int over = 0;
  for (float t = 0; t <= 1500.0f; t += 10.0f) {
    const StormState a = storm_state(fixed.track, t), b = storm_state(placed.track, t);
    if (a.xc < 0 || a.xc > extent_i || a.yc < 0 || a.yc > extent_j) continue;
    ++over;
    EXPECT_LE(std::fabs(a.xc - b.xc), 0.1f * cell) << "t = " << t;
    EXPECT_LE(std::fabs(a.yc - b.yc), 0.1f * cell) << "t = " << t;
  }
  EXPECT_GT(over, 0) << "the example's storm crosses the grid";
  // Over the whole grid, points on a 5 x 5 lattice of the fixed degrees.
  std::ostringstream track;
  track << "interval\n60\ntime lat lon pressure unused\n";
  track.precision(10);
  for (int a = 0; a <= 4; ++a)
    for (int b = 0; b <= 4; ++b)
      track << 0 << " " << 35.7656 - 0.26989746 * a / 4 << " " << 139.7347 + 0.16500854 * b / 4 << " 960 0\n";
  d.write("TyphoonTrack.dat", track.str());
  TYREAD(fixed, d.path(), out);
  TYREAD(placed, d.path(), out, {}, [&](float lat, float lon, float& south, float& east) {
    res::track_position(proj, f, lat, lon, south, east);
  });
  ASSERT_EQ(placed.track.NTRACK, 25);
  for (size_t n = 1; n <= 25; ++n) {
    EXPECT_LE(std::fabs(fixed.track.track_i[n] - placed.track.track_i[n]), 0.35f * cell) << n;
    EXPECT_LE(std::fabs(fixed.track.track_j[n] - placed.track.track_j[n]), 0.35f * cell) << n;
  }
}

TEST(Placement, TablesAndTranscriptFollowThePlacement) {
  // A placed run labels the tables with northing and easting of the CRS and
  // echoes the projected track; the results differ from the fixed frame's.
  const CaseFiles c = flooding_case();
  ScratchDir d;
  c.write_to(d);
  d.write("place.txt", "crs = EPSG:6677\nnorthing = -30000\neasting = 1000\n");
  const RunResult r = run_surgecast(d.path(), {"--place", "place.txt", "--tables-csv", "--rasters", "r"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The rasters: cells of DX x DY = 100 m from the placed corner, north up.
  GDALAllRegister();
  std::unique_ptr<GDALDataset> ds(GDALDataset::Open((d.path() / "r" / "max_depth.tif").c_str()));
  ASSERT_TRUE(ds);
  double gt[6];
  ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
  const double expected[6] = {1000 - 50, 100, 0, -30000 + 50, 0, -100};
  for (int n = 0; n < 6; ++n) EXPECT_DOUBLE_EQ(gt[n], expected[n]) << n;
  const auto dmax = lines_of(d.read("output/dmax.csv"));
  ASSERT_GT(dmax.size(), 1u);
  // Rows run south to north from the last land row (line 4): northing
  // -30000 - 3 x 100, easting 1000 of the first column.
  EXPECT_EQ(dmax[1].substr(0, 18), "-30300.0,  1000.0,");
  const auto cells = lines_of(d.read("output/cells.csv"));
  ASSERT_GT(cells.size(), 1u);
  EXPECT_EQ(cells[1].substr(0, 20), "-30000.000,1000.000,");
  // The track echo: the first point (35.80 N, 139.60 E) lies north-west of
  // the corner, so both its distances are negative. The zone's origin is
  // 36 N, 139 50' E, scale 0.9999. East: -0.2333 deg x 90390 m/deg at 35.8 N
  // x 0.9999 = -21089 m, less the corner's 1000: -22089. South: 0.2 deg x
  // 110955 m/deg x 0.9999 = 22189 m south of 36 N, 25 m less off the central
  // meridian: northing -22164, 7836 m north of the corner's -30000.
  const auto echo = lines_of(r.out);
  size_t first = 0;
  while (first < echo.size() && echo[first].find(":::DPREAD END:::") == std::string::npos) ++first;
  ASSERT_LT(first + 1, echo.size()) << r.out;
  float minutes = -1, east = 0, south = 0;
  std::istringstream(echo[first + 1]) >> minutes >> east >> south;
  EXPECT_EQ(minutes, 0.0f) << echo[first + 1];
  EXPECT_NEAR(east, -22089.0f, 10.0f) << echo[first + 1];
  EXPECT_NEAR(south, -7836.0f, 10.0f) << echo[first + 1];
  // The run record says where the run put the grid, for the tools that read
  // its results: the CRS, the first cell's centre, the cells' 100 x 100 m.
  const io::RunRecord rec = io::read_run_record(d.path());
  EXPECT_TRUE(rec.placed);
  EXPECT_EQ(rec.placement.crs, "EPSG:6677");
  EXPECT_EQ(rec.placement.north, -30000.0);
  EXPECT_EQ(rec.placement.east, 1000.0);
  EXPECT_EQ(rec.placement.step_i, 100.0);
  EXPECT_EQ(rec.placement.step_j, 100.0);
  ScratchDir fixed;
  c.write_to(fixed);
  const RunResult f = run_surgecast(fixed.path());
  EXPECT_NE(r.out, f.out);
}

TEST(Placement, ATurnedGridCarriesItsAzimuthIntoEveryResult) {
  // The flooding case with DX = 100 m, DY = 80 m, its first cell centre at
  // northing -30000, easting 1000 of zone IX and its open edge facing east
  // (azimuth 90): grid-south is east and grid-east is north, so cell (i, j)'s
  // centre is at northing -30000 + (j - 3) 80, easting 1000 + (i - 3) 100.
  // The last cell, (14, 10): northing -30000 + 560 = -29440, easting
  // 1000 + 1100 = 2100. Line 1 (the land rows) lies west, the sea east.
  CaseFiles c = flooding_case();
  c.card = card_text(2.0f, 100, 80, 0.0f, 12, 8, 0, -1, 300);
  ScratchDir d;
  c.write_to(d);
  d.write("place.txt", "crs = EPSG:6677\nnorthing = -30000\neasting = 1000\nazimuth = 90\n");
  // Two gauges on the last cell: by map line and column, and by the latitude
  // and longitude of its centre.
  double lat = 0, lon = 0;
  res::Projection("EPSG:6677").to_geographic(-29440, 2100, lat, lon);
  std::ostringstream g;
  g.precision(12);
  g << "last cell 12 8\npier " << lat << " " << lon << "\n";
  d.write("gauges.txt", g.str());
  const RunResult r =
      run_surgecast(d.path(), {"--place", "place.txt", "--tables-csv", "--rasters", "r", "--gauges", "gauges.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The rasters: GDAL's geotransform puts the centre of each cell where the
  // frame does, to 1 mm (pixel centre: column j - 3 + 0.5, row i - 3 + 0.5).
  GDALAllRegister();
  std::unique_ptr<GDALDataset> ds(GDALDataset::Open((d.path() / "r" / "max_depth.tif").c_str()));
  ASSERT_TRUE(ds);
  EXPECT_EQ(ds->GetRasterXSize(), 8);
  EXPECT_EQ(ds->GetRasterYSize(), 12);
  double gt[6];
  ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
  const struct {
    int i, j;
    double north, east;
  } cells[] = {{3, 3, -30000, 1000}, {14, 10, -29440, 2100}, {5, 9, -29520, 1200}};
  for (const auto& cell : cells) {
    const double col = cell.j - 3 + 0.5, row = cell.i - 3 + 0.5;
    EXPECT_NEAR(gt[0] + col * gt[1] + row * gt[2], cell.east, 1e-3) << cell.i << "," << cell.j;
    EXPECT_NEAR(gt[3] + col * gt[4] + row * gt[5], cell.north, 1e-3) << cell.i << "," << cell.j;
  }
  // The NetCDF file: rows and columns of the map with each cell's northing
  // and easting as 2-D auxiliary coordinates.
  int nc = -1;
  ASSERT_EQ(nc_open((d.path() / "r" / "surgecast.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
  int dim = 0, v_n = 0, v_e = 0, v_depth = 0;
  EXPECT_EQ(nc_inq_dimid(nc, "row", &dim), NC_NOERR);
  EXPECT_EQ(nc_inq_dimid(nc, "column", &dim), NC_NOERR);
  ASSERT_EQ(nc_inq_varid(nc, "northing", &v_n), NC_NOERR);
  ASSERT_EQ(nc_inq_varid(nc, "easting", &v_e), NC_NOERR);
  ASSERT_EQ(nc_inq_varid(nc, "max_depth", &v_depth), NC_NOERR);
  int ndims = 0;
  ASSERT_EQ(nc_inq_varndims(nc, v_n, &ndims), NC_NOERR);
  EXPECT_EQ(ndims, 2);
  for (const auto& cell : cells) {
    const size_t at[2] = {static_cast<size_t>(cell.i - 3), static_cast<size_t>(cell.j - 3)};
    double north = 0, east = 0;
    ASSERT_EQ(nc_get_var1_double(nc, v_n, at, &north), NC_NOERR);
    ASSERT_EQ(nc_get_var1_double(nc, v_e, at, &east), NC_NOERR);
    EXPECT_NEAR(north, cell.north, 1e-6);
    EXPECT_NEAR(east, cell.east, 1e-6);
  }
  size_t len = 0;
  ASSERT_EQ(nc_inq_attlen(nc, v_depth, "coordinates", &len), NC_NOERR);
  std::string coordinates(len, '\0');
  nc_get_att_text(nc, v_depth, "coordinates", coordinates.data());
  EXPECT_EQ(coordinates, "northing easting lat lon");
  nc_close(nc);
  // The tidy table: the first land cell (3, 3) at its northing and easting.
  const auto table = lines_of(d.read("output/cells.csv"));
  ASSERT_GT(table.size(), 1u);
  EXPECT_EQ(table[1].substr(0, 20), "-30000.000,1000.000,");
  // The result tables: each line's x and y are the northing and easting of
  // a land cell's centre, -30000 + (j - 3) 80 and 1000 + (i - 3) 100, both
  // whole in float, so the cell is (3 + (y - 1000) / 100, 3 + (x + 30000) /
  // 80) exactly; the lines list the land cells in table order (j up, i
  // down), one line for each of the tidy table's cells.
  for (const char* name : {"output/time.csv", "output/dmax.csv", "output/Xmax.csv"}) {
    const auto rows = lines_of(d.read(name));
    ASSERT_EQ(rows.size(), table.size()) << name;
    int last_i = 0, last_j = 0;
    for (size_t n = 1; n < rows.size(); ++n) {
      const auto f = split(rows[n]);
      ASSERT_GE(f.size(), 3u) << name;
      const double x = std::stod(f[0]), y = std::stod(f[1]);
      const double i = 3 + (y - 1000) / 100, j = 3 + (x + 30000) / 80;
      ASSERT_EQ(i, std::floor(i)) << name << ":" << n + 1 << ": " << rows[n];
      ASSERT_EQ(j, std::floor(j)) << name << ":" << n + 1 << ": " << rows[n];
      EXPECT_TRUE(i >= 3 && i <= 14 && j >= 3 && j <= 10) << name << ":" << n + 1;
      EXPECT_TRUE(j > last_j || (j == last_j && i < last_i)) << name << ":" << n + 1 << ": " << rows[n];
      last_i = static_cast<int>(i);
      last_j = static_cast<int>(j);
    }
  }
  // The map tool reads those tables as the run placed them.
  const RunResult map = run_program(SURGECAST_MAP_EXE, d.path(), {"depth"});
  EXPECT_EQ(map.status, 0) << map.err;
  // The track echo: the first point lies 7836 m north and 22089 m west of
  // cell (3, 3) (worked in TablesAndTranscriptFollowThePlacement); north is
  // grid-east here and east grid-south, so the point is 7836 m grid-east
  // and 22089 m grid-north (south -22089).
  const auto echo = lines_of(r.out);
  size_t first = 0;
  while (first < echo.size() && echo[first].find(":::DPREAD END:::") == std::string::npos) ++first;
  ASSERT_LT(first + 1, echo.size()) << r.out;
  float minutes = -1, east = 0, south = 0;
  std::istringstream(echo[first + 1]) >> minutes >> east >> south;
  EXPECT_EQ(minutes, 0.0f) << echo[first + 1];
  EXPECT_NEAR(east, 7836.0f, 10.0f) << echo[first + 1];
  EXPECT_NEAR(south, -22089.0f, 10.0f) << echo[first + 1];
  // Both gauges read the same cell, row by row.
  const auto rows = lines_of(d.read("output/gauges.csv"));
  ASSERT_GT(rows.size(), 2u);
  EXPECT_EQ(rows[0], "step,minutes,last_level_m,last_depth_m,pier_level_m,pier_depth_m");
  for (size_t n = 1; n < rows.size(); ++n) {
    const auto f = split(rows[n]);
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[2], f[4]) << rows[n];
    EXPECT_EQ(f[3], f[5]) << rows[n];
  }
}

TEST(Placement, TheStartInThePlacementFileGivesTheCalendarTimeAxis) {
  // The placement file's start is model time 0 of the NetCDF time axis; an
  // explicit --start wins; without either the axis is in model minutes.
  const struct {
    const char* place_start;
    std::vector<std::string> args;
    const char* units;
  } cases[] = {
      {"start = 2019-10-12T06:00Z\n", {}, "minutes since 2019-10-12T06:00"},
      {"start = 2019-10-12T06:00Z\n", {"--start", "2020-01-02T03:04"}, "minutes since 2020-01-02T03:04"},
      {"", {}, "minutes"},
  };
  for (const auto& tc : cases) {
    ScratchDir d;
    flooding_case().write_to(d);
    d.write("place.txt", std::string("crs = EPSG:6677\nnorthing = -30000\neasting = 1000\n") + tc.place_start);
    std::vector<std::string> args = {"--place", "place.txt", "--rasters", "r"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    const RunResult r = run_surgecast(d.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    int nc = -1, time = 0;
    ASSERT_EQ(nc_open((d.path() / "r" / "surgecast.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(nc, "time", &time), NC_NOERR);
    size_t len = 0;
    ASSERT_EQ(nc_inq_attlen(nc, time, "units", &len), NC_NOERR);
    std::string units(len, '\0');
    nc_get_att_text(nc, time, "units", units.data());
    nc_close(nc);
    EXPECT_EQ(units, tc.units) << tc.place_start;
  }
}

TEST(Placement, TheStormTurnsWithTheLatitudeOfTheGridCentre) {
  // The storm's |f|/2 comes from the latitude of the grid's centre, which
  // the run record states. The 12 x 8 grid of 100 m cells has its centre
  // 5.5 cells (550 m) grid-south and 3.5 cells grid-east of the north-west
  // cell. On UTM zone 51's central meridian (123 E) grid south is true south
  // and the scale is 0.9996: 550 m of grid are 550.22 m on the ground, at
  // 110644.9 m per degree of latitude near 14.6 (111132.954 - 559.822 cos
  // 29.2 deg + 1.175 cos 58.4 deg): 0.0049728 degrees. A north-west cell at
  // 14.6049728 N puts the centre at 14.6 N, one at 14.5950272 S at 14.6 S.
  // There |f|/2 = 7.2921159e-5 x sin(14.6 deg) = 7.2921159e-5 x 0.25206936 =
  // 1.8381190e-5 1/s; TYPHOON's use of it is Coriolis.* (forcing_test).
  CaseFiles c = flooding_case();
  c.track = "track interval (minutes)\n60\ntime lat lon pressure unused\n"
            "0 14.80 122.90 960 0\n60 14.70 122.95 955 0\n120 14.60 123.00 950 0\n180 14.50 123.05 955 0\n";
  // Turned to face east (azimuth 90), the centre lies 3.5 cells (350 m of
  // grid, 350.14 m on the ground) grid-east, that is north, of the first
  // cell: 0.0031645 degrees, so a first cell at 14.5968355 N puts it at 14.6 N.
  for (const char* lat : {"14.6049728", "-14.5950272", "14.5968355 azimuth 90"}) {
    ScratchDir d;
    c.write_to(d);
    std::string text = lat;
    if (const auto blank = text.find(' '); blank != std::string::npos)
      text = text.substr(0, blank) + "\nlongitude = 123\nazimuth = " + text.substr(text.rfind(' ') + 1) + "\n";
    else
      text += "\nlongitude = 123\n";
    d.write("place.txt", "latitude = " + text);
    const RunResult r = run_surgecast(d.path(), {"--place", "place.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const io::RunRecord rec = io::read_run_record(d.path());
    EXPECT_TRUE(rec.placed);
    EXPECT_NEAR(rec.storm_latitude, lat[0] == '-' ? -14.6 : 14.6, 2e-6) << lat;
    EXPECT_NEAR(rec.half_coriolis, 1.8381190e-5, 1e-12) << lat;
    // The float the storm used: Omega sin(latitude) rounded once.
    EXPECT_EQ(static_cast<float>(rec.half_coriolis),
              static_cast<float>(std::fabs(7.2921159e-5 * std::sin(rec.storm_latitude * 3.14159265358979323846 / 180))));
  }
  // An unplaced run keeps the fixed constants and says nothing of them.
  ScratchDir fixed;
  flooding_case().write_to(fixed);
  ASSERT_EQ(run_surgecast(fixed.path()).status, 0);
  EXPECT_EQ(fixed.read("output/run.json").find("storm"), std::string::npos);
}

// A CRS may be a PROJ string, whose terms hold "=" themselves: the key ends
// at the first one. Zone IX of Japan written out (origin 36 N, 139 50' E,
// scale 0.9999, no false easting or northing) puts its origin at (0, 0).
TEST(Placement, ACrsMayBeAProjString) {
  const std::string zone9 =
      "+proj=tmerc +lat_0=36 +lon_0=139.833333333333 +k=0.9999 +x_0=0 +y_0=0 +ellps=GRS80 +units=m +no_defs +type=crs";
  const res::Frame f =
      res::parse_placement("crs = " + zone9 + "\nnorthing = -30000\neasting = 1000\n", "place.txt", nullptr);
  EXPECT_EQ(f.crs, zone9);
  EXPECT_EQ(f.north0, -30000.0);
  EXPECT_EQ(f.east0, 1000.0);
  double north = 1, east = 1;
  res::Projection(f.crs).to_plane(36.0, 139.833333333333, north, east);
  EXPECT_NEAR(north, 0.0, 1e-3);
  EXPECT_NEAR(east, 0.0, 1e-3);
}

TEST(Placement, BadPlacementFilesNameTheirLine) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"latitude = 35\n", "expected both latitude and longitude"},
      {"latitude = north\nlongitude = 139\n", "place.txt:1: expected a number (latitude)"},
      {"latitude = 35\nlongitude = 0x8b\n", "place.txt:2: expected a number (longitude)"},  // not 139 in hex
      {"crs = EPSG:6677\nnorthing = 0\n", "expected crs, northing and easting"},
      {"crs = EPSG:999999\nnorthing = 0\neasting = 0\n", "place.txt:1: unknown coordinate reference system"},
      {"latitude = 35\nlongitude = 139\nnorthing = 0\n", "expected either latitude and longitude"},
      {"height = 3\n", "place.txt:1: unknown key \"height\""},
      {"latitude = 35\nlongitude = 139\nazimuth = 360\n", "place.txt:3: the azimuth of the open edge must lie in 0..360"},
      {"latitude = 35\nlongitude = 139\nazimuth = -90\n", "place.txt:3: the azimuth of the open edge must lie in 0..360"},
      {"latitude = 35\nlongitude = 139\nazimuth = east\n", "place.txt:3: expected a number (azimuth)"},
      {"latitude = 35\nlongitude = 139\nstart = 2019-02-29T00:00\n",
       "place.txt:3: expected the start as a time YYYY-MM-DDTHH:MM[:SS] (UTC), found \"2019-02-29T00:00\": day 29 is "
       "not 1 to 28"},
      // Cells of DX x DY metres need a plane in metres.
      {"latitude = 14.6\nlongitude = 120.95\ncrs = EPSG:4326\n",
       "place.txt:3: EPSG:4326 is geographic (latitude and longitude in degrees)"},
      {"# Galveston, Texas South Central in US survey feet\ncrs = EPSG:2278\nnorthing = 13700000\neasting = 3200000\n",
       "place.txt:2: EPSG:2278 has its axes in US survey foot, not in metres"},
      {"crs = EPSG:4978\nnorthing = 0\neasting = 0\n", "place.txt:1: EPSG:4978 is geocentric"},
      // A corner no point of the Earth has in the plane: its inverse is a
      // latitude of no meaning (66.9 N for this one), which the storm's
      // Coriolis term would take.
      {"crs = EPSG:6677\nnorthing = 1e30\neasting = 0\n",
       "place.txt:2: northing 1e30 and easting 0 are no point of EPSG:6677 (they do not come back from the latitude "
       "and longitude they give)"},
      {"crs = EPSG:6677\neasting = -4e13\nnorthing = 0\n",
       "place.txt:2: northing 0 and easting -4e13 are no point of EPSG:6677"},
  };
  for (const auto& tc : cases) {
    ScratchDir d;
    flooding_case().write_to(d);
    d.write("place.txt", tc.text);
    const RunResult r = run_surgecast(d.path(), {"--place", "place.txt"});
    EXPECT_EQ(r.status, 1) << tc.text;
    EXPECT_EQ(r.out, "") << "stops before reading the case";
    EXPECT_NE(r.err.find(tc.says), std::string::npos) << r.err;
  }
}

// ----- gauges -----

TEST(Gauges, LevelAndDepthFollowTheCellsTrace) {
  // Gauge "a" by map line and column, gauge "b" by the latitude and longitude
  // of a cell centre in the fixed frame; recorded every 7 steps.
  const CaseFiles c = flooding_case();
  ScratchDir d;
  c.write_to(d);
  const Params p = grid_params(12, 8, 100.0f, 100.0f);
  const res::Frame f = res::fixed_frame(p);
  double lat = 0, lon = 0;
  const res::PlanePoint at = f.centre(6, 9);  // cell (6, 9): line 4, column 7
  res::Projection(f.crs).to_geographic(at.north, at.east, lat, lon);
  std::ostringstream g;
  g.precision(10);
  g << "# two gauges\na, cell, 4, 3\nb " << lat << " " << lon << "\n";
  d.write("gauges.txt", g.str());
  // (--opt=value is --opt value.)
  const RunResult r = run_surgecast(d.path(), {"--gauges=gauges.txt", "--gauge-every=7"});
  ASSERT_EQ(r.status, 0) << r.err;
  const InProcessRun model = run_in_process(c, {{6, 5}, {6, 9}});
  const auto lines = lines_of(d.read("output/gauges.csv"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "step,minutes,a_level_m,a_depth_m,b_level_m,b_depth_m");
  const int kmax = model.m.p.KMAX;
  ASSERT_EQ(lines.size(), static_cast<size_t>(kmax / 7 + 2));  // header, step 0, every 7th step
  bool rose = false;
  for (size_t n = 1; n < lines.size(); ++n) {
    const auto v = split(lines[n]);
    ASSERT_EQ(v.size(), 6u);
    const int k = std::stoi(v[0]);
    EXPECT_EQ(k, static_cast<int>(n - 1) * 7);
    EXPECT_FLOAT_EQ(std::stof(v[1]), static_cast<float>(k) * 2.0f / 60.0f);
    const auto& at = model.trace[static_cast<size_t>(k)];
    EXPECT_EQ(bits(std::stof(v[2])), bits(at[0])) << lines[n];
    EXPECT_EQ(bits(std::stof(v[4])), bits(at[1])) << lines[n];
    EXPECT_EQ(bits(std::stof(v[3])), bits(at[0] - model.m.bed_level(6, 5))) << lines[n];
    EXPECT_EQ(bits(std::stof(v[5])), bits(at[1] - model.m.bed_level(6, 9))) << lines[n];
    rose |= std::stof(v[3]) > 0.2f;
  }
  EXPECT_TRUE(rose) << "the gauge on the shore should see the flood";
}

TEST(Gauges, BadGaugeFilesLeaveNoGaugeTable) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"a cell 0 3\n", "gauges.txt:1: cell 0 3 lies outside the map of 12 lines and 8 columns"},
      {"a cell 4 9\n", "lies outside the map"},
      {"a 10.0 10.0\n", "gauges.txt:1: gauge \"a\" at 10.0 10.0 lies outside the grid"},
      {"a cell 4 3\na cell 5 3\n", "gauges.txt:2: gauge \"a\" named twice (first on line 1)"},
      {"a cell 4 3\nb cell 4 4\n\nb 1 2\n", "gauges.txt:4: gauge \"b\" named twice (first on line 2)"},
      // Names head CSV columns: no quote to shift them, nothing a
      // spreadsheet takes for a formula.
      {"\"q cell 4 3\n", "gauges.txt:1: gauge name \"\"q\": expected a letter, a digit or '_' first"},
      {"a\"b cell 4 3\n", "gauges.txt:1: gauge name \"a\"b\" holds a quote"},
      {"=HYPERLINK(\"x\") cell 4 3\n", "gauges.txt:1: gauge name \"=HYPERLINK(\"x\")\" starts with \"=\", which a "
                                      "spreadsheet reads as a formula"},
      {"+1 cell 4 3\n", "starts with \"+\", which a spreadsheet reads as a formula"},
      {"-1 cell 4 3\n", "starts with \"-\", which a spreadsheet reads as a formula"},
      {"@a cell 4 3\n", "starts with \"@\", which a spreadsheet reads as a formula"},
      {"a\x01 cell 4 3\n", "gauge name \"a\\x01\" holds a control character"},
      {"a 4 3 2 1\n", "expected NAME LATITUDE LONGITUDE or NAME cell LINE COLUMN"},
      {"a 0x23 139\n", "gauges.txt:1: expected NAME LATITUDE LONGITUDE or NAME cell LINE COLUMN"},  // not 35
      {"# nothing\n", "expected at least one gauge"},
  };
  for (const auto& tc : cases) {
    ScratchDir d;
    flooding_case().write_to(d);
    d.write("gauges.txt", tc.text);
    const RunResult r = run_surgecast(d.path(), {"--gauges", "gauges.txt"});
    EXPECT_EQ(r.status, 1) << tc.text;
    EXPECT_NE(r.err.find(tc.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(d.path() / "output" / "gauges.csv"));
    EXPECT_FALSE(fs::exists(d.path() / "output" / "time.csv"));  // stopped before the first step
  }
}

TEST(Gauges, ARunThatFailsLeavesNoGaugeTableNorRasters) {
  // A time step far beyond the stability limit: the run blows up after the
  // gauges, the NetCDF file and the statistics have started.
  ScratchDir d;
  small_bay(12, 8, 0.8f, 600.0f, 1, 600.0f).write_to(d);
  d.write("gauges.txt", "a cell 4 3\n");
  const RunResult r =
      run_surgecast(d.path(), {"--gauges", "gauges.txt", "--rasters", "rasters", "--tables-csv"});
  ASSERT_NE(r.status, 0);
  EXPECT_NE(r.err.find("blew up at step "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(d.path() / "output" / "gauges.csv"));
  EXPECT_FALSE(fs::exists(d.path() / "output" / "cells.csv"));
  ASSERT_TRUE(fs::is_directory(d.path() / "rasters"));
  EXPECT_TRUE(fs::is_empty(d.path() / "rasters"));  // no NetCDF file, no temporary
  for (const auto& e : fs::directory_iterator(d.path() / "output"))
    EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
}

// ----- hazard measures -----

TEST(Hazard, HandWorkedCell) {
  // One land cell (4, 4) of a 3 x 3 grid, DT = 6 s (0.1 min a step), bed 1 m.
  // Step 1: level 1.5 m, D = 0.5; M on its faces 0.3 and 0.5 (mean 0.4), N on
  //   its faces 0.2 and 0.4 (mean 0.3): |q| = 0.5 m2/s, speed 0.5/0.5 = 1 m/s,
  //   depth x speed 0.5 m2/s; flooded (D > 0.2).
  // Step 2: level 1.25 m, D = 0.25, the same fluxes: speed 2 m/s (a new
  //   largest), depth x speed 0.5; flooded.
  // Step 3: level 1.15 m, D = 0.15: dry for the speed (not above 0.2), not
  //   flooded; stronger fluxes do not count.
  // Largest speed 2, largest depth x speed 0.5, 0.2 min flooded. The sea
  // cell beside it stays 0.
  Model m = small_model(3, 3, 5.0f, 6.0f);
  m.cell_code(4, 4) = 1;
  m.bed_level(4, 4) = 1.0f;
  m.flux_x(4, 4) = 0.3f;
  m.flux_x(5, 4) = 0.5f;
  m.flux_y(4, 4) = 0.2f;
  m.flux_y(4, 5) = 0.4f;
  m.eta(3, 3) = 1.0f;  // a sea cell with water moving past it
  m.flux_x(3, 3) = 9.0f;
  res::Hazard h(m.p);
  m.eta(4, 4) = 1.5f;
  h.accumulate(m);
  m.eta(4, 4) = 1.25f;
  h.accumulate(m);
  m.eta(4, 4) = 1.15f;
  m.flux_x(4, 4) = 30.0f;
  h.accumulate(m);
  EXPECT_FLOAT_EQ(h.max_speed[h.at(4, 4)], 2.0f);
  EXPECT_FLOAT_EQ(h.max_depth_speed[h.at(4, 4)], 0.5f);
  EXPECT_FLOAT_EQ(h.minutes_flooded[h.at(4, 4)], 0.2f);
  EXPECT_EQ(h.max_speed[h.at(3, 3)], 0.0f);
  EXPECT_EQ(h.minutes_flooded[h.at(3, 3)], 0.0f);
  // In the grids of the rasters the sea cell is nodata.
  const std::vector<float> speed = res::field_grid(m, h, fields::kMaxSpeed);
  EXPECT_FLOAT_EQ(speed[1 * 3 + 1], 2.0f);
  EXPECT_EQ(speed[0], fields::kNoData);
}

// ----- tidy table -----

TEST(Tidy, OneRowPerLandCellInMapOrderAtFullPrecision) {
  const CaseFiles c = flooding_case();
  ScratchDir d;
  c.write_to(d);
  const RunResult r = run_surgecast(d.path(), {"--tables-csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(d.read("output/cells.csv"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "x_m,y_m,map_line,map_column,latitude,longitude,max_depth_m,max_momentum_flux_m3_s2,arrival_0.2m_min,"
            "arrival_0.5m_min,arrival_0.7m_min,arrival_1m_min,arrival_2m_min,arrival_3m_min,max_speed_m_s,"
            "max_depth_x_speed_m2_s,time_flooded_0.2m_min");
  // small_bay: land on the first 4 of 12 lines, 8 columns each.
  ASSERT_EQ(lines.size(), 1u + 4u * 8u);
  // Map order: line 1 west to east, then line 2, ...
  for (size_t n = 1; n < lines.size(); ++n) {
    const auto f = split(lines[n]);
    EXPECT_EQ(std::stoi(f[2]), static_cast<int>((n - 1) / 8 + 1));
    EXPECT_EQ(std::stoi(f[3]), static_cast<int>((n - 1) % 8 + 1));
  }
  // The one-decimal tables agree with the full values; dmax.csv lists the
  // cells column by column from the south.
  const auto dmax = lines_of(d.read("output/dmax.csv"));
  ASSERT_EQ(dmax.size(), lines.size());
  size_t row = 1;
  for (int col = 1; col <= 8; ++col)
    for (int line = 4; line >= 1; --line, ++row) {
      const auto f = split(lines[static_cast<size_t>(line - 1) * 8 + static_cast<size_t>(col)]);
      const auto t = split(dmax[row]);
      char buf[16];
      std::snprintf(buf, sizeof buf, "%6.1f", static_cast<double>(std::stof(f[6])));
      EXPECT_EQ(t[2], buf) << lines[row];
      std::snprintf(buf, sizeof buf, "%8.1f", static_cast<double>(std::stof(f[0])));
      EXPECT_EQ(t[0], buf);
    }
}

// ----- install -----

TEST(Install, PutsTheThreeProgramsIntoPrefixBin) {
  ScratchDir d;
  const std::string cmd = "cmake --install '" SURGECAST_BUILD_DIR "' --prefix '" + d.path().string() + "' > '" +
                          (d.path() / "log").string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << d.read("log");
  for (const char* exe : {"surgecast", "surgecast-map", "surgecast-ensemble"}) {
    const RunResult r = run_program((d.path() / "bin" / exe).string(), d.path(), {"--help"});
    EXPECT_EQ(r.status, 0) << exe;
    EXPECT_FALSE(r.out.empty()) << exe;
  }
  const RunResult r = run_program((d.path() / "bin" / "surgecast").string(), d.path(), {"--help"});
  EXPECT_NE(r.out.find("SYNOPSIS"), std::string::npos);
  // The results module goes to PREFIX/lib/surgecast, where the installed
  // program finds it.
  EXPECT_TRUE(fs::exists(d.path() / "lib" / "surgecast" / res::kModuleFile));
  ScratchDir c;
  flooding_case().write_to(c);
  const RunResult run = run_program((d.path() / "bin" / "surgecast").string(), c.path(), {"--rasters", "r"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(c.path() / "r" / "max_depth.tif"));
  EXPECT_TRUE(fs::exists(c.path() / "r" / res::kNetcdfName));
}

}  // namespace
}  // namespace surgecast
