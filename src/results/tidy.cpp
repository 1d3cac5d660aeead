#include "results/tidy.h"

#include <cstdio>

#include "results/fields.h"
#include "io/output_file.h"
#include "results/grids.h"

namespace surgecast::results {

std::string tidy_table(const Model& m, const Hazard& h, const Frame& frame) {
  const int IM = m.p.IM, JM = m.p.JM;
  std::string s = "x_m,y_m,map_line,map_column,latitude,longitude";
  std::vector<std::vector<float>> grids;
  for (const fields::Field* f : fields::kGridFields) {
    s += std::string(",") + f->name + "_" + f->unit_suffix;
    grids.push_back(field_grid(m, h, *f));
  }
  s += '\n';
  const Projection proj(frame.crs);
  char buf[96];
  for (int i = 3; i <= IM + 2; ++i)
    for (int j = 3; j <= JM + 2; ++j) {
      if (m.cell_code(i, j) <= 0) continue;
      double lat = 0, lon = 0;
      const PlanePoint c = frame.centre(i, j);
      proj.to_geographic(c.north, c.east, lat, lon);
      // The fixed frame's coordinates are the tables' own floats.
      if (frame.placed)
        std::snprintf(buf, sizeof buf, "%.3f,%.3f", c.north, c.east);
      else
        std::snprintf(buf, sizeof buf, "%.9g,%.9g", static_cast<double>(m.coord_x(i, j)),
                      static_cast<double>(m.coord_y(i, j)));
      s += buf;
      std::snprintf(buf, sizeof buf, ",%d,%d,%.7f,%.7f", i - 2, j - 2, lat, lon);
      s += buf;
      const size_t at = static_cast<size_t>(i - 3) * static_cast<size_t>(JM) + static_cast<size_t>(j - 3);
      for (const auto& g : grids) {
        std::snprintf(buf, sizeof buf, ",%.9g", static_cast<double>(g[at]));
        s += buf;
      }
      s += '\n';
    }
  return s;
}

io::StagedFile stage_tidy_table(const std::filesystem::path& dir, const Model& m, const Hazard& h, const Frame& frame) {
  io::StagedFile f(dir / "output" / kTidyName, std::string("output/") + kTidyName);
  f.write(tidy_table(m, h, frame));
  return f;
}

}  // namespace surgecast::results
