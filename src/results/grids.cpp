/*
 * Writes model results as georeferenced maps: Cloud-Optimised GeoTIFFs with a QGIS style, and a
 * NetCDF file that also holds water level and depth over time. field_grid copies one field out of
 * the model or hazard state into a north-first array without the model's border, and gis_grid
 * turns unset arrival times into nodata; both outputs draw on these. GeoTiffs builds each raster
 * in GDAL's memory and stages its bytes in an output set. NetcdfWriter defines the whole file when
 * constructed, takes snapshots one after another, and writes the remaining grids in finish.
 * stage_grid_set makes the same two kinds of output from grids the caller has already computed.
 */
#include "results/grids.h"

#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <netcdf.h>
#include <ogr_spatialref.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/error.h"
#include "io/output_file.h"
#include "io/run_record.h"
#include "results/results_module.h"
#include "state/wall.h"

namespace surgecast::results {
namespace fs = std::filesystem;

namespace {

// Fields are told apart by address, not by name, so callers must pass the constants of namespace
// fields; a copy of one would match nothing here. Null means that the model keeps no ready grid
// for the field.
const Grid<float>* model_grid(const Model& m, const fields::Field& f) {
  if (&f == &fields::kMaxDepth) return &m.dmax;
  if (&f == &fields::kMaxMomentumFlux) return &m.Xmax;
  // One entry is written out for each arrival grid. If kArrivalCount grew, the entries beyond
  // these six would be null and the new fields would be taken for fields without a grid.
  const Grid<float>* arrival[fields::kArrivalCount] = {&m.arrival[0], &m.arrival[1], &m.arrival[2], &m.arrival[3], &m.arrival[4], &m.arrival[5]};
  for (size_t n = 0; n < fields::kArrivalCount; ++n)
    if (&f == &fields::kArrival[n]) return arrival[n];
  return nullptr;
}

// Matches by address as model_grid does. These vectors are indexed through Hazard::at, not by (i,
// j).
const std::vector<float>* hazard_grid(const Hazard& h, const fields::Field& f) {
  if (&f == &fields::kMaxSpeed) return &h.max_speed;
  if (&f == &fields::kMaxDepthSpeed) return &h.max_depth_speed;
  if (&f == &fields::kTimeFlooded) return &h.minutes_flooded;
  return nullptr;
}

// A QGIS style beside max_depth.tif (QGIS applies NAME.qml to NAME.tif when
// it adds the layer): the depth classes of the maps, shallower depths
// transparent.
std::string depth_style() {
  // In a DISCRETE ramp an item colours the values up to its bound. The first item therefore makes
  // everything up to kDepthClassesFrom transparent, and each class covers the span from the bound
  // before it. The classes must be in ascending order, and at least two are needed because
  // classificationMax takes the bound of the last but one.
  const std::string from = fields::kDepthClassesFrom;
  std::string s =
      "<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n"
      "<qgis version=\"3.22\" styleCategories=\"AllStyleCategories\">\n"
      "  <pipe>\n"
      "    <rasterrenderer type=\"singlebandpseudocolor\" band=\"1\" opacity=\"1\" alphaBand=\"-1\"\n"
      "                    classificationMin=\"" +
      from + "\" classificationMax=\"" + fields::kDepthClasses[fields::kDepthClasses.size() - 2].bound +
      "\">\n"
      "      <rastershader>\n"
      "        <colorrampshader colorRampType=\"DISCRETE\" classificationMode=\"1\" clip=\"0\">\n"
      "          <item value=\"" +
      from + "\" label=\"up to " + from + " m\" color=\"#ffffff\" alpha=\"0\"/>\n";
  for (const fields::DepthClass& c : fields::kDepthClasses) {
    // Six hex digits and the terminating NUL fit in 8 bytes; red 255, green 128, blue 0 gives
    // ff8000.
    char colour[8];
    std::snprintf(colour, sizeof colour, "%02x%02x%02x", c.red, c.green, c.blue);
    s += std::string("          <item value=\"") + c.bound + "\" label=\"" + c.label + " m\" color=\"#" + colour +
         "\" alpha=\"255\"/>\n";
  }
  return s +
         "        </colorrampshader>\n"
         "      </rastershader>\n"
         "    </rasterrenderer>\n"
         "  </pipe>\n"
         "</qgis>\n";
}

}  // namespace

std::vector<float> field_grid(const Model& m, const Hazard& h, const fields::Field& f) {
  const int IM = m.p.IM, JM = m.p.JM;
  std::vector<float> v(static_cast<size_t>(IM) * static_cast<size_t>(JM), fields::kNoData);
  const Grid<float>* g = model_grid(m, f);
  const std::vector<float>* hz = hazard_grid(h, f);
  for (int i = 3; i <= IM + 2; ++i)
    for (int j = 3; j <= JM + 2; ++j) {
      if (f.where == fields::Where::kLand && m.cell_code(i, j) == 0) continue;
      // Cell (3, 3) is element 0. With JM = 4, cell (4, 5) is element 1 * 4 + 2 = 6.
      float& out = v[static_cast<size_t>(i - 3) * static_cast<size_t>(JM) + static_cast<size_t>(j - 3)];
      // The order of the cases matters: stored grids and the land mask come before the wall test,
      // so wall cells keep their values there, while bed, level and depth are nodata on walls.
      if (g)
        out = (*g)(i, j);
      else if (hz)
        out = (*hz)[h.at(i, j)];
      else if (&f == &fields::kLandMask)
        out = m.cell_code(i, j) > 0 ? 1.0f : 0.0f;
      else if (is_wall(m.still_depth(i, j)))
        continue;  // no water level, depth or bed of a wall
      else if (&f == &fields::kBedElevation)
        out = m.bed_level(i, j);
      else if (&f == &fields::kWaterLevel || &f == &fields::kDepth) {
        // A cell counts as wet only above kWetDepth. A dry cell gets depth 0 but no water level,
        // so in the depth field nodata is left to mean a wall.
        const float d = m.eta(i, j) - m.bed_level(i, j);
        const bool wet = d > kWetDepth;
        if (&f == &fields::kDepth) out = wet ? d : 0.0f;
        else if (wet) out = m.eta(i, j);
      }
    }
  return v;
}

std::vector<float> gis_grid(const Model& m, const Hazard& h, const fields::Field& f) {
  std::vector<float> v = field_grid(m, h, f);
  // In arrival fields a value above kNotSetAbove marks a depth that was never reached, and it must
  // not appear on a map as a time. kTimeFlooded is left out because its values are durations in
  // minutes, though it can carry a threshold depth too.
  if (f.arrival_depth > 0.0f && &f != &fields::kTimeFlooded)
    for (float& x : v)
      if (x > fields::kNotSetAbove) x = fields::kNoData;
  return v;
}

std::string raster_name(const fields::Field& f) { return fields::plain_name(f) + ".tif"; }

namespace {
// GDAL's messages stay off stderr; a failure is reported as the run's error.
struct QuietGdal {
  // GDAL keeps its error handlers on a stack, so each push needs the pop in the destructor.
  QuietGdal() { CPLPushErrorHandler(CPLQuietErrorHandler); }
  ~QuietGdal() { CPLPopErrorHandler(); }
};
}  // namespace

namespace {
// GDAL writes each GeoTIFF (and the overviews it makes on the way) in its own
// memory; the bytes then go through the run's writer, so that GDAL never
// opens a name on the disk.
class MemoryFiles {
 public:
  // GDAL's /vsimem is shared by the whole process; the run name in the path keeps the files of
  // different runs apart.
  explicit MemoryFiles(const std::string& run) : dir_("/vsimem/surgecast-" + run + "/") {}
  ~MemoryFiles() { VSIRmdirRecursive(dir_.c_str()); }
  std::string path(const std::string& name) const { return dir_ + name; }
  // The file's bytes as a staged file of `target`.
  io::StagedFile stage(const std::string& name, const fs::path& target, const std::string& display) const {
    vsi_l_offset length = 0;
    // TRUE takes the buffer out of GDAL's memory file system and makes it ours: the file no longer
    // exists there, a second call for the same name would find nothing, and the bytes must be
    // released with CPLFree.
    GByte* bytes = VSIGetMemFileBuffer(path(name).c_str(), &length, TRUE);
    if (!bytes) throw Error(display, "GDAL made no file");
    io::StagedFile f(target, display);
    // Creating or appending can throw, and the buffer has no owner object, so it is freed on this
    // path as well as on the normal one.
    try {
      f.create();
      f.append(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
      f.close();
    } catch (...) {
      CPLFree(bytes);
      throw;
    }
    CPLFree(bytes);
    return f;
  }

 private:
  std::string dir_;
};
}  // namespace

namespace {
// Cloud-Optimised GeoTIFFs of IM x JM float grids in one frame, staged
// through GDAL's memory.
class GeoTiffs {
 public:
  // Members are built in declaration order and destroyed in reverse: quiet_ comes first so that
  // GDAL is silent during the set-up here and still silent when memory_ removes its files.
  GeoTiffs(const fs::path& dir, const std::string& run, const Frame& frame, int IM, int JM)
      : memory_(run), IM_(IM), JM_(JM) {
    GDALAllRegister();
    mem_ = GetGDALDriverManager()->GetDriverByName("MEM");
    cog_ = GetGDALDriverManager()->GetDriverByName("COG");
    if (!mem_ || !cog_) throw Error(dir.string(), "GDAL lacks its MEM or COG driver");
    if (srs_.SetFromUserInput(frame.crs.c_str()) != OGRERR_NONE)
      throw Error(dir.string(), "GDAL does not know the coordinate reference system \"" + frame.crs + "\"");
    // Makes GDAL take coordinates as easting then northing, whatever axis order the CRS itself
    // declares; the geotransform is in that order.
    srs_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // Raster row r is map line r + 1, column c map column c + 1; the top-left
    // corner is the outer corner of cell (3, 3). A turned grid has the
    // rotation terms of its azimuth (GDAL and QGIS place every pixel by them).
    frame.geotransform(transform_);
  }
  // One grid in raster order, nodata fields::kNoData, as `target`.
  void stage(const std::vector<float>& v, const std::vector<std::pair<std::string, std::string>>& metadata,
             const char* unit, const char* description, const fs::path& target, const std::string& display,
             io::OutputSet& set) const {
    const std::string name = target.filename().string();
    // GDAL takes width before height, hence JM_ before IM_. The COG driver can only copy an
    // existing dataset, so the grid is first filled in a MEM dataset.
    GDALDataset* ds = mem_->Create("", JM_, IM_, 1, GDT_Float32, nullptr);
    if (!ds)
      throw Error(display, "GDAL cannot make a grid of " + std::to_string(IM_) + " x " + std::to_string(JM_));
    ds->SetGeoTransform(const_cast<double*>(transform_));
    ds->SetSpatialRef(&srs_);
    for (const auto& [key, value] : metadata) ds->SetMetadataItem(key.c_str(), value.c_str());
    GDALRasterBand* b = ds->GetRasterBand(1);
    b->SetNoDataValue(fields::kNoData);
    b->SetUnitType(unit);
    b->SetDescription(description);
    // Spacings of 0 mean tightly packed rows, so v must hold IM_ x JM_ floats in raster order. The
    // cast is needed because RasterIO has one signature for reading and writing; GF_Write only
    // reads the buffer.
    const CPLErr err = b->RasterIO(GF_Write, 0, 0, JM_, IM_, const_cast<float*>(v.data()), JM_, IM_, GDT_Float32, 0, 0,
                                   nullptr);
    char** options = nullptr;
    options = CSLSetNameValue(options, "COMPRESS", "DEFLATE");
    // YES lets the driver choose the predictor by data type, which for Float32 is the
    // floating-point one.
    options = CSLSetNameValue(options, "PREDICTOR", "YES");
    GDALDataset* out =
        err == CE_None ? cog_->CreateCopy(memory_.path(name).c_str(), ds, FALSE, options, nullptr, nullptr) : nullptr;
    // The options and the source dataset are released before the test for failure, so that neither
    // leaks when it throws.
    CSLDestroy(options);
    GDALClose(ds);
    if (!out) throw Error(display, std::string("GDAL could not write the GeoTIFF: ") + CPLGetLastErrorMsg());
    // Data may still be written while the dataset is closing, so a failure can show up only then.
    // Clearing the error state first ensures that what is read after the close comes from the
    // close and not from an earlier call.
    CPLErrorReset();
    GDALClose(out);
    if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal)
      throw Error(display, std::string("GDAL could not write the GeoTIFF: ") + CPLGetLastErrorMsg());
    // The bytes are taken only after GDALClose, when the GeoTIFF is complete.
    set.add(memory_.stage(name, target, display));
  }

 private:
  const QuietGdal quiet_;
  const MemoryFiles memory_;
  GDALDriver* mem_ = nullptr;
  GDALDriver* cog_ = nullptr;
  OGRSpatialReference srs_;
  double transform_[6];
  int IM_, JM_;
};
}  // namespace

void stage_rasters(const fs::path& dir, const std::string& shown, const Model& m, const Hazard& h, const Frame& frame,
                   const RunInfo& info, io::OutputSet& set) {
  // One GeoTiffs serves all rasters, so the drivers and the CRS are looked up once. An unknown CRS
  // therefore fails before any raster is staged.
  const GeoTiffs tiffs(dir, info.run, frame, m.p.IM, m.p.JM);
  std::vector<const fields::Field*> rasters(fields::kGridFields.begin(), fields::kGridFields.end());
  rasters.push_back(&fields::kLandMask);
  for (const fields::Field* f : rasters) {
    std::vector<std::pair<std::string, std::string>> md = {
        {"FIELD", f->name}, {"LONG_NAME", f->long_name}, {"UNITS", f->unit}};
    if (f->arrival_depth > 0.0f) {
      char depth[32];
      // Six significant digits hide the float's rounding: 0.2f is 0.200000003 as a double and
      // prints as 0.2.
      std::snprintf(depth, sizeof depth, "%g", static_cast<double>(f->arrival_depth));
      md.emplace_back("ARRIVAL_DEPTH_M", depth);
    }
    // Only names beginning with "arrival_" get this note. Another field with a threshold depth
    // gets ARRIVAL_DEPTH_M alone, since its nodata does not mean that the depth was never
    // exceeded.
    if (std::strncmp(f->name, "arrival_", 8) == 0)
      md.emplace_back("NEVER", "nodata: the depth was never exceeded on this land cell (land_mask.tif tells land)");
    md.emplace_back("SURGECAST_VERSION", info.version);
    md.emplace_back("SURGECAST_COMMIT", info.commit);
    md.emplace_back("SURGECAST_RUN", info.run);
    md.emplace_back("CELLS", f->where == fields::Where::kLand ? "land cells (map code above 0); nodata elsewhere"
                                                              : "every cell");
    // `shown` is used for the name in messages, while the file itself goes to `dir`.
    const std::string name = raster_name(*f), display = (fs::path(shown) / name).lexically_normal().string();
    tiffs.stage(gis_grid(m, h, *f), md, f->unit, f->name, dir / name, display, set);
  }
  // The base name must stay that of max_depth.tif, or QGIS will not pick the style up.
  io::StagedFile style(dir / "max_depth.qml", (fs::path(shown) / "max_depth.qml").lexically_normal().string());
  style.write(depth_style());
  set.add(std::move(style));
}

// Call this only when GDAL and NetCDF work is over and the objects above that use them are gone:
// the GDAL drivers no longer exist afterwards.
void shutdown_libraries() {
  nc_finalize();
  GDALDestroyDriverManager();
}

// ----- NetCDF -----

double snapshot_minutes(int k, float dt) {
  // DT as card.dat wrote it: the shortest decimal that reads back as the
  // float (3.6, not 3.5999999046).
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, dt).ptr;
  // Reading the short text back as a double drops the float's error before it is multiplied by k.
  // For dt = 3.6f and k = 50 this gives 50 * 3.6 / 60 = 3 minutes, to which kStartMinutes is
  // added.
  const double seconds = std::strtod(std::string(text, end).c_str(), nullptr);
  return static_cast<double>(k) * seconds / 60.0 + static_cast<double>(kStartMinutes);
}


namespace {
// Turns a NetCDF status into an Error that names the output, the item being handled and the
// library's own message.
void check_nc(const std::string& display, int status, const char* what) {
  if (status != NC_NOERR) throw Error(display, std::string(what) + ": " + nc_strerror(status));
}

void text_attr(int nc, int var, const char* name, const std::string& value) {
  // The length is given without the terminating NUL, because NetCDF stores it with the text.
  nc_put_att_text(nc, var, name, value.size(), value.c_str());
}

// The variables that place a grid: the grid mapping `crs` and the cell
// centres' northing, easting, lat and lon.
struct PlaneVars {
  // NetCDF variable ids, which have meaning only in the file they were defined in: define_plane
  // fills them and put_plane must get the same file.
  int north = 0, east = 0, lat = 0, lon = 0;
};

// Defines them on the dimensions d_north and d_east (define mode).
PlaneVars define_plane(int nc, const Projection& proj, const Frame& frame, int d_north, int d_east,
                       const std::string& display) {
  // The grid mapping: the CRS as WKT (read by GDAL, QGIS and xarray users),
  // and the transverse Mercator parameters when the CRS is one.
  int v_crs = 0;
  // A scalar variable that exists to carry attributes; put_plane writes no value to it. Field
  // variables refer to it by name through their grid_mapping attribute.
  check_nc(display, nc_def_var(nc, "crs", NC_INT, 0, nullptr, &v_crs), "crs variable");
  const std::string wkt = proj.wkt();
  // The same WKT goes under two names because readers differ: crs_wkt is the CF attribute and
  // spatial_ref the one GDAL looks for.
  text_attr(nc, v_crs, "crs_wkt", wkt);
  text_attr(nc, v_crs, "spatial_ref", wkt);
  text_attr(nc, v_crs, "long_name", proj.name());
  {
    OGRSpatialReference srs;
    // A CRS that is not projected, or that uses another projection method, skips this block and is
    // described by its WKT alone.
    if (srs.SetFromUserInput(frame.crs.c_str()) == OGRERR_NONE && srs.IsProjected()) {
      const char* method = srs.GetAttrValue("PROJECTION");
      if (method && std::strcmp(method, SRS_PT_TRANSVERSE_MERCATOR) == 0) {
        text_attr(nc, v_crs, "grid_mapping_name", "transverse_mercator");
        // The second argument is the value used when the CRS does not state the parameter. For UTM
        // zone 32N these calls give scale 0.9996, central meridian 9, latitude of origin 0, false
        // easting 500000 and false northing 0.
        const double k0 = srs.GetNormProjParm(SRS_PP_SCALE_FACTOR, 1.0);
        const double lon0 = srs.GetNormProjParm(SRS_PP_CENTRAL_MERIDIAN, 0.0);
        const double lat0 = srs.GetNormProjParm(SRS_PP_LATITUDE_OF_ORIGIN, 0.0);
        const double fe = srs.GetNormProjParm(SRS_PP_FALSE_EASTING, 0.0);
        const double fn = srs.GetNormProjParm(SRS_PP_FALSE_NORTHING, 0.0);
        nc_put_att_double(nc, v_crs, "scale_factor_at_central_meridian", NC_DOUBLE, 1, &k0);
        nc_put_att_double(nc, v_crs, "longitude_of_central_meridian", NC_DOUBLE, 1, &lon0);
        nc_put_att_double(nc, v_crs, "latitude_of_projection_origin", NC_DOUBLE, 1, &lat0);
        nc_put_att_double(nc, v_crs, "false_easting", NC_DOUBLE, 1, &fe);
        nc_put_att_double(nc, v_crs, "false_northing", NC_DOUBLE, 1, &fn);
        OGRErr e = OGRERR_NONE;
        const double a = srs.GetSemiMajor(&e), inv_f = srs.GetInvFlattening(&e);
        nc_put_att_double(nc, v_crs, "semi_major_axis", NC_DOUBLE, 1, &a);
        nc_put_att_double(nc, v_crs, "inverse_flattening", NC_DOUBLE, 1, &inv_f);
      }
    }
  }
  // A north-up grid has a northing per row and an easting per column (the
  // axes); a turned one a northing and an easting per cell, on its rows and
  // columns.
  PlaneVars v;
  const bool north_up = frame.north_up();
  const int d2[2] = {d_north, d_east};
  // Defines one coordinate in either shape: along its own dimension for a north-up grid, over both
  // dimensions for a turned one. Only the 1-D form gets an axis attribute, because a value per
  // cell is no axis. put_plane must write the same shape.
  auto plane_axis = [&](const std::string& name, const int& dim, const char* standard, const char* table_column,
                        const char* axis, int& var) {
    check_nc(display, nc_def_var(nc, name.c_str(), NC_DOUBLE, north_up ? 1 : 2, north_up ? &dim : d2, &var),
             (name + " variable").c_str());
    text_attr(nc, var, "standard_name", standard);
    text_attr(nc, var, "long_name", name + " of the cell centre (" + table_column + " of the tables)");
    text_attr(nc, var, "units", "m");
    if (north_up) text_attr(nc, var, "axis", axis);
  };
  plane_axis("northing", d_north, "projection_y_coordinate", "x", "Y", v.north);
  plane_axis("easting", d_east, "projection_x_coordinate", "y", "X", v.east);
  // Latitude and longitude need a value per cell even on a north-up grid, since a row of constant
  // northing is in general not a line of constant latitude.
  check_nc(display, nc_def_var(nc, "lat", NC_DOUBLE, 2, d2, &v.lat), "lat variable");
  text_attr(nc, v.lat, "standard_name", "latitude");
  text_attr(nc, v.lat, "units", "degrees_north");
  check_nc(display, nc_def_var(nc, "lon", NC_DOUBLE, 2, d2, &v.lon), "lon variable");
  text_attr(nc, v.lon, "standard_name", "longitude");
  text_attr(nc, v.lon, "units", "degrees_east");
  return v;
}

// Their values (data mode).
void put_plane(int nc, const PlaneVars& v, const Projection& proj, const Frame& frame, int IM, int JM,
               const std::string& display) {
  const size_t cells = static_cast<size_t>(IM) * static_cast<size_t>(JM);
  std::vector<double> north(cells), east(cells);
  for (int r = 0; r < IM; ++r)
    for (int c = 0; c < JM; ++c) {
      // Row r and column c count from 0 while cells count from 3, so row 0, column 0 is the centre
      // of cell (3, 3).
      const PlanePoint at = frame.centre(r + 3, c + 3);
      north[static_cast<size_t>(r) * static_cast<size_t>(JM) + static_cast<size_t>(c)] = at.north;
      east[static_cast<size_t>(r) * static_cast<size_t>(JM) + static_cast<size_t>(c)] = at.east;
    }
  if (frame.north_up()) {
    // The axes: the northing of each row, the easting of each column.
    std::vector<double> rows(static_cast<size_t>(IM)), columns(static_cast<size_t>(JM));
    // On a north-up grid the northing is the same along a row and the easting the same down a
    // column, so the first column and the first row supply the two axes.
    for (int r = 0; r < IM; ++r) rows[static_cast<size_t>(r)] = north[static_cast<size_t>(r) * static_cast<size_t>(JM)];
    for (int c = 0; c < JM; ++c) columns[static_cast<size_t>(c)] = east[static_cast<size_t>(c)];
    check_nc(display, nc_put_var_double(nc, v.north, rows.data()), "northing values");
    check_nc(display, nc_put_var_double(nc, v.east, columns.data()), "easting values");
  } else {
    check_nc(display, nc_put_var_double(nc, v.north, north.data()), "northing values");
    check_nc(display, nc_put_var_double(nc, v.east, east.data()), "easting values");
  }
  std::vector<double> lat(cells), lon(cells);
  // The plane arrays are complete for both kinds of grid, so the conversion needs no case of its
  // own.
  for (size_t k = 0; k < cells; ++k) proj.to_geographic(north[k], east[k], lat[k], lon[k]);
  check_nc(display, nc_put_var_double(nc, v.lat, lat.data()), "lat values");
  check_nc(display, nc_put_var_double(nc, v.lon, lon.data()), "lon values");
}
}  // namespace

void NetcdfWriter::check(int status, const char* what) const { check_nc(temp_.display(), status, what); }

NetcdfWriter::NetcdfWriter(const fs::path& dir, const std::string& shown, const Model& m, const Frame& frame,
                           const RunInfo& info)
    : temp_(dir / kNetcdfName, (fs::path(shown) / kNetcdfName).lexically_normal().string()), IM_(m.p.IM), JM_(m.p.JM) {
  // A new name in the run's private directory, never an existing file.
  check(nc_create(temp_.path().c_str(), NC_NETCDF4 | NC_NOCLOBBER, &nc_), "cannot create the NetCDF file");
  // The destructor does not run for an object whose constructor throws, so the open file has to be
  // closed here.
  try {
    define(frame, info);
  } catch (...) {
    nc_close(nc_);
    nc_ = -1;
    throw;
  }
}

// The dimensions, coordinates, grid mapping and field variables, and the
// coordinates' values.
void NetcdfWriter::define(const Frame& frame, const RunInfo& info) {
  // A north-up grid's rows and columns are its northing and easting axes; a
  // turned grid's are the map's lines and columns, each cell's northing and
  // easting 2-D auxiliary coordinates beside its latitude and longitude.
  const bool north_up = frame.north_up();
  int d_time = 0, d_north = 0, d_east = 0;
  // Unlimited, so that the number of snapshots need not be known when the file is defined.
  check(nc_def_dim(nc_, "time", NC_UNLIMITED, &d_time), "time dimension");
  check(nc_def_dim(nc_, north_up ? "northing" : "row", static_cast<size_t>(IM_), &d_north), "row dimension");
  check(nc_def_dim(nc_, north_up ? "easting" : "column", static_cast<size_t>(JM_), &d_east), "column dimension");
  const int d2[2] = {d_north, d_east};
  // One projection serves both the definitions and, after enddef, the coordinate values.
  const Projection proj(frame.crs);
  const PlaneVars plane = define_plane(nc_, proj, frame, d_north, d_east, temp_.display());
  check(nc_def_var(nc_, "time", NC_DOUBLE, 1, &d_time, &time_var_), "time variable");
  text_attr(nc_, time_var_, "long_name", "model time of the water-level snapshot");
  text_attr(nc_, time_var_, "axis", "T");
  // Only a run with a start time can give CF time units, "minutes since" a date. Otherwise the
  // axis is plain minutes, without the standard name "time", so readers do not turn it into dates.
  if (!info.start_time.empty()) {
    text_attr(nc_, time_var_, "standard_name", "time");
    text_attr(nc_, time_var_, "units", "minutes since " + info.start_time);
    text_attr(nc_, time_var_, "calendar", "standard");
  } else {
    text_attr(nc_, time_var_, "units", "minutes");
    text_attr(nc_, time_var_, "comment", "minutes since the start of the run");
  }
  const float fill = fields::kNoData;
  // Defines one float variable on the given dimensions with the attributes all fields share, and
  // returns its id. Two-dimensional fields are written once, in finish; three-dimensional ones
  // grow by a slice at each snapshot.
  auto field_var = [&](const fields::Field& f, int ndims, const int* dims) {
    int v = 0;
    check(nc_def_var(nc_, fields::plain_name(f).c_str(), NC_FLOAT, ndims, dims, &v), f.name);
    // The 0 keeps filling on, with kNoData as the fill value, the same number field_grid leaves in
    // cells without data.
    check(nc_def_var_fill(nc_, v, 0, &fill), f.name);
    if (ndims == 3) {
      // A chunk is one whole time slice, so a snapshot writes exactly one chunk per variable and
      // never has to reread and recompress an earlier one.
      const size_t chunks[3] = {1, static_cast<size_t>(IM_), static_cast<size_t>(JM_)};
      nc_def_var_chunking(nc_, v, NC_CHUNKED, chunks);
    }
    // Shuffle on, deflate on, level 4. Shuffling groups the bytes of equal rank in the floats,
    // which usually makes them compress better.
    nc_def_var_deflate(nc_, v, 1, 1, 4);
    text_attr(nc_, v, "long_name", f.long_name);
    text_attr(nc_, v, "units", f.unit);
    text_attr(nc_, v, "grid_mapping", "crs");
    // On a north-up grid the northing and easting variables bear the names of their dimensions, so
    // readers find them without help. On a turned grid they are auxiliary coordinates and have to
    // be listed.
    text_attr(nc_, v, "coordinates", north_up ? "lat lon" : "northing easting lat lon");
    if (f.arrival_depth > 0.0f) nc_put_att_float(nc_, v, "arrival_depth_m", NC_FLOAT, 1, &f.arrival_depth);
    if (std::strncmp(f.name, "arrival_", 8) == 0)
      text_attr(nc_, v, "comment", "_FillValue where the depth was never exceeded on a land cell (see land_mask)");
    if (f.where == fields::Where::kAllCells && &f != &fields::kLandMask)
      text_attr(nc_, v, "comment", "_FillValue on walls (ground more than 500 m above the still water)");
    return v;
  };
  for (const fields::Field* f : fields::kGridFields) field_var(*f, 2, d2);
  field_var(fields::kLandMask, 2, d2);
  field_var(fields::kBedElevation, 2, d2);
  const int d3[3] = {d_time, d_north, d_east};
  // These two ids are kept because every snapshot needs them; finish looks the other fields up by
  // name.
  level_var_ = field_var(fields::kWaterLevel, 3, d3);
  depth_var_ = field_var(fields::kDepth, 3, d3);
  // Replaces any comment field_var has put on the water level, because there the fill value stands
  // for dry cells as well as walls.
  text_attr(nc_, level_var_, "comment",
            "_FillValue on dry cells (depth up to 0.2 m) and on walls; the depth of every cell is in depth");
  text_attr(nc_, NC_GLOBAL, "Conventions", "CF-1.8");
  text_attr(nc_, NC_GLOBAL, "title", "storm-surge flood results of one run");
  text_attr(nc_, NC_GLOBAL, "source", "surgecast " + info.version + " (commit " + info.commit + ")");
  text_attr(nc_, NC_GLOBAL, "surgecast_run", info.run);
  if (north_up) {
    text_attr(nc_, NC_GLOBAL, "comment",
              "rows run north to south along the lines of map.dat, columns west to east; the flood fields cover "
              "the land cells (map code above 0), _FillValue elsewhere");
  } else {
    char turned[320];
    // Seventeen significant digits let the azimuth in the text read back as the same double that
    // is stored in the attribute below.
    std::snprintf(turned, sizeof turned,
                  "rows run along the lines of map.dat toward the open edge, which faces azimuth %.17g degrees "
                  "(clockwise from north), columns 90 degrees counter-clockwise of that; northing and easting "
                  "give each cell centre; the flood fields cover the land cells (map code above 0), _FillValue "
                  "elsewhere",
                  frame.azimuth);
    text_attr(nc_, NC_GLOBAL, "comment", turned);
    nc_put_att_double(nc_, NC_GLOBAL, "open_edge_azimuth_degrees", NC_DOUBLE, 1, &frame.azimuth);
  }
  // Ends define mode: dimensions, variables and attributes come before this call, data after it.
  check(nc_enddef(nc_), "NetCDF definitions");
  put_plane(nc_, plane, proj, frame, IM_, JM_, temp_.display());
}

NetcdfWriter::~NetcdfWriter() {
  // nc_ is -1 once finish has taken the handle, so this closes only a file that was never
  // finished.
  if (nc_ >= 0) nc_close(nc_);
}

// Appends one time slice, at the index slices_ in all three variables: the third call writes at
// {2, 0, 0}. The caller supplies the minutes and should call in time order, since nothing here
// sorts the slices.
void NetcdfWriter::snapshot(const Model& m, const Hazard& h, double minutes) {
  const size_t start[3] = {slices_, 0, 0}, count[3] = {1, static_cast<size_t>(IM_), static_cast<size_t>(JM_)};
  check(nc_put_vara_float(nc_, level_var_, start, count, field_grid(m, h, fields::kWaterLevel).data()),
        "water-level snapshot");
  check(nc_put_vara_float(nc_, depth_var_, start, count, field_grid(m, h, fields::kDepth).data()), "depth snapshot");
  check(nc_put_var1_double(nc_, time_var_, &slices_, &minutes), "snapshot time");
  // Advanced only after all three writes, so that level, depth and time stay at the same index.
  ++slices_;
}

// Writes the fields that have one grid per run, taken from the state passed in, so it belongs
// after the last step. The temporary is moved out at the end and the writer cannot be used again.
io::NamedTemp NetcdfWriter::finish(const Model& m, const Hazard& h) {
  std::vector<const fields::Field*> grids(fields::kGridFields.begin(), fields::kGridFields.end());
  grids.push_back(&fields::kLandMask);
  grids.push_back(&fields::kBedElevation);
  for (const fields::Field* f : grids) {
    int v = 0;
    // The variable is found by the same plain_name that define used, so a field added to this list
    // must also be defined there.
    check(nc_inq_varid(nc_, fields::plain_name(*f).c_str(), &v), f->name);
    check(nc_put_var_float(nc_, v, gis_grid(m, h, *f).data()), f->name);
  }
  const int nc = nc_;
  // Given up before the close, so that the destructor does not close the same handle again if this
  // throws.
  nc_ = -1;
  // NetCDF may hold data back until the close, so a full disk can show up first here; its status
  // decides whether the file is complete.
  if (const int st = nc_close(nc); st != NC_NOERR)
    throw Error(temp_.display(), std::string("cannot complete the NetCDF file: ") + nc_strerror(st));
  return std::move(temp_);
}

// ----- named grids of a tool without a run (the ensemble's summaries) -----

void stage_grid_set(const GridSet& g, const fs::path& dir, const std::string& shown, io::OutputSet& set) {
  // There is no run to name the directory in GDAL's memory, so a fresh name is made for it.
  const std::string scratch = io::new_run_name();
  {
    // The inner block ends the life of the GeoTiffs, and with it GDAL's memory files and the quiet
    // error handler, before the NetCDF work starts.
    const GeoTiffs tiffs(dir, scratch, g.frame, g.IM, g.JM);
    for (const NamedGrid& n : g.grids) {
      std::vector<std::pair<std::string, std::string>> md = {
          {"FIELD", n.name}, {"LONG_NAME", n.long_name}, {"UNITS", n.unit}};
      if (n.arrival_depth > 0.0f) {
        char depth[32];
        std::snprintf(depth, sizeof depth, "%g", static_cast<double>(n.arrival_depth));
        md.emplace_back("ARRIVAL_DEPTH_M", depth);
      }
      if (!n.nodata_means.empty()) md.emplace_back("NODATA", n.nodata_means);
      md.insert(md.end(), g.metadata.begin(), g.metadata.end());
      const std::string name = n.name + ".tif", display = (fs::path(shown) / name).lexically_normal().string();
      // The values go out as they are, so the caller must supply IM x JM floats in raster order
      // with kNoData already in place.
      tiffs.stage(n.values, md, n.unit.c_str(), n.name.c_str(), dir / name, display, set);
    }
  }
  io::NamedTemp temp(dir / g.netcdf_name, (fs::path(shown) / g.netcdf_name).lexically_normal().string());
  const std::string& display = temp.display();
  int nc = -1;
  check_nc(display, nc_create(temp.path().c_str(), NC_NETCDF4 | NC_NOCLOBBER, &nc), "cannot create the NetCDF file");
  // nc is a bare handle without an owner, so a failure between creating and closing the file has
  // to pass through the catch below to release it.
  try {
    int d_north = 0, d_east = 0;
    const bool north_up = g.frame.north_up();
    check_nc(display, nc_def_dim(nc, north_up ? "northing" : "row", static_cast<size_t>(g.IM), &d_north),
             "row dimension");
    check_nc(display, nc_def_dim(nc, north_up ? "easting" : "column", static_cast<size_t>(g.JM), &d_east),
             "column dimension");
    const Projection proj(g.frame.crs);
    const PlaneVars plane = define_plane(nc, proj, g.frame, d_north, d_east, display);
    const int d2[2] = {d_north, d_east};
    const float fill = fields::kNoData;
    // Ids in the order of g.grids, which is how the loop after enddef pairs each one with its
    // values.
    std::vector<int> vars;
    for (const NamedGrid& n : g.grids) {
      int v = 0;
      check_nc(display, nc_def_var(nc, n.name.c_str(), NC_FLOAT, 2, d2, &v), n.name.c_str());
      check_nc(display, nc_def_var_fill(nc, v, 0, &fill), n.name.c_str());
      nc_def_var_deflate(nc, v, 1, 1, 4);
      text_attr(nc, v, "long_name", n.long_name);
      text_attr(nc, v, "units", n.unit);
      text_attr(nc, v, "grid_mapping", "crs");
      text_attr(nc, v, "coordinates", north_up ? "lat lon" : "northing easting lat lon");
      if (n.arrival_depth > 0.0f) nc_put_att_float(nc, v, "arrival_depth_m", NC_FLOAT, 1, &n.arrival_depth);
      if (!n.nodata_means.empty()) text_attr(nc, v, "comment", "_FillValue: " + n.nodata_means);
      vars.push_back(v);
    }
    text_attr(nc, NC_GLOBAL, "Conventions", "CF-1.8");
    text_attr(nc, NC_GLOBAL, "title", g.title);
    for (const auto& [key, value] : g.metadata) {
      std::string k = key;
      // Global attributes use lower-case names where the GeoTIFF tags keep the caller's:
      // SURGECAST_RUN becomes surgecast_run. The cast keeps tolower defined for bytes above 0x7f.
      for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      text_attr(nc, NC_GLOBAL, k.c_str(), value);
    }
    text_attr(nc, NC_GLOBAL, "comment",
              "rows run north to south along the lines of map.dat, columns west to east");
    check_nc(display, nc_enddef(nc), "NetCDF definitions");
    put_plane(nc, plane, proj, g.frame, g.IM, g.JM, display);
    for (size_t k = 0; k < g.grids.size(); ++k)
      check_nc(display, nc_put_var_float(nc, vars[k], g.grids[k].values.data()), g.grids[k].name.c_str());
  } catch (...) {
    nc_close(nc);
    throw;
  }
  // Outside the try block, so that a failed close is not followed by a second close of the same
  // handle.
  if (const int st = nc_close(nc); st != NC_NOERR)
    throw Error(display, std::string("cannot complete the NetCDF file: ") + nc_strerror(st));
  // Added last, so the set receives the NetCDF file only when it has been closed without error.
  set.add(std::move(temp));
}

}  // namespace surgecast::results
