// surgecast-case through the executable: a bay drawn as a GeoTIFF in
// longitude and latitude, a breakwater polygon, a best track and an edge
// level make a case whose cells are GDAL's area average of the raster, whose
// codes follow the sea/land/closed rules, which the check passes and which
// runs and floods; rasters of the other formats and orders; the refusals.
#include <gdal.h>
#include <gdal_utils.h>
#include <netcdf.h>
#include <cpl_conv.h>
#include <ogr_srs_api.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>

#include "elevation.h"
#include "io/case_lock.h"
#include "results/placement.h"
#include "../test_util.h"

namespace surgecast::test {
namespace {

const std::string kData = SURGECAST_SOURCE_DIR "/tests/case/data/";

// The grid of the tests: 13 x 11 cells of 400 m (north-south) by 300 m
// (west-east) centred on 34.0 N 135.02 E, in UTM zone 53 (EPSG:32653).
constexpr int IM = 13, JM = 11;
constexpr double DX = 400, DY = 300, LAT = 34.0, LON = 135.02;

// Fractional cell coordinates (u along the rows from the north-west cell's
// centre, v along the columns) of a latitude and longitude, and back.
struct GridGeo {
  results::Projection proj{"EPSG:32653"};
  double n0 = 0, e0 = 0;
  GridGeo() {
    double n, e;
    proj.to_plane(LAT, LON, n, e);
    n0 = n + 0.5 * (IM - 1) * DX;
    e0 = e - 0.5 * (JM - 1) * DY;
  }
  void uv(double lat, double lon, double& u, double& v) const {
    double n, e;
    proj.to_plane(lat, lon, n, e);
    u = (n0 - n) / DX;
    v = (e - e0) / DY;
  }
  void latlon(double u, double v, double& lat, double& lon) const { proj.to_geographic(n0 - u * DX, e0 + v * DY, lat, lon); }
};

// The bay, by cell coordinates (boundaries on cell edges, u and v half-integer):
// deep sea (-12 m) south of u = 10.5, a shelf (-3 m) from u = 8.5; a bay
// (-2 m) between v = 3.5 and 6.5 reaching north to u = 4.5; west of it a dune
// (+2 m) from u = 6.5 to 8.5 with a depression (-3 m) behind it (u 4.5..6.5,
// v 0.5..2.5); east of it low land (+1 m) from u = 6.5; +3 m elsewhere and
// +10 m north of u = 1.5.
double bay_elevation(double u, double v) {
  if (u > 10.5) return -12;
  if (u > 8.5) return -3;
  if (v > 3.5 && v < 6.5 && u > 4.5) return -2;
  if (u < 1.5) return 10;
  if (v < 3.5 && u > 6.5) return 2;
  if (v > 0.5 && v < 2.5 && u > 4.5 && u < 6.5) return -3;
  if (v > 6.5 && u > 6.5) return 1;
  return 3;
}

// A one-band Float32 raster with north-up geotransform gt in `srs`.
void write_raster(const std::string& driver, const fs::path& path, int w, int h, const double gt[6], const char* srs,
                  const std::function<double(double x, double y)>& value) {
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName(driver.c_str()), path.c_str(), w, h, 1, GDT_Float32, nullptr);
  ASSERT_NE(ds, nullptr);
  GDALSetGeoTransform(ds, const_cast<double*>(gt));
  if (srs) {
    OGRSpatialReferenceH s = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(s, srs);
    char* wkt = nullptr;
    OSRExportToWkt(s, &wkt);
    GDALSetProjection(ds, wkt);
    CPLFree(wkt);
    OSRDestroySpatialReference(s);
  }
  std::vector<float> row(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      row[static_cast<size_t>(x)] = static_cast<float>(value(gt[0] + (x + 0.5) * gt[1], gt[3] + (y + 0.5) * gt[5]));
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, y, w, 1, row.data(), w, 1, GDT_Float32, 0, 0),
              CE_None);
  }
  GDALClose(ds);
}

// The bay as a GeoTIFF in EPSG:4326, pixels of 0.0005 degrees.
void write_bay_dem(const fs::path& path, const GridGeo& geo) {
  const double gt[6] = {134.99, 0.0005, 0, 34.04, 0, -0.0005};
  write_raster("GTiff", path, 120, 160, gt, "EPSG:4326", [&](double lon, double lat) {
    double u, v;
    geo.uv(lat, lon, u, v);
    return bay_elevation(u, v);
  });
}

// GDAL's own area average of a raster over the cells, warped independently
// of the program from the grid's extent.
std::vector<double> gdal_average(const fs::path& raster, const GridGeo& geo) {
  const double west = geo.e0 - DY / 2, north = geo.n0 + DX / 2;
  std::vector<std::string> args = {"-of", "MEM", "-t_srs", "EPSG:32653", "-r", "average", "-ot", "Float64",
                                   "-te", std::to_string(west), std::to_string(north - IM * DX),
                                   std::to_string(west + JM * DY), std::to_string(north), "-ts", std::to_string(JM),
                                   std::to_string(IM)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GDALWarpAppOptions* o = GDALWarpAppOptionsNew(argv.data(), nullptr);
  GDALDatasetH src = GDALOpen(raster.c_str(), GA_ReadOnly);
  GDALDatasetH out = GDALWarp("", nullptr, 1, &src, o, nullptr);
  GDALWarpAppOptionsFree(o);
  std::vector<double> z(static_cast<size_t>(IM * JM));
  EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(out, 1), GF_Read, 0, 0, JM, IM, z.data(), JM, IM, GDT_Float64, 0, 0),
            CE_None);
  GDALClose(out);
  GDALClose(src);
  return z;
}

// A GeoJSON polygon in longitude and latitude through cell coordinates.
std::string polygon_geojson(const GridGeo& geo, std::vector<std::pair<double, double>> uv) {
  std::string s = R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
                  R"("geometry":{"type":"Polygon","coordinates":[[)";
  uv.push_back(uv.front());
  char buf[80];
  for (size_t k = 0; k < uv.size(); ++k) {
    double lat, lon;
    geo.latlon(uv[k].first, uv[k].second, lat, lon);
    std::snprintf(buf, sizeof buf, "%s[%.10f,%.10f]", k ? "," : "", lon, lat);
    s += buf;
  }
  return s + "]]}}]}\n";
}

std::vector<std::string> base_args(const fs::path& dir) {
  return {dir.string(),        "--centre",  "34.0,135.02", "--cell",  "400,300",       "--size", "13x11",
          "--track",           kData + "rsmc.txt",          "--storm", "2315",          "--start", "2023-10-10T06:00",
          "--hours",           "3",         "--edge-level",  "1.0"};
}

RunResult run_case(const ScratchDir& d, std::vector<std::string> args) {
  return run_program(SURGECAST_CASE_EXE, d.path(), args);
}

// depth.txt's elevations, row-major, and map.dat's codes.
std::vector<double> read_depths(const fs::path& dir) {
  std::istringstream in(read_text(dir / "depth.txt"));
  std::string header;
  std::getline(in, header);
  std::vector<double> z;
  for (int r = 0; r < IM; ++r) {
    double first, v;
    in >> first;
    for (int c = 0; c < JM; ++c) in >> v, z.push_back(v);
  }
  return z;
}
std::vector<int> read_codes(const fs::path& dir) {
  std::vector<int> codes;
  for (const auto& l : lines_of(read_text(dir / "map.dat")))
    for (char ch : l) codes.push_back(ch - '0');
  return codes;
}

TEST(CaseBuilder, BayFromGeoTiff) {
  ScratchDir d;
  GridGeo geo;
  write_bay_dem(d.path() / "bay.tif", geo);
  // A breakwater from the centre of cell (8, 4) to that of (8, 5), 0.3 of a
  // cell wide: it overlaps those two cells and no other.
  d.write("breakwater.geojson", polygon_geojson(geo, {{7.85, 4.0}, {7.85, 5.0}, {8.15, 5.0}, {8.15, 4.0}}));
  auto args = base_args(d.path() / "case");
  args.insert(args.end(), {"--elevation", (d.path() / "bay.tif").string(), "--closed",
                           (d.path() / "breakwater.geojson").string()});
  const RunResult r = run_case(d, args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  if (std::getenv("CASE_TEST_SHOW")) std::cout << r.out << read_text(d.path() / "case" / "map.dat");
  EXPECT_NE(r.out.find("0 errors"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("twice the level above the still water, 2.000 to 2.000 m"), std::string::npos) << r.out;
  const fs::path c = d.path() / "case";
  const auto z = read_depths(c);
  const auto code = read_codes(c);
  ASSERT_EQ(z.size(), static_cast<size_t>(IM * JM));
  ASSERT_EQ(code.size(), static_cast<size_t>(IM * JM));
  // Every cell is GDAL's area average of the raster to 1 mm.
  const auto ref = gdal_average(d.path() / "bay.tif", geo);
  for (size_t k = 0; k < z.size(); ++k) EXPECT_NEAR(z[k], ref[k], 1e-3) << "cell " << k / JM << ", " << k % JM;
  auto at = [&](const auto& g, int r0, int c0) { return g[static_cast<size_t>(r0 * JM + c0)]; };
  // Cells wholly inside one level take it: the northern row +10, the southern -12.
  for (int col = 0; col < JM; ++col) {
    EXPECT_EQ(at(z, 0, col), 10.0);
    EXPECT_EQ(at(z, IM - 1, col), -12.0);
  }
  // The breakwater's two cells are closed, and only they.
  for (int r0 = 0; r0 < IM; ++r0)
    for (int c0 = 0; c0 < JM; ++c0)
      EXPECT_EQ(at(code, r0, c0) == 2, r0 == 8 && (c0 == 4 || c0 == 5)) << r0 << ", " << c0;
  // The bay is sea beside the breakwater; the depression behind the dune lies
  // below the still level and stays land.
  for (int r0 = 5; r0 <= 8; ++r0)
    for (int c0 = 4; c0 <= 6; ++c0)
      if (at(code, r0, c0) != 2) {
        EXPECT_EQ(at(code, r0, c0), 0) << r0 << ", " << c0;
      }
  for (int r0 = 5; r0 <= 6; ++r0)
    for (int c0 = 1; c0 <= 2; ++c0) {
      EXPECT_LT(at(z, r0, c0), 0.0);
      EXPECT_EQ(at(code, r0, c0), 1);
    }
  // The rules, whatever the numbers: sea lies below the still level; water
  // beside sea is sea unless closed; every sea cell reaches the open edge
  // (beyond the last row) through sea.
  std::vector<char> reach(z.size(), 0);
  std::deque<int> q;
  for (int c0 = 0; c0 < JM; ++c0)
    if (at(code, IM - 1, c0) == 0) reach[static_cast<size_t>((IM - 1) * JM + c0)] = 1, q.push_back((IM - 1) * JM + c0);
  while (!q.empty()) {
    const int k = q.front();
    q.pop_front();
    for (int nb : {k - JM, k + JM, k % JM ? k - 1 : -1, k % JM < JM - 1 ? k + 1 : -1})
      if (nb >= 0 && nb < IM * JM && code[static_cast<size_t>(nb)] == 0 && !reach[static_cast<size_t>(nb)])
        reach[static_cast<size_t>(nb)] = 1, q.push_back(nb);
  }
  for (int k = 0; k < IM * JM; ++k) {
    const size_t s = static_cast<size_t>(k);
    if (code[s] == 0) {
      EXPECT_LT(z[s], 0.0);
      EXPECT_TRUE(reach[s]) << k;
    }
    for (int nb : {k - JM, k + JM, k % JM ? k - 1 : -1, k % JM < JM - 1 ? k + 1 : -1})
      if (nb >= 0 && nb < IM * JM && code[static_cast<size_t>(nb)] == 0 && z[s] < 0 && code[s] != 2) {
        EXPECT_EQ(code[s], 0) << k;
      }
  }
  // The case runs placed and floods the low land east of the bay (+1 m under
  // an edge held 2 m above the still water).
  const RunResult run = run_program(SURGECAST_EXE, c, {"--place", "place.txt", "--tables-csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rows = lines_of(read_text(c / "output" / "cells.csv"));
  ASSERT_GT(rows.size(), 1u);
  const auto head = io::split_commas(rows[0]);
  size_t col_depth = 0, col_line = 0, col_column = 0;
  for (size_t k = 0; k < head.size(); ++k) {
    if (head[k] == "max_depth_m") col_depth = k;
    if (head[k] == "map_line") col_line = k;
    if (head[k] == "map_column") col_column = k;
  }
  double low_land = 0;
  for (size_t n = 1; n < rows.size(); ++n) {
    const auto f = io::split_commas(rows[n]);
    if (std::stoi(std::string(f[col_line])) == 8 && std::stoi(std::string(f[col_column])) == 9)
      low_land = std::stod(std::string(f[col_depth]));
  }
  EXPECT_GT(low_land, 0.5);
}


// The bay turned to open east: the grid of the tests with its open edge
// facing azimuth 90, so that grid-south is east and grid-east north. Cell
// (u, v) (from the first cell's centre) lies u DX east and v DY north of it;
// the grid's centre, 34.0 N 135.02 E, is 6 x 400 m east and 5 x 300 m north
// of the first cell's centre.
struct TurnedGeo {
  results::Projection proj{"EPSG:32653"};
  double n0 = 0, e0 = 0;
  TurnedGeo() {
    double n, e;
    proj.to_plane(LAT, LON, n, e);
    n0 = n - 0.5 * (JM - 1) * DY;
    e0 = e - 0.5 * (IM - 1) * DX;
  }
  void uv(double lat, double lon, double& u, double& v) const {
    double n, e;
    proj.to_plane(lat, lon, n, e);
    u = (e - e0) / DX;
    v = (n - n0) / DY;
  }
};

TEST(CaseBuilder, TheBayTurnedToOpenEastBuiltWithAzimuth90) {
  ScratchDir d;
  GridGeo geo;
  TurnedGeo turned;
  write_bay_dem(d.path() / "bay.tif", geo);
  // The same bay drawn turned, over 134.97..135.07 E, 33.98..34.02 N.
  const double gt[6] = {134.97, 0.0005, 0, 34.02, 0, -0.0005};
  write_raster("GTiff", d.path() / "turned.tif", 200, 80, gt, "EPSG:4326", [&](double lon, double lat) {
    double u, v;
    turned.uv(lat, lon, u, v);
    return bay_elevation(u, v);
  });
  auto south_args = base_args(d.path() / "south");
  south_args.insert(south_args.end(), {"--elevation", (d.path() / "bay.tif").string()});
  ASSERT_EQ(run_case(d, south_args).status, 0);
  auto args = base_args(d.path() / "east");
  args.insert(args.end(), {"--elevation", (d.path() / "turned.tif").string(), "--azimuth", "90"});
  const RunResult r = run_case(d, args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("0 errors"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("open edge facing azimuth 90.00 degrees"), std::string::npos) << r.out;
  const fs::path c = d.path() / "east";
  EXPECT_NE(read_text(c / "place.txt").find("azimuth = 90\n"), std::string::npos) << read_text(c / "place.txt");
  EXPECT_NE(read_text(c / "place.txt").find("start = 2023-10-10T06:00Z\n"), std::string::npos);
  // The cells read as the bay facing south: the same codes.
  EXPECT_EQ(read_codes(c), read_codes(d.path() / "south"));
  // Every cell is GDAL's area average over the turned cell to 1 mm: the
  // outer corner of the first cell lies half a cell west (DX / 2) and south
  // (DY / 2) of its centre; a column moves DY north, a row DX east.
  {
    const double rot[6] = {turned.e0 - DX / 2, 0, DX, turned.n0 - DY / 2, DY, 0};
    GDALDatasetH dst = GDALCreate(GDALGetDriverByName("MEM"), "", JM, IM, 1, GDT_Float64, nullptr);
    GDALSetGeoTransform(dst, const_cast<double*>(rot));
    OGRSpatialReferenceH s = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(s, "EPSG:32653");
    char* wkt = nullptr;
    OSRExportToWkt(s, &wkt);
    GDALSetProjection(dst, wkt);
    CPLFree(wkt);
    OSRDestroySpatialReference(s);
    std::vector<std::string> wa = {"-r", "average"};
    std::vector<char*> argv;
    for (auto& a : wa) argv.push_back(a.data());
    argv.push_back(nullptr);
    GDALWarpAppOptions* o = GDALWarpAppOptionsNew(argv.data(), nullptr);
    GDALDatasetH src = GDALOpen((d.path() / "turned.tif").c_str(), GA_ReadOnly);
    ASSERT_NE(GDALWarp(nullptr, dst, 1, &src, o, nullptr), nullptr);
    GDALWarpAppOptionsFree(o);
    std::vector<double> ref(static_cast<size_t>(IM * JM));
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(dst, 1), GF_Read, 0, 0, JM, IM, ref.data(), JM, IM, GDT_Float64, 0, 0),
              CE_None);
    GDALClose(src);
    GDALClose(dst);
    const auto z = read_depths(c);
    ASSERT_EQ(z.size(), ref.size());
    for (size_t k = 0; k < z.size(); ++k) EXPECT_NEAR(z[k], ref[k], 1e-3) << "cell " << k / JM << ", " << k % JM;
  }
  // Run placed: the NetCDF file's longitudes put the sea of the last row
  // (the open edge) on the east of the grid's centre, the +10 m row on the
  // west, each 6 cells (2.4 km, 0.026 degrees at 34 N) away.
  const RunResult run = run_program(SURGECAST_EXE, c, {"--place", "place.txt", "--rasters", "r"});
  ASSERT_EQ(run.status, 0) << run.err;
  int nc = -1, v_lon = 0;
  ASSERT_EQ(nc_open((c / "r" / "surgecast.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
  ASSERT_EQ(nc_inq_varid(nc, "lon", &v_lon), NC_NOERR);
  std::vector<double> lon(static_cast<size_t>(IM * JM));
  ASSERT_EQ(nc_get_var_double(nc, v_lon, lon.data()), NC_NOERR);
  nc_close(nc);
  const auto code = read_codes(c);
  for (int col = 0; col < JM; ++col) {
    const size_t last = static_cast<size_t>((IM - 1) * JM + col), first = static_cast<size_t>(col);
    EXPECT_EQ(code[last], 0) << col;
    EXPECT_NEAR(lon[last], LON + 0.026, 0.002) << col;
    EXPECT_NEAR(lon[first], LON - 0.026, 0.002) << col;
  }
  // Facing north, the open edge of the bay facing south would face its
  // +10 m hills: refused, naming the azimuth.
  auto north = base_args(d.path() / "north");
  north.insert(north.end(), {"--elevation", (d.path() / "bay.tif").string(), "--azimuth", "0"});
  const RunResult n = run_case(d, north);
  EXPECT_EQ(n.status, 3);
  EXPECT_NE(n.err.find("the open edge, facing azimuth 0.00 degrees, faces land: 11 of the 11 cells"),
            std::string::npos)
      << n.err;
  EXPECT_FALSE(fs::exists(d.path() / "north" / "map.dat"));
}

// The area average over a turned cell, worked by hand. One cell of DX = 100 by
// DY = 60 m centred at easting 500000, northing 3700000 of UTM zone 53, over
// a raster in that CRS of 2 m pixels that holds -1 east of easting 500025 (a
// pixel edge) and -3 west of it: the average is -3 + 2 f, f the share of the
// cell east of the line. A point s m grid-south and e m grid-east of the
// centre (|s| <= 50, |e| <= 30) lies at easting s sin a - e cos a.
//   a = 180: easting e; f = (30 - 25) / 60 = 0.0833333, -2.8333333.
//   a = 90: easting s; f = (50 - 25) / 100 = 0.25, -2.5.
//   a = 135 and 45: easting r (s + e) and r (s - e), r = 0.70710678; the line
//     is s + e = t = 25 / r = 35.355339 (or s - e, alike by symmetry). Cut from
//     the rectangle: the triangle s > t - e for e > t - 50 = -14.644661, of
//     area (30 + 14.644661)^2 / 2 = 996.57292 of 6000 m2: f = 0.16609549,
//     -2.6678090.
// (GDAL's warper averages a cell turned by 45 degrees over the box of two
// opposite corners, a strip through its centre: f = (70.71 - 25) / 141.42 =
// 0.3232 there.)
TEST(CaseBuilder, AreaAverageOverATurnedCellWorkedByHand) {
  ScratchDir d;
  const double gt[6] = {499801, 2, 0, 3700201, 0, -2};
  write_raster("GTiff", d.path() / "step.tif", 200, 200, gt, "EPSG:32653",
               [](double x, double) { return x > 500025 ? -1.0 : -3.0; });
  const struct {
    double azimuth, z;
  } cases[] = {{180, -2.8333333}, {90, -2.5}, {135, -2.6678090}, {45, -2.6678090}};
  for (const auto& tc : cases) {
    casebuild::GridFrame g;
    g.frame.crs = "EPSG:32653";
    g.frame.north0 = 3700000;
    g.frame.east0 = 500000;
    g.frame.step_i = 100;
    g.frame.step_j = 60;
    g.frame.azimuth = tc.azimuth;
    g.IM = 1;
    g.JM = 1;
    const casebuild::Elevation e =
        casebuild::resample(g, {{(d.path() / "step.tif").string(), 0.0}}, casebuild::FillRule{}, "average");
    ASSERT_EQ(e.z.size(), 1u);
    EXPECT_NEAR(e.z[0], tc.z, 1e-6) << tc.azimuth;
  }
}

// A constant raster over the whole grid in each format: every cell takes the
// value plus the offset.
void write_netcdf_bathymetry(const fs::path& path, short value) {
  // The common global-bathymetry layout: 1-D lat (south to north) and lon,
  // elevation(lat, lon), no grid mapping.
  int nc, dlat, dlon, vlat, vlon, vz;
  ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &nc), NC_NOERR);
  const size_t nlat = 100, nlon = 80;
  nc_def_dim(nc, "lat", nlat, &dlat);
  nc_def_dim(nc, "lon", nlon, &dlon);
  nc_def_var(nc, "lat", NC_DOUBLE, 1, &dlat, &vlat);
  nc_def_var(nc, "lon", NC_DOUBLE, 1, &dlon, &vlon);
  const int dims[2] = {dlat, dlon};
  nc_def_var(nc, "elevation", NC_SHORT, 2, dims, &vz);
  nc_put_att_text(nc, vlat, "units", 13, "degrees_north");
  nc_put_att_text(nc, vlon, "units", 12, "degrees_east");
  nc_put_att_text(nc, vz, "units", 1, "m");
  nc_enddef(nc);
  std::vector<double> lat(nlat), lon(nlon);
  for (size_t k = 0; k < nlat; ++k) lat[k] = 33.9505 + 0.001 * static_cast<double>(k);
  for (size_t k = 0; k < nlon; ++k) lon[k] = 134.9805 + 0.001 * static_cast<double>(k);
  std::vector<short> z(nlat * nlon, value);
  nc_put_var_double(nc, vlat, lat.data());
  nc_put_var_double(nc, vlon, lon.data());
  nc_put_var_short(nc, vz, z.data());
  ASSERT_EQ(nc_close(nc), NC_NOERR);
}

std::string ascii_grid(double value, double south) {
  std::string s = "ncols 80\nnrows 50\nxllcorner 134.98\nyllcorner " + std::to_string(south) +
                  "\ncellsize 0.002\nNODATA_value -9999\n";
  for (int r = 0; r < 50; ++r) {
    for (int c = 0; c < 80; ++c) s += (c ? " " : "") + std::to_string(value);
    s += "\n";
  }
  return s;
}

TEST(CaseBuilder, RasterFormatsOrderAndCover) {
  ScratchDir d;
  GridGeo geo;
  // Web Mercator GeoTIFF over 134.98..135.06 E, 33.95..34.05 N.
  {
    results::Projection merc("EPSG:3857");
    double n0, e0, n1, e1;
    merc.to_plane(34.05, 134.98, n0, e0);
    merc.to_plane(33.95, 135.06, n1, e1);
    const double gt[6] = {e0, (e1 - e0) / 90, 0, n0, 0, (n1 - n0) / 110};
    write_raster("GTiff", d.path() / "merc.tif", 90, 110, gt, "EPSG:3857", [](double, double) { return -5.25; });
  }
  write_netcdf_bathymetry(d.path() / "gebco.nc", -7);
  d.write("coarse.asc", ascii_grid(-7.0, 33.95));
  // A fine land raster down to the latitude of row 6's centres: rows 0 to 6
  // lie under it (row 6 half), rows 7 to 12 (6 x 11 = 66 cells) do not.
  {
    double lat6, lon6;
    geo.latlon(6.0, 5.0, lat6, lon6);
    const double gt[6] = {134.98, 0.0005, 0, 34.05, 0, -(34.05 - lat6) / 100};
    write_raster("GTiff", d.path() / "fine.tif", 160, 100, gt, "EPSG:4326", [](double, double) { return 4.0; });
  }
  const std::string f = d.path().string() + "/";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    double north, south;  // elevation of rows 0 to 6 and rows 7 to 12
    std::string message;
  };
  const Case cases[] = {
      {"GeoTIFF in Web Mercator", {"--elevation", f + "merc.tif", "--offset", "0.25"}, 0, -5.0, -5.0, ""},
      {"NetCDF bathymetry layout", {"--elevation", f + "gebco.nc", "--offset", "-0.5"}, 0, -7.5, -7.5, ""},
      {"ESRI ASCII grid", {"--elevation", f + "coarse.asc"}, 0, -7.0, -7.0, ""},
      {"ESRI ASCII grid at the cell centres", {"--elevation", f + "coarse.asc", "--resample", "near"}, 0, -7.0, -7.0,
       "cells from " + f + "coarse.asc (near, offset 0.000 m)"},
      // The first raster that covers a cell gives it: 4 + 0.5 north, -7 - 1 south.
      {"fine over coarse",
       {"--elevation", f + "fine.tif", "--offset", "0.5", "--elevation", f + "coarse.asc", "--offset", "-1"}, -1, 4.5,
       -8.0, ""},
      {"uncovered cells refused", {"--elevation", f + "fine.tif"}, 3, 0, 0, "66 of 143 cells are covered by no raster"},
      {"uncovered cells filled", {"--elevation", f + "fine.tif", "--fill", "-4"}, -1, 4.0, -4.0,
       "66 cells covered by no raster, filled with -4.000 m"},
      {"filled from the nearest", {"--elevation", f + "fine.tif", "--fill", "nearest"}, -1, 4.0, 4.0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = d.path() / ("case" + std::to_string(n++));
    auto args = base_args(dir);
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_case(d, args);
    if (c.status >= 0) {
      ASSERT_EQ(r.status, c.status) << r.out << r.err;
    }
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    if (c.status == 3) {
      EXPECT_FALSE(fs::exists(dir / "depth.txt"));
      continue;
    }
    const auto z = read_depths(dir);
    ASSERT_EQ(z.size(), static_cast<size_t>(IM * JM));
    for (int k = 0; k < IM * JM; ++k) EXPECT_EQ(z[static_cast<size_t>(k)], k / JM <= 6 ? c.north : c.south) << k;
  }
}

// Refusals of the grid and of the directory, through the executable.
TEST(CaseBuilder, Refusals) {
  ScratchDir d;
  d.write("flat.asc", ascii_grid(-6.0, 33.95));
  const std::string flat = (d.path() / "flat.asc").string();
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"an azimuth of a full turn", {"--azimuth", "360"}, 3, "the azimuth of the open edge must lie in 0..360"},
      {"a geographic CRS", {"--crs", "EPSG:4326"}, 3, "EPSG:4326 is geographic"},
      {"a CRS in feet", {"--crs", "EPSG:2229"}, 3, "not in metres"},
      {"a window before the track", {"--start", "2023-10-09T00:00"}, 3, "rsmc.txt:7: the run window"},
      {"no edge level", {"--edge-gauge", "x.csv"}, 2, "expected one of --edge-level"},
      {"a grid beyond 896 without --large-grid", {"--size", "13x897"}, 3, "grid: IM and JM must each lie in 1..896"},
      {"a grid beyond 8192 with it", {"--size", "8193x11", "--large-grid"}, 3,
       "grid: IM and JM must each lie in 1..8192"},
      // Counts beyond any int are refused as they are written, not cast.
      {"a size beyond any grid", {"--size", "1e10x11"}, 2, "--size expects IMxJM, found \"1e10x11\""},
      {"a storm year beyond any calendar", {"--storm-year", "1e20"}, 2, "--storm-year expects a year, found \"1e20\""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto args = base_args(d.path() / ("case" + std::to_string(n++)));
    args.insert(args.end(), {"--elevation", flat});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = run_case(d, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A raster GDAL cannot read (an ESRI ASCII grid whose values are words) is
  // one line on stderr, GDAL's own message within it.
  d.write("words.asc", "ncols 2\nnrows 2\nxllcorner 135\nyllcorner 33.5\ncellsize 0.5\nNODATA_value nan\nnan nan\n");
  {
    auto args = base_args(d.path() / "unread");
    args.insert(args.end(), {"--elevation", (d.path() / "words.asc").string()});
    const RunResult r = run_case(d, args);
    EXPECT_EQ(r.status, 3);
    ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("surgecast-case: " + (d.path() / "words.asc").string() + ": GDAL cannot read the raster: ", 0),
              0u)
        << r.err;
  }
  // A directory it did not write is left alone; its own case it rewrites.
  fs::create_directory(d.path() / "mine");
  d.write("mine/notes.txt", "keep\n");
  auto args = base_args(d.path() / "mine");
  args.insert(args.end(), {"--elevation", flat});
  RunResult r = run_case(d, args);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("holds files that surgecast-case did not write"), std::string::npos) << r.err;
  EXPECT_EQ(d.read("mine/notes.txt"), "keep\n");
  EXPECT_FALSE(fs::exists(d.path() / "mine" / "card.dat"));
  args[0] = (d.path() / "again").string();
  ASSERT_EQ(run_case(d, args).status, 0);
  ASSERT_EQ(run_case(d, args).status, 0);
  // Its own case under a live run (which holds the case directory's lock) is
  // left as it is.
  {
    const std::string card = d.read("again/card.dat");
    const io::CaseLock running(d.path() / "again");
    auto other = args;
    other.insert(other.end(), {"--still-level", "0.3"});
    const RunResult held = run_case(d, other);
    EXPECT_EQ(held.status, 3);
    EXPECT_NE(held.err.find("another surgecast run is using this case directory"), std::string::npos) << held.err;
    EXPECT_EQ(d.read("again/card.dat"), card);
  }
  // A case whose parent directories do not exist yet (runs/ in a fresh
  // checkout) is made with them; where one cannot be made, the error names it.
  args[0] = (d.path() / "runs" / "coast").string();
  r = run_case(d, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(d.path() / "runs" / "coast" / "card.dat"));
  EXPECT_TRUE(fs::is_directory(d.path() / "runs" / "coast" / "output"));
  args[0] = (d.path() / "mine" / "notes.txt" / "case").string();
  r = run_case(d, args);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "surgecast-case: " + args[0] + ": cannot create the case directory: Not a directory\n");
}

// A flat sea 0.2 m below the still level lies within the coastline's
// tolerance everywhere: cells whose centre lies in the land polygon (rows 0
// to 5) are land, the rest sea.
TEST(CaseBuilder, CoastlineSettlesAmbiguousCells) {
  ScratchDir d;
  GridGeo geo;
  d.write("flat.asc", ascii_grid(-0.2, 33.95));
  d.write("land.geojson", polygon_geojson(geo, {{-1.0, -1.0}, {-1.0, 11.0}, {5.9, 11.0}, {5.9, -1.0}}));
  auto args = base_args(d.path() / "case");
  args.insert(args.end(), {"--elevation", (d.path() / "flat.asc").string(), "--coast",
                           (d.path() / "land.geojson").string()});
  const RunResult r = run_case(d, args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("66 settled by the coastline"), std::string::npos) << r.out;
  const auto code = read_codes(d.path() / "case");
  ASSERT_EQ(code.size(), static_cast<size_t>(IM * JM));
  for (int k = 0; k < IM * JM; ++k) EXPECT_EQ(code[static_cast<size_t>(k)], k / JM <= 5 ? 1 : 0) << k;
}

// The breakwater of the bay test as a GeoPackage in longitude and latitude
// and as a Shapefile in the grid's UTM zone: the same two cells closed.
TEST(CaseBuilder, ClosedCellsFromGeoPackageAndShapefile) {
  ScratchDir d;
  GridGeo geo;
  d.write("flat.asc", ascii_grid(-6.0, 33.95));
  GDALAllRegister();
  const std::vector<std::pair<double, double>> uv = {{7.85, 4.0}, {7.85, 5.0}, {8.15, 5.0}, {8.15, 4.0}, {7.85, 4.0}};
  const struct {
    const char* driver;
    const char* file;
    int epsg;
  } cases[] = {{"GPKG", "breakwater.gpkg", 4326}, {"ESRI Shapefile", "breakwater.shp", 32653}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    const fs::path path = d.path() / c.file;
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName(c.driver)->Create(path.c_str(), 0, 0, 0, GDT_Unknown,
                                                                               nullptr);
    ASSERT_NE(ds, nullptr);
    OGRSpatialReference srs;
    srs.importFromEPSG(c.epsg);
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer* layer = ds->CreateLayer("breakwater", &srs, wkbPolygon, nullptr);
    OGRLinearRing ring;
    for (const auto& [u, v] : uv) {
      double lat, lon;
      geo.latlon(u, v, lat, lon);
      if (c.epsg == 4326) ring.addPoint(lon, lat);
      else ring.addPoint(geo.e0 + v * DY, geo.n0 - u * DX);
    }
    OGRPolygon poly;
    poly.addRing(&ring);
    OGRFeature* f = OGRFeature::CreateFeature(layer->GetLayerDefn());
    f->SetGeometry(&poly);
    ASSERT_EQ(layer->CreateFeature(f), OGRERR_NONE);
    OGRFeature::DestroyFeature(f);
    GDALClose(ds);
    const fs::path dir = d.path() / (std::string("case-") + c.file);
    auto args = base_args(dir);
    args.insert(args.end(), {"--elevation", (d.path() / "flat.asc").string(), "--closed", path.string()});
    const RunResult r = run_case(d, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto code = read_codes(dir);
    ASSERT_EQ(code.size(), static_cast<size_t>(IM * JM));
    for (int k = 0; k < IM * JM; ++k)
      EXPECT_EQ(code[static_cast<size_t>(k)], k == 8 * JM + 4 || k == 8 * JM + 5 ? 2 : 0) << k;
  }
}

}  // namespace
}  // namespace surgecast::test
