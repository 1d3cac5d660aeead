#pragma once
// The frame of a grid as a run's record keeps it: what the tools that read a
// run's results (maps, ensemble summaries) place them by, so that they draw
// and write where the run put the grid.
#include <optional>

#include "frame/frame.h"
#include "io/run_record.h"

namespace surgecast {

// The fixed frame of the grid for a run without a placement, else the
// placement the record holds; nothing for a placed run whose record does not
// say where.
inline std::optional<Frame> recorded_frame(const io::RunRecord& r, const Params& p) {
  if (!r.placed) return fixed_frame(p);
  if (r.placement.crs.empty()) return std::nullopt;
  Frame f = placed_frame(r.placement.crs, {r.placement.north, r.placement.east}, r.placement.azimuth, p);
  f.step_i = r.placement.step_i;
  f.step_j = r.placement.step_j;
  return f;
}

}  // namespace surgecast
