// The ensemble's summaries in GIS: surgecast-ensemble summarize --rasters
// read back with GDAL and NetCDF and held against the CSV summaries cell for
// cell, in the frame the members ran in.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "io/format.h"
#include "io/run_record.h"
#include "io/table_reader.h"
#include "results/fields.h"
#include "test_util.h"

namespace surgecast {
namespace {

using namespace test;

RunResult ensemble(const fs::path& dir, const std::vector<std::string>& args) {
  return run_program(SURGECAST_ENSEMBLE_EXE, dir, args);
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream ss(line);
  for (std::string w; std::getline(ss, w, ',');) f.push_back(w);
  return f;
}

// The base case: 13 x 7 cells of 120 m southward by 90 m eastward (the
// fixed frame stretches them over its 29.95 x 14.95 km), land in the first
// four map lines rising from 0.3 m (line 4) to 1.6 m (line 1).
CaseFiles base_case() {
  CaseFiles c = small_bay(13, 7, 0.8f, 2.0f, 600, 2.0f);
  c.card = card_text(2.0f, 120, 90, 0.0f, 13, 7, 0, -1, 600);
  return c;
}

void write_case(const fs::path& dir, const CaseFiles& c) {
  fs::create_directories(dir);
  write_text(dir / "card.dat", c.card);
  write_text(dir / "map.dat", c.map);
  write_text(dir / "depth.txt", c.depth);
  write_text(dir / "TyphoonTrack.dat", c.track);
  write_text(dir / "e_mon.out", c.series);
}

// A study of three members of one storm whose open-edge surges differ
// (0.5, 1.0 and 1.6 m, each member's own e_mon.out): the land floods in one,
// two or all three of them, so the shares take every value 0, 1/3, 2/3, 1.
fs::path three_member_study(const ScratchDir& d, const std::vector<std::string>& prepare_options = {}) {
  write_case(d.path() / "base", base_case());
  const std::map<std::string, float> surges = {{"low", 0.5f}, {"mid", 1.0f}, {"high", 1.6f}};
  for (const auto& [name, surge] : surges) {
    fs::create_directories(d.path() / "ens" / name);
    write_text(d.path() / "ens" / name / "e_mon.out", small_bay(13, 7, surge, 2.0f).series);
  }
  d.write("members.txt", "low 0 0 0 1\nmid 0 0 0 1\nhigh 0 0 0 1\n");
  std::vector<std::string> args = {"prepare", "base", "members.txt", "ens"};
  args.insert(args.end(), prepare_options.begin(), prepare_options.end());
  const RunResult p = ensemble(d.path(), args);
  EXPECT_EQ(p.status, 0) << p.err;
  const RunResult r = ensemble(d.path(), {"run", "ens", "--local", "-j", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  return d.path() / "ens";
}

struct Raster {
  int rows = 0, columns = 0;
  double gt[6] = {};
  std::string crs_code;
  std::vector<float> v;
  std::map<std::string, std::string> metadata;
  bool nodata_set = false;
  double nodata = 0;
  float at(int r, int c) const { return v[static_cast<size_t>(r) * static_cast<size_t>(columns) + static_cast<size_t>(c)]; }
};

Raster read_raster(const fs::path& file) {
  GDALAllRegister();
  Raster r;
  std::unique_ptr<GDALDataset> ds(GDALDataset::Open(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!ds) {
    ADD_FAILURE() << file << " does not open";
    return r;
  }
  EXPECT_STREQ(ds->GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE"), "COG") << file;
  r.rows = ds->GetRasterYSize();
  r.columns = ds->GetRasterXSize();
  EXPECT_EQ(ds->GetGeoTransform(r.gt), CE_None);
  if (const OGRSpatialReference* srs = ds->GetSpatialRef())
    if (const char* code = srs->GetAuthorityCode(nullptr)) r.crs_code = code;
  for (char** m = ds->GetMetadata(); m && *m; ++m) {
    const std::string kv = *m;
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) r.metadata[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  GDALRasterBand* b = ds->GetRasterBand(1);
  int has = 0;
  r.nodata = b->GetNoDataValue(&has);
  r.nodata_set = has != 0;
  r.v.resize(static_cast<size_t>(r.rows) * static_cast<size_t>(r.columns));
  EXPECT_EQ(b->RasterIO(GF_Read, 0, 0, r.columns, r.rows, r.v.data(), r.columns, r.rows, GDT_Float32, 0, 0, nullptr),
            CE_None);
  return r;
}

// A value of a raster as the summaries' CSV writes its field.
std::string as_table(float v, const io::TableField& f) {
  std::string s;
  io::append_fixed(s, v, f.width, f.decimals);
  return s;
}

// Each line of a summary table, by the raster cell whose centre is at its x
// (northing) and y (easting): row = (gt[3] - x) / -gt[5] - 1/2, column =
// (y - gt[0]) / gt[1] - 1/2, to the nearest whole (x and y are written to
// 0.1 m, cells are hundreds of metres).
std::map<std::pair<int, int>, std::vector<std::string>> lines_by_cell(const fs::path& table, const Raster& r) {
  std::map<std::pair<int, int>, std::vector<std::string>> by;
  const auto lines = lines_of(read_text(table));
  for (size_t n = 1; n < lines.size(); ++n) {
    const auto f = split(lines[n]);
    const double x = std::stod(f[0]), y = std::stod(f[1]);
    const double row = (r.gt[3] - x) / -r.gt[5] - 0.5, column = (y - r.gt[0]) / r.gt[1] - 0.5;
    EXPECT_NEAR(row, std::round(row), 0.01) << lines[n];
    EXPECT_NEAR(column, std::round(column), 0.01) << lines[n];
    by[{static_cast<int>(std::lround(row)), static_cast<int>(std::lround(column))}] = f;
  }
  EXPECT_EQ(by.size(), lines.size() - 1) << "two lines on one cell of " << table;
  return by;
}

std::vector<float> read_netcdf(int nc, const std::string& name, size_t n) {
  int var = 0;
  std::vector<float> v(n);
  EXPECT_EQ(nc_inq_varid(nc, name.c_str(), &var), NC_NOERR) << name;
  EXPECT_EQ(nc_get_var_float(nc, var, v.data()), NC_NOERR) << name;
  return v;
}

const char* const kDepths[] = {"0p2m", "0p5m", "0p7m", "1m", "2m", "3m"};

// The rasters hold what the tables hold, cell for cell: every land cell (a
// line of the tables) has the value its line shows when written as the
// table writes it; an earliest arrival of 99999.0 ("never") is nodata; every
// cell without a line (sea) is nodata, and land_mask tells the two apart.
// The NetCDF file holds the same floats. The grid is the fixed frame's (no
// member was placed): EPSG:6677, 11 spacings over 29 950 m and 6 over
// 14 950 m from the tables' north-west cell centre (-25 999.082, -8 932.932).
TEST(EnsembleRasters, EqualTheCsvSummariesCellForCell) {
  ScratchDir d;
  const fs::path ens = three_member_study(d);
  // What a summarize killed while writing leaves goes with the next.
  const std::string left = ".envelope.tif.partial-0123456789abcdef";
  fs::create_directories(d.path() / "ens-rasters");
  d.write("ens-rasters/" + left, "cut short");
  const RunResult s = ensemble(d.path(), {"summarize", "ens", "--rasters", "ens-rasters"});
  ASSERT_EQ(s.status, 0) << s.err;
  const fs::path dir = d.path() / "ens-rasters", sum = ens / "summary";

  EXPECT_FALSE(fs::exists(dir / left));
  const Raster land = read_raster(dir / "land_mask.tif");
  ASSERT_EQ(land.rows, 13);
  ASSERT_EQ(land.columns, 7);
  EXPECT_EQ(land.crs_code, "6677");
  EXPECT_NEAR(land.gt[1], 14950.0 / 6, 1e-9);
  EXPECT_NEAR(land.gt[5], -29950.0 / 12, 1e-9);
  EXPECT_EQ(land.gt[2], 0.0);
  EXPECT_EQ(land.gt[4], 0.0);
  EXPECT_NEAR(land.gt[0] + land.gt[1] / 2, -8932.932, 1e-6);
  EXPECT_NEAR(land.gt[3] + land.gt[5] / 2, -25999.082, 1e-6);

  const auto env_lines = lines_by_cell(sum / "envelope.csv", land);
  const auto exc_lines = lines_by_cell(sum / "exceedance.csv", land);
  const auto ear_lines = lines_by_cell(sum / "earliest.csv", land);
  // Land: the first 13 / 3 = 4 map lines of 7 cells.
  EXPECT_EQ(env_lines.size(), 4u * 7u);

  int nc = -1;
  ASSERT_EQ(nc_open((dir / "summary.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
  const size_t cells = 13 * 7;
  auto check = [&](const std::string& name, const std::map<std::pair<int, int>, std::vector<std::string>>& lines,
                   size_t column, const io::TableField& f, bool never_is_nodata) {
    const Raster r = read_raster(dir / (name + ".tif"));
    ASSERT_EQ(r.v.size(), cells) << name;
    EXPECT_TRUE(r.nodata_set) << name;
    EXPECT_EQ(r.nodata, fields::kNoData) << name;
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r.gt[k], land.gt[k]) << name;
    EXPECT_EQ(r.metadata.at("MEMBERS"), "3") << name;
    EXPECT_EQ(r.metadata.at("MEMBERS_LIST_SHA256"), io::sha256_hex(read_text(sum / "members.list"))) << name;
    const std::vector<float> in_nc = read_netcdf(nc, name, cells);
    for (int row = 0; row < 13; ++row)
      for (int c = 0; c < 7; ++c) {
        const float v = r.at(row, c);
        EXPECT_EQ(bits(in_nc[static_cast<size_t>(row * 7 + c)]), bits(v)) << name << " " << row << "," << c;
        const auto it = lines.find({row, c});
        if (it == lines.end()) {
          EXPECT_EQ(v, fields::kNoData) << name << ": sea cell " << row << "," << c;
          EXPECT_EQ(land.at(row, c), 0.0f) << row << "," << c;
          continue;
        }
        EXPECT_EQ(land.at(row, c), 1.0f) << row << "," << c;
        const std::string& text = it->second[column];
        if (never_is_nodata && text == "   99999.0")
          EXPECT_EQ(v, fields::kNoData) << name << " " << row << "," << c;
        else
          EXPECT_EQ(as_table(v, f), text) << name << " " << row << "," << c << ": " << v;
      }
  };
  check("envelope", env_lines, 2, io::kEnvelopeTable.fields[2], false);
  std::set<std::string> shares;
  for (size_t q = 0; q < 6; ++q) {
    check(std::string("exceedance_") + kDepths[q], exc_lines, q + 2, io::kExceedanceTable.fields[q + 2], false);
    check(std::string("earliest_") + kDepths[q], ear_lines, q + 2, io::kEarliestTable.fields[q + 2], true);
    for (const auto& [cell, f] : exc_lines) shares.insert(f[q + 2]);
  }
  size_t len = 0;
  ASSERT_EQ(nc_inq_attlen(nc, NC_GLOBAL, "members", &len), NC_NOERR);
  std::string members(len, '\0');
  nc_get_att_text(nc, NC_GLOBAL, "members", members.data());
  EXPECT_EQ(members, "3");
  nc_close(nc);
  // The fixture is worth its name: shares of none, one, two and all three members.
  EXPECT_EQ(shares, (std::set<std::string>{"     0.000", "     0.333", "     0.667", "     1.000"}));
  // A third is the float 1/3, not its three decimals.
  bool found_third = false;
  for (const char* depth : kDepths)
    for (float v : read_raster(dir / (std::string("exceedance_") + depth + ".tif")).v)
      found_third = found_third || bits(v) == bits(1.0f / 3.0f);
  EXPECT_TRUE(found_third);
  const Raster never = read_raster(dir / "earliest_3m.tif");
  EXPECT_NE(never.metadata.at("NODATA").find("no member"), std::string::npos);
}

// prepare's run options: members run placed (crs EPSG:6676, the centre of
// the north-west cell at northing -30 000, easting 120 000 m) with gauges,
// rasters of their own and the tidy table, the option files copied into them
// and listed in their records as inputs. The summaries' rasters then carry
// the placement: EPSG:6676, cells 90 m eastward by 120 m southward, the
// top-left corner half a cell north-west of that centre (-29 940, 119 955).
// A member placed elsewhere is refused with the summaries left as they were;
// prepare --update with the same options keeps the results, with others
// makes every member run again.
TEST(EnsembleRasters, PreparedRunOptionsPlaceTheMembersAndTheirSummaries) {
  ScratchDir d;
  d.write("place.txt", "crs = EPSG:6676\nnorthing = -30000\neasting = 120000\n");
  d.write("gauges.txt", "pier cell 2 3\n");
  const std::vector<std::string> options = {"--place", "place.txt", "--gauges", "gauges.txt", "--rasters", "rasters",
                                            "--tables-csv"};
  const fs::path ens = three_member_study(d, options);
  EXPECT_NE(read_text(ens / "run-options").find("--place place.txt\n--gauges gauges.txt\n"), std::string::npos);
  for (const char* name : {"low", "mid", "high"}) {
    const io::RunRecord r = io::read_run_record(ens / name);
    ASSERT_TRUE(r.completed()) << name << ": " << r.message;
    EXPECT_TRUE(r.placed) << name;
    EXPECT_EQ(r.placement.crs, "EPSG:6676") << name;
    EXPECT_EQ(r.placement.north, -30000.0) << name;
    EXPECT_EQ(r.placement.east, 120000.0) << name;
    std::map<std::string, std::string> inputs;
    for (const auto& in : r.inputs) inputs[in.name] = in.sha256;
    EXPECT_EQ(inputs["place.txt"], io::sha256_hex(d.read("place.txt"))) << name;
    EXPECT_EQ(inputs["gauges.txt"], io::sha256_hex(d.read("gauges.txt"))) << name;
    for (const char* f : {"output/gauges.csv", "output/cells.csv", "rasters/max_depth.tif"})
      EXPECT_TRUE(r.lists(f)) << name << ": " << f;
  }
  const RunResult s = ensemble(d.path(), {"summarize", "ens", "--rasters", "summary-rasters"});
  ASSERT_EQ(s.status, 0) << s.err;
  const Raster land = read_raster(d.path() / "summary-rasters" / "land_mask.tif");
  EXPECT_EQ(land.crs_code, "6676");
  const double expected[6] = {119955.0, 90.0, 0.0, -29940.0, 0.0, -120.0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(land.gt[k], expected[k]) << k;
  // The envelope is the largest of the members' own largest depths, as
  // their tables show them (one decimal).
  const Raster env = read_raster(d.path() / "summary-rasters" / "envelope.tif");
  for (size_t n = 0; n < env.v.size(); ++n) {
    if (land.v[n] == 0.0f) continue;
    float largest = 0;
    for (const char* name : {"low", "mid", "high"}) {
      const float own = read_raster(ens / name / "rasters" / "max_depth.tif").v[n];
      largest = std::max(largest, std::stof(as_table(own, io::kDmaxTable.fields[2])));
    }
    EXPECT_EQ(as_table(env.v[n], io::kEnvelopeTable.fields[2]), as_table(largest, io::kEnvelopeTable.fields[2])) << n;
  }

  // A member of the same coast placed 1 km further north.
  fs::copy(ens / "low", ens / "north", fs::copy_options::recursive);
  io::RunRecord moved = io::read_run_record(ens / "north");
  moved.placement.north = -29000.0;
  io::write_run_record(ens / "north", moved);
  d.write("ens/members.list", "low\nmid\nhigh\nnorth\n");
  const std::string before = d.read("ens/summary/envelope.csv");
  const RunResult refused = ensemble(d.path(), {"summarize", "ens", "--rasters", "summary-rasters"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("member north ran placed in EPSG:6676 at northing -29000"), std::string::npos)
      << refused.err;
  EXPECT_EQ(d.read("ens/summary/envelope.csv"), before);
  d.write("ens/members.list", "low\nmid\nhigh\n");
  fs::remove_all(ens / "north");

  std::vector<std::string> update = {"prepare", "base", "members.txt", "ens", "--update"};
  std::vector<std::string> same = update;
  same.insert(same.end(), options.begin(), options.end());
  const RunResult kept = ensemble(d.path(), same);
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(kept.out.find("(3 unchanged and done)"), std::string::npos) << kept.out;
  const RunResult other = ensemble(d.path(), update);
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_NE(other.out.find("(0 unchanged and done)"), std::string::npos) << other.out;
  EXPECT_FALSE(fs::exists(ens / "low" / "place.txt"));
  const RunResult st = ensemble(d.path(), {"status", "ens"});
  EXPECT_NE(st.out.find("done 0,"), std::string::npos) << st.out;
}

}  // namespace
}  // namespace surgecast
