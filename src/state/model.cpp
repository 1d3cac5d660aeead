#include "state/model.h"

namespace surgecast {

void Model::allocate() {
  const int a = ni(), b = nj();
  threads = thread_policy(static_cast<long>(p.IM) * p.JM);
  for (Grid<float>* g : {&eta, &eta_prev, &flux_x, &flux_x_new, &flux_y, &flux_y_new, &total_depth, &depth_x,
                         &flow_depth_x, &depth_y, &flow_depth_y, &bed_level, &bed_change, &still_depth,
                         &elevation_before, &elevation_after, &friction, &friction_x, &friction_y, &air_pressure,
                         &wind_x, &wind_y, &wind_stress_x, &pressure_grad_x, &wind_stress_y, &pressure_grad_y,
                         &coord_x, &coord_y, &t00, &t01, &t02, &t03, &t04, &t05, &dmax, &Xmax})
    g->resize(a, b);
  cell_code.resize(a, b);
  wall_beside_x.assign(static_cast<size_t>(b) + 1, 0);  // no walls until find_walls marks them
  wall_beside_y.assign(static_cast<size_t>(a) + 1, 0);
  eta_boundary.assign(static_cast<size_t>(b) + 1, 0.0f);
  seg_x.resize(b);
  seg_y.resize(a);
}

}  // namespace surgecast
