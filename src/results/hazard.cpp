#include "results/hazard.h"

#include <cmath>

#include "results/fields.h"
#include "state/parallel.h"

namespace surgecast::results {

Hazard::Hazard(const Params& p)
    : IM(p.IM), JM(p.JM),
      max_speed(static_cast<size_t>(p.IM) * static_cast<size_t>(p.JM), 0.0f),
      max_depth_speed(max_speed.size(), 0.0f),
      minutes_flooded(max_speed.size(), 0.0f),
      steps_flooded(max_speed.size(), 0) {}

void Hazard::accumulate(const Model& m) {
  const float wet = kWetDepth, step_minutes = m.p.DT / 60.0f;
  const float flooded_above = fields::kTimeFlooded.arrival_depth;
  parallel_for(m.threads.count, 3, JM + 2, [&](int j) {
    for (int i = 3; i <= IM + 2; ++i) {
      if (m.cell_code(i, j) == 0) continue;
      const float d = m.eta(i, j) - m.bed_level(i, j);
      const size_t n = at(i, j);
      if (d > flooded_above) minutes_flooded[n] = static_cast<float>(++steps_flooded[n]) * step_minutes;
      if (!(d > wet)) continue;
      const float a = (m.flux_x(i, j) + m.flux_x(i + 1, j)) * 0.5f;
      const float b = (m.flux_y(i, j) + m.flux_y(i, j + 1)) * 0.5f;
      const float speed = std::sqrt(a * a + b * b) / d;
      const float dv = d * speed;
      if (speed > max_speed[n]) max_speed[n] = speed;
      if (dv > max_depth_speed[n]) max_depth_speed[n] = dv;
    }
  });
}

}  // namespace surgecast::results
