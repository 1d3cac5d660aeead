#include "state/model.h"

#include <cstdlib>
#include <string>

#include "io/error.h"

namespace surgecast {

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

std::string map_line_column(int i, int j) {
  return "line " + std::to_string(i - 2) + ", column " + std::to_string(j - 2);
}

void Model::allocate() {
  lanes = lane_width();
  const int a = ni(), b = nj();
  threads = thread_policy(static_cast<long>(p.IM) * p.JM);
  for (Grid<float>* g : {&eta, &flux_x, &flux_x_new, &flux_y, &flux_y_new, &total_depth, &bed_level,
                         &bed_change, &still_depth, &elevation_before, &elevation_after, &air_pressure, &wind_stress_x, &pressure_grad_x, &wind_stress_y,
                         &pressure_grad_y, &arrival[0], &arrival[1], &arrival[2], &arrival[3], &arrival[4], &arrival[5], &dmax, &Xmax})
    g->resize(a, b);
  cell_code.resize(a, b);
  wall_beside_x.assign(static_cast<size_t>(b) + 1, 0);  // no walls until find_walls marks them
  wall_beside_y.assign(static_cast<size_t>(a) + 1, 0);
  eta_boundary.assign(static_cast<size_t>(b) + 1, 0.0f);
  coord_x.resize(a, b);
  coord_y.resize(a, b);
  seg_x.resize(b, p.IM);
  seg_y.resize(a, p.JM);
}

}  // namespace surgecast
