#include "elevation.h"

#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_api.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>

#include "inputs.h"
#include "io/error.h"
#include "io/format.h"

namespace surgecast::casebuild {

namespace {

// Breadth-first over the cells of an IM x JM grid (row-major), from the
// cells in `queue`, across the four sides of a cell: `step(from, to)` takes a
// neighbour into the spread (true) or leaves it (false).
template <class Step>
void spread(std::deque<int>& queue, int IM, int JM, Step step) {
  while (!queue.empty()) {
    const int k = queue.front();
    queue.pop_front();
    const int r = k / JM, c = k % JM;
    const int nb[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
    for (const auto& q : nb) {
      if (q[0] < 0 || q[0] >= IM || q[1] < 0 || q[1] >= JM) continue;
      const size_t m = static_cast<size_t>(q[0]) * static_cast<size_t>(JM) + static_cast<size_t>(q[1]);
      if (step(static_cast<size_t>(k), m)) queue.push_back(static_cast<int>(m));
    }
  }
}

struct DatasetCloser {
  void operator()(void* d) const {
    if (d) GDALClose(d);
  }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

std::string gdal_error() {
  const char* m = CPLGetLastErrorMsg();
  return m && *m ? std::string(": ") + m : "";
}

// The raster of a file; a NetCDF file of several variables gives its
// elevation variable (elevation, z, Band1 or the first).
Dataset open_raster(const std::string& path) {
  check_input_file(path);
  CPLErrorReset();
  Dataset ds(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
  if (!ds) throw Error(path, "GDAL cannot read the raster" + gdal_error());
  if (GDALGetRasterCount(ds.get()) > 0) return ds;
  char** subs = GDALGetMetadata(ds.get(), "SUBDATASETS");
  std::string chosen;
  for (const char* want : {":elevation", ":z", ":Band1", ""})
    for (char** s = subs; s && *s && chosen.empty(); ++s) {
      const std::string kv = *s;
      const auto eq = kv.find('=');
      if (kv.find("_NAME=") == std::string::npos || eq == std::string::npos) continue;
      const std::string name = kv.substr(eq + 1);
      const std::string w = want;
      if (w.empty() || (name.size() >= w.size() && name.compare(name.size() - w.size(), w.size(), w) == 0))
        chosen = name;
    }
  if (chosen.empty()) throw Error(path, "the file holds no raster band");
  Dataset sub(GDALOpenEx(chosen.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
  if (!sub || GDALGetRasterCount(sub.get()) == 0) throw Error(path, "GDAL cannot read " + chosen + gdal_error());
  return sub;
}

// The area of the part of convex polygon `poly` (source pixel coordinates)
// inside the pixel square [x, x + 1] x [y, y + 1]: the polygon clipped at
// the square's four sides in turn.
double area_in_pixel(std::vector<std::pair<double, double>> poly, double x, double y) {
  const double lo[2] = {x, y}, hi[2] = {x + 1, y + 1};
  for (int side = 0; side < 4 && !poly.empty(); ++side) {
    const int axis = side % 2;
    const bool upper = side >= 2;
    auto inside = [&](const std::pair<double, double>& p) {
      const double v = axis == 0 ? p.first : p.second;
      return upper ? v <= hi[axis] : v >= lo[axis];
    };
    std::vector<std::pair<double, double>> out;
    for (size_t k = 0; k < poly.size(); ++k) {
      const auto& a = poly[k];
      const auto& b = poly[(k + 1) % poly.size()];
      const bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) {
        const double edge = upper ? hi[axis] : lo[axis];
        const double av = axis == 0 ? a.first : a.second, bv = axis == 0 ? b.first : b.second;
        const double t = (edge - av) / (bv - av);
        out.push_back({a.first + t * (b.first - a.first), a.second + t * (b.second - a.second)});
      }
    }
    poly = std::move(out);
  }
  double twice = 0;
  for (size_t k = 0; k < poly.size(); ++k) {
    const auto& a = poly[k];
    const auto& b = poly[(k + 1) % poly.size()];
    twice += a.first * b.second - b.first * a.second;
  }
  return std::fabs(twice) / 2;
}

// The area average of a raster over turned cells, which GDAL's warper takes
// over the box of two opposite corners of a cell (a strip for a cell turned
// by 45 degrees): each cell's four corners in the raster's pixel coordinates
// make a quadrilateral, and every valid pixel counts with the area of its
// square inside it. NaN where no valid pixel lies under the cell.
std::vector<double> average_turned_cells(const GridFrame& g, GDALDatasetH src, const std::string& path) {
  double sgt[6], inv[6];
  if (GDALGetGeoTransform(src, sgt) != CE_None || !GDALInvGeoTransform(sgt, inv))
    throw Error(path, "the raster has no usable geotransform");
  OGRSpatialReference grid, source;
  grid.SetFromUserInput(g.frame.crs.c_str());
  const char* src_wkt = GDALGetProjectionRef(src);
  if (!src_wkt || !*src_wkt || source.importFromWkt(src_wkt) != OGRERR_NONE) source.SetFromUserInput("EPSG:4326");
  grid.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(&grid, &source));
  if (!ct) throw Error(path, "cannot transform the grid's cells into the raster's CRS");
  const int w = GDALGetRasterXSize(src), h = GDALGetRasterYSize(src);
  GDALRasterBandH band = GDALGetRasterBand(src, 1);
  int has_nodata = 0;
  const double nodata = GDALGetRasterNoDataValue(band, &has_nodata);
  const size_t n = static_cast<size_t>(g.IM) * static_cast<size_t>(g.JM);
  std::vector<std::vector<std::pair<double, double>>> quads(n);
  double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
  for (int r = 0; r < g.IM; ++r)
    for (int c = 0; c < g.JM; ++c) {
      auto& q = quads[static_cast<size_t>(r * g.JM + c)];
      const double corners[4][2] = {{-0.5, -0.5}, {-0.5, 0.5}, {0.5, 0.5}, {0.5, -0.5}};
      for (const auto& k : corners) {
        const results::PlanePoint p = g.at(r + k[0], c + k[1]);
        double x = p.east, y = p.north;
        if (!ct->Transform(1, &x, &y)) throw Error(path, "cannot transform a cell corner into the raster's CRS");
        const double px = inv[0] + x * inv[1] + y * inv[2], py = inv[3] + x * inv[4] + y * inv[5];
        q.push_back({px, py});
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
      }
    }
  std::vector<double> z(n, std::numeric_limits<double>::quiet_NaN());
  // The raster's window under the grid, read once.
  const int wx0 = std::max(0, static_cast<int>(std::floor(x0))), wx1 = std::min(w - 1, static_cast<int>(std::floor(x1)));
  const int wy0 = std::max(0, static_cast<int>(std::floor(y0))), wy1 = std::min(h - 1, static_cast<int>(std::floor(y1)));
  if (wx0 > wx1 || wy0 > wy1) return z;
  const int ww = wx1 - wx0 + 1, wh = wy1 - wy0 + 1;
  std::vector<double> pix(static_cast<size_t>(ww) * static_cast<size_t>(wh));
  if (GDALRasterIO(band, GF_Read, wx0, wy0, ww, wh, pix.data(), ww, wh, GDT_Float64, 0, 0) != CE_None)
    throw Error(path, "cannot read the raster" + gdal_error());
  for (size_t k = 0; k < n; ++k) {
    double qx0 = INFINITY, qx1 = -INFINITY, qy0 = INFINITY, qy1 = -INFINITY;
    for (const auto& p : quads[k])
      qx0 = std::min(qx0, p.first), qx1 = std::max(qx1, p.first), qy0 = std::min(qy0, p.second),
      qy1 = std::max(qy1, p.second);
    double sum = 0, weight = 0;
    for (int py = std::max(wy0, static_cast<int>(std::floor(qy0))); py <= std::min(wy1, static_cast<int>(std::floor(qy1))); ++py)
      for (int px = std::max(wx0, static_cast<int>(std::floor(qx0))); px <= std::min(wx1, static_cast<int>(std::floor(qx1))); ++px) {
        const double v = pix[static_cast<size_t>(py - wy0) * static_cast<size_t>(ww) + static_cast<size_t>(px - wx0)];
        if (!std::isfinite(v) || (has_nodata && v == nodata)) continue;
        const double a = area_in_pixel(quads[k], px, py);
        sum += a * v, weight += a;
      }
    if (weight > 0) z[k] = sum / weight;
  }
  return z;
}

// One raster resampled onto the cells (NaN where it has no valid pixel).
std::vector<double> warp_cells(const GridFrame& g, const std::string& path, const std::string& method) {
  Dataset src = open_raster(path);
  // A grid facing a multiple of 90 degrees takes GDAL's warper (a cell's
  // box is the cell); one turned otherwise its own area average.
  double c = 0, s = 0;
  g.frame.axes(c, s);
  if (method == "average" && c != 0 && s != 0) return average_turned_cells(g, src.get(), path);
  GDALDriverH mem = GDALGetDriverByName("MEM");
  Dataset dst(GDALCreate(mem, "", g.JM, g.IM, 1, GDT_Float64, nullptr));
  double gt[6];
  g.frame.geotransform(gt);
  GDALSetGeoTransform(dst.get(), gt);
  OGRSpatialReference srs;
  srs.SetFromUserInput(g.frame.crs.c_str());
  char* wkt = nullptr;
  srs.exportToWkt(&wkt);
  GDALSetProjection(dst.get(), wkt);
  CPLFree(wkt);
  GDALRasterBandH band = GDALGetRasterBand(dst.get(), 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  GDALSetRasterNoDataValue(band, nan);
  GDALFillRaster(band, nan, 0);
  std::vector<std::string> args = {"-r", method, "-dstnodata", "nan", "-wo", "INIT_DEST=NO_DATA"};
  const char* src_wkt = GDALGetProjectionRef(src.get());
  if (!src_wkt || !*src_wkt) args.insert(args.end(), {"-s_srs", "EPSG:4326"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GDALWarpAppOptions* opts = GDALWarpAppOptionsNew(argv.data(), nullptr);
  GDALDatasetH srcs[1] = {src.get()};
  int usage_error = 0;
  CPLErrorReset();
  GDALDatasetH out = GDALWarp(nullptr, dst.get(), 1, srcs, opts, &usage_error);
  GDALWarpAppOptionsFree(opts);
  if (!out) throw Error(path, "GDAL cannot warp the raster onto the grid" + gdal_error());
  std::vector<double> z(static_cast<size_t>(g.IM) * static_cast<size_t>(g.JM), nan);
  if (GDALRasterIO(band, GF_Read, 0, 0, g.JM, g.IM, z.data(), g.JM, g.IM, GDT_Float64, 0, 0) != CE_None)
    throw Error(path, "cannot read the warped raster" + gdal_error());
  return z;
}

std::string extent_text(const GridFrame& g, int r0, int r1, int c0, int c1) {
  results::Projection proj(g.frame.crs);
  double lat_n = -90, lon_w = 360, lat_s = 90, lon_e = -360;
  for (const double di : {r0 - 0.5, r1 + 0.5})
    for (const double dj : {c0 - 0.5, c1 + 0.5}) {
      const results::PlanePoint p = g.at(di, dj);
      double lat, lon;
      proj.to_geographic(p.north, p.east, lat, lon);
      lat_n = std::max(lat_n, lat), lat_s = std::min(lat_s, lat);
      lon_w = std::min(lon_w, lon), lon_e = std::max(lon_e, lon);
    }
  char buf[200];
  std::snprintf(buf, sizeof buf, "map lines %d to %d, columns %d to %d (about %.4f to %.4f N, %.4f to %.4f E)",
                r0 + 1, r1 + 1, c0 + 1, c1 + 1, lat_s, lat_n, lon_w, lon_e);
  return buf;
}

}  // namespace

Elevation resample(const GridFrame& g, const std::vector<ElevationSource>& sources, const FillRule& fill,
                   const std::string& method) {
  if (method != "average" && method != "bilinear" && method != "cubic" && method != "near")
    throw Error("", "unknown resampling " + quote_token(method) + "; expected average, bilinear, cubic or near");
  GDALAllRegister();
  const size_t n = static_cast<size_t>(g.IM) * static_cast<size_t>(g.JM);
  Elevation e;
  e.z.assign(n, std::numeric_limits<double>::quiet_NaN());
  e.source.assign(n, -1);
  e.count.assign(sources.size(), 0);
  for (size_t s = 0; s < sources.size(); ++s) {
    const std::vector<double> z = warp_cells(g, sources[s].path, method);
    for (size_t k = 0; k < n; ++k)
      if (e.source[k] < 0 && std::isfinite(z[k])) {
        e.z[k] = z[k] + sources[s].offset;
        e.source[k] = static_cast<int>(s);
        ++e.count[s];
      }
  }
  int missing = 0, r0 = g.IM, r1 = -1, c0 = g.JM, c1 = -1;
  for (int r = 0; r < g.IM; ++r)
    for (int c = 0; c < g.JM; ++c)
      if (e.source[static_cast<size_t>(r * g.JM + c)] < 0) {
        ++missing;
        r0 = std::min(r0, r), r1 = std::max(r1, r), c0 = std::min(c0, c), c1 = std::max(c1, c);
      }
  if (missing == 0) return e;
  const std::string where = extent_text(g, r0, r1, c0, c1);
  if (fill.kind == FillRule::Kind::kRefuse || missing == static_cast<int>(n))
    throw Error(sources.empty() ? "" : sources.back().path,
                std::to_string(missing) + " of " + std::to_string(n) + " cells are covered by no raster, within " +
                    where + "; add a raster that covers them, or --fill nearest or --fill ELEVATION");
  e.filled = missing;
  if (fill.kind == FillRule::Kind::kValue) {
    for (size_t k = 0; k < n; ++k)
      if (e.source[k] < 0) e.z[k] = fill.value;
    return e;
  }
  std::deque<int> queue;
  std::vector<char> done(n, 0);
  for (size_t k = 0; k < n; ++k)
    if (e.source[k] >= 0) queue.push_back(static_cast<int>(k)), done[k] = 1;
  spread(queue, g.IM, g.JM, [&](size_t from, size_t to) {
    if (done[to]) return false;
    done[to] = 1;
    e.z[to] = e.z[from];
    return true;
  });
  return e;
}

EdgeRow beyond_open_edge(const GridFrame& g, const std::vector<ElevationSource>& sources, const std::string& method,
                         double still) {
  // The row of cells one step beyond the last row, as a grid of its own.
  GridFrame row = g;
  row.IM = 1;
  const results::PlanePoint first = g.at(g.IM, 0);
  row.frame.north0 = first.north;
  row.frame.east0 = first.east;
  std::vector<double> z(static_cast<size_t>(g.JM), std::numeric_limits<double>::quiet_NaN());
  for (const ElevationSource& src : sources) {
    const std::vector<double> w = warp_cells(row, src.path, method);
    for (size_t k = 0; k < z.size(); ++k)
      if (!std::isfinite(z[k]) && std::isfinite(w[k])) z[k] = w[k] + src.offset;
  }
  EdgeRow out;
  for (const double v : z)
    if (std::isfinite(v)) ++out.covered, out.land += v >= still;
  return out;
}

namespace {

struct DataSourceCloser {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};

// The polygons of a vector file, in the grid's CRS.
std::vector<std::unique_ptr<OGRGeometry>> read_polygons(const GridFrame& g, const std::string& path) {
  check_input_file(path);
  GDALAllRegister();
  CPLErrorReset();
  std::unique_ptr<GDALDataset, DataSourceCloser> ds(
      GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
  if (!ds) throw Error(path, "OGR cannot read the polygon file" + gdal_error());
  OGRSpatialReference grid;
  grid.SetFromUserInput(g.frame.crs.c_str());
  grid.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::vector<std::unique_ptr<OGRGeometry>> out;
  for (OGRLayer* layer : ds->GetLayers()) {
    OGRSpatialReference src;
    if (const OGRSpatialReference* s = layer->GetSpatialRef()) src = *s;
    else src.SetFromUserInput("EPSG:4326");
    src.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(&src, &grid));
    if (!ct) throw Error(path, "cannot transform the layer " + std::string(layer->GetName()) + " into " + g.frame.crs);
    layer->ResetReading();
    int feature = 0;
    for (auto& f : *layer) {
      ++feature;
      const OGRGeometry* geom = f->GetGeometryRef();
      if (!geom) continue;
      const OGRwkbGeometryType t = wkbFlatten(geom->getGeometryType());
      if (t != wkbPolygon && t != wkbMultiPolygon)
        throw Error(path, "feature " + std::to_string(feature) + " of layer " + layer->GetName() +
                              " is not a polygon (" + OGRGeometryTypeToName(geom->getGeometryType()) + ")");
      std::unique_ptr<OGRGeometry> c(geom->clone());
      if (c->transform(ct.get()) != OGRERR_NONE)
        throw Error(path, "cannot transform feature " + std::to_string(feature) + " into " + g.frame.crs);
      out.push_back(std::move(c));
    }
  }
  return out;
}

// The cell's square in the grid's CRS.
OGRPolygon cell_square(const GridFrame& g, int r, int c) {
  OGRLinearRing ring;
  const double corners[5][2] = {{-0.5, -0.5}, {-0.5, 0.5}, {0.5, 0.5}, {0.5, -0.5}, {-0.5, -0.5}};
  for (const auto& k : corners) {
    const results::PlanePoint p = g.at(r + k[0], c + k[1]);
    ring.addPoint(p.east, p.north);
  }
  OGRPolygon p;
  p.addRing(&ring);
  return p;
}

}  // namespace

Classes classify(const GridFrame& g, const std::vector<double>& z, double still,
                 const std::vector<std::string>& closed_files, const std::string& coast_file, double coast_tolerance) {
  const size_t n = static_cast<size_t>(g.IM) * static_cast<size_t>(g.JM);
  std::vector<char> closed(n, 0), water(n, 0);
  for (size_t k = 0; k < n; ++k) water[k] = z[k] < still;
  for (const std::string& file : closed_files)
    for (const auto& poly : read_polygons(g, file)) {
      OGREnvelope env;
      poly->getEnvelope(&env);
      // The cells whose squares can meet the polygon's envelope.
      double r0 = INFINITY, r1 = -INFINITY, c0 = INFINITY, c1 = -INFINITY;
      for (const double n : {env.MinY, env.MaxY})
        for (const double e : {env.MinX, env.MaxX}) {
          const results::GridPoint at = g.frame.to_grid({n, e});
          const double di = at.south / g.frame.step_i, dj = at.east / g.frame.step_j;
          r0 = std::min(r0, di), r1 = std::max(r1, di), c0 = std::min(c0, dj), c1 = std::max(c1, dj);
        }
      const int ra = std::max(0, static_cast<int>(std::floor(r0 - 0.5))), rb = std::min(g.IM - 1, static_cast<int>(std::ceil(r1 + 0.5)));
      const int ca = std::max(0, static_cast<int>(std::floor(c0 - 0.5))), cb = std::min(g.JM - 1, static_cast<int>(std::ceil(c1 + 0.5)));
      for (int r = ra; r <= rb; ++r)
        for (int c = ca; c <= cb; ++c) {
          const OGRPolygon sq = cell_square(g, r, c);
          OGREnvelope ce;
          sq.getEnvelope(&ce);
          if (!env.Intersects(ce)) continue;
          std::unique_ptr<OGRGeometry> cut(poly->Intersection(&sq));
          if (cut && !cut->IsEmpty() && OGR_G_Area(OGRGeometry::ToHandle(cut.get())) > 0.0)
            closed[static_cast<size_t>(r * g.JM + c)] = 1;
        }
    }
  Classes out;
  if (!coast_file.empty()) {
    const auto land = read_polygons(g, coast_file);
    std::vector<OGREnvelope> envs(land.size());
    for (size_t p = 0; p < land.size(); ++p) land[p]->getEnvelope(&envs[p]);
    for (int r = 0; r < g.IM; ++r)
      for (int c = 0; c < g.JM; ++c) {
        const size_t k = static_cast<size_t>(r * g.JM + c);
        if (!(std::fabs(z[k] - still) <= coast_tolerance)) continue;
        const results::PlanePoint p = g.at(r, c);
        const double nn = p.north, e = p.east;
        OGRPoint centre(e, nn);
        bool inside = false;
        for (size_t p = 0; p < land.size() && !inside; ++p)
          inside = e >= envs[p].MinX && e <= envs[p].MaxX && nn >= envs[p].MinY && nn <= envs[p].MaxY &&
                   land[p]->Contains(&centre);
        if (water[k] == inside) ++out.coast_settled;
        water[k] = !inside;
      }
  }
  // Sea: water reached from the open edge beyond the last row.
  std::vector<char> sea(n, 0);
  std::deque<int> queue;
  for (int c = 0; c < g.JM; ++c) {
    const size_t k = static_cast<size_t>((g.IM - 1) * g.JM + c);
    if (water[k] && !closed[k]) sea[k] = 1, queue.push_back(static_cast<int>(k));
  }
  spread(queue, g.IM, g.JM, [&](size_t, size_t to) {
    if (sea[to] || !water[to] || closed[to]) return false;
    sea[to] = 1;
    return true;
  });
  out.code.assign(n, 1);
  for (size_t k = 0; k < n; ++k) {
    if (closed[k]) {
      out.code[k] = 2, ++out.closed;
    } else if (sea[k]) {
      out.code[k] = 0, ++out.sea;
    } else {
      ++out.land;
      out.low_land += z[k] < still;
    }
  }
  return out;
}

std::string map_text(const GridFrame& g, const Classes& c) {
  std::string s;
  for (int r = 0; r < g.IM; ++r)
    for (int col = 0; col < g.JM; ++col) {
      s += static_cast<char>('0' + c.code[static_cast<size_t>(r * g.JM + col)]);
      // A row of more than 800 codes continues on the next line.
      if (col + 1 == g.JM || (col + 1) % 800 == 0) s += '\n';
    }
  return s;
}

std::string depth_text(const GridFrame& g, const std::vector<double>& z) {
  std::string s = std::string("elevation (m above the datum, negative under water) per map line, ") +
                  (g.frame.north_up() ? "north to south" : "toward the open edge") + "; first value unused\n";
  for (int r = 0; r < g.IM; ++r) {
    s += "0";
    for (int c = 0; c < g.JM; ++c) s += " " + io::exact_real(static_cast<float>(z[static_cast<size_t>(r * g.JM + c)]));
    s += "\n";
  }
  return s;
}

}  // namespace surgecast::casebuild
