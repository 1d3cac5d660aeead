// When the forcing changes: the smooth start-up ramp of the storm forcing and
// the window of steps over which the bed moves.
#include <cmath>
#include <cstdint>

#include "cal/cal.h"
#include "solver/solver.h"
#include "state/parallel.h"

namespace surgecast {

float ramp_at(float t) {
  if (t <= 120.0f) return 0.5f * (1.0f - std::cos(kPi * t / 120.0f));
  return 1.0f;  // also when t is not a number
}

void bed_window(Model& m, int k) {
  const Params& p = m.p;
  const int IM = p.IM, JM = p.JM;
  const int64_t since = static_cast<int64_t>(k) - p.KDEF1;
  const int64_t length = static_cast<int64_t>(p.KDEF2) - p.KDEF1;
  const bool moving = p.KDEF1 <= k && k <= p.KDEF2;
  // Outside the window bed_change is 0: before it as the initial state left
  // it, after it as cleared below.
  m.bed_at_rest = !moving;
  if (moving) {
    const float fs = static_cast<float>(since), fl = static_cast<float>(length);
    parallel_for(m.threads.now(), 3, JM + 2, [&](int j) {
      for (int i = 3; i <= IM + 2; ++i) {
        const float before = m.elevation_before(i, j), after = m.elevation_after(i, j);
        // A zero-length window moves the bed all the way in its only step.
        const float z = length == 0 ? (before - p.TIDE) + (after - before)
                                    : before - p.TIDE + (after - before) * fs / fl;
        m.bed_change(i, j) = z - m.bed_level(i, j);
        m.bed_level(i, j) = z;
      }
    });
    update_total_depth(m);
  } else if (static_cast<int64_t>(k) == static_cast<int64_t>(p.KDEF2) + 1) {
    for (int j = 3; j <= JM + 2; ++j)
      for (int i = 3; i <= IM + 2; ++i) m.bed_change(i, j) = 0.0f;
  }
}

}  // namespace surgecast
