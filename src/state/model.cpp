#include "state/model.h"

#include <cstdlib>
#include <string>

#include "io/error.h"
#include "state/parallel.h"

namespace surgecast {

int parallel_min_cells() {
  static const int n = [] {
    const char* v = std::getenv("SURGECAST_PARALLEL_MIN_CELLS");
    return v ? std::atoi(v) : 4096;
  }();
  return n;
}

int& grid_cells() {
  static int n = 0;
  return n;
}

bool runs_lane_width(int lanes) {
  switch (lanes) {
    case 1:
    case 4:
      return true;
    case 8:
      return __builtin_cpu_supports("avx2");
    case 16:
      return __builtin_cpu_supports("avx512f");
    default:
      return false;
  }
}

int lane_width() {
  int lanes = 16;
  if (const char* v = std::getenv("SURGECAST_LANES")) {
    const std::string s = v;
    if (s != "1" && s != "4" && s != "8" && s != "16")
      throw Error("SURGECAST_LANES", "expected the lane width of the sweeps, 1, 4, 8 or 16, not \"" + s + "\"");
    lanes = std::stoi(s);
  }
  while (!runs_lane_width(lanes)) lanes /= 2;
  return lanes;
}

void Model::allocate() {
  lanes = lane_width();
  const int a = ni(), b = nj();
  grid_cells() = a * b;
  for (Grid<float>* g : {&eta, &eta_prev, &flux_x, &flux_x_new, &flux_y, &flux_y_new, &total_depth, &depth_x,
                         &flow_depth_x, &depth_y, &flow_depth_y, &bed_level, &bed_change, &still_depth,
                         &elevation_before, &elevation_after, &friction, &friction_x, &friction_y, &air_pressure,
                         &wind_x, &wind_y, &wind_stress_x, &pressure_grad_x, &wind_stress_y, &pressure_grad_y,
                         &coord_x, &coord_y, &t00, &t01, &t02, &t03, &t04, &t05, &dmax, &Xmax})
    g->resize(a, b);
  cell_code.resize(a, b);
  wall_beside_x.clear();
  wall_beside_y.clear();
  eta_boundary.assign(static_cast<size_t>(b) + 1, 0.0f);
  seg_x.resize(b);
  seg_y.resize(a);
}

}  // namespace surgecast
