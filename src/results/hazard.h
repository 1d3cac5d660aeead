#pragma once
// Hazard measures of the land cells beside the tables' statistics, taken
// after every step from the state at its end:
//   D = eta - bed_level (the flood depth), wet when D > kWetDepth;
//   M̄ = (M(i) + M(i+1)) / 2, N̄ = (N(j) + N(j+1)) / 2 (fluxes at the centre);
//   speed = sqrt(M̄² + N̄²) / D on wet cells, and depth x speed = D · speed;
//   time flooded = DT/60 minutes for every step with D > 0.2 m.
#include <vector>

#include "state/model.h"

namespace surgecast::results {

struct Hazard {
  int IM = 0, JM = 0;
  // Interior cell (i, j) at [(j - 3) * IM + (i - 3)].
  std::vector<float> max_speed, max_depth_speed, minutes_flooded;
  std::vector<int> steps_flooded;  // minutes_flooded = steps_flooded DT/60, without a running sum's rounding

  explicit Hazard(const Params& p);
  size_t at(int i, int j) const { return static_cast<size_t>(j - 3) * static_cast<size_t>(IM) + static_cast<size_t>(i - 3); }
  // After one step of DT seconds.
  void accumulate(const Model& m);
};

}  // namespace surgecast::results
