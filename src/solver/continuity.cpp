// Continuity: each half step the level of a cell changes by half the time step
// times its flux divergence, plus half the bed change of the step, and never
// falls below the bed. The last interior column takes the open-edge level;
// closed cells (code 2) keep theirs.
#include <algorithm>

#include "solver/solver.h"

namespace surgecast {
namespace {

inline float cell_level(const Model& m, int i, int j) {
  const Params& p = m.p;
  const float div = (m.flux_x(i + 1, j) - m.flux_x(i, j)) / p.DX + (m.flux_y(i, j + 1) - m.flux_y(i, j)) / p.DY;
  return std::max(m.eta_prev(i, j) + 0.5f * (m.bed_change(i, j) - p.DT * div), m.bed_level(i, j));
}

}  // namespace

void CONTIN(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
  for (int j = 3; j <= JM + 2; ++j) {
    for (int i = 3; i <= IM + 1; ++i)
      if (m.cell_code(i, j) != 2) m.eta(i, j) = cell_level(m, i, j);
    if (m.cell_code(IM + 2, j) != 2)
      m.eta(IM + 2, j) = std::max(m.eta_boundary[static_cast<size_t>(j)], m.bed_level(IM + 2, j));
    m.eta(2, j) = m.eta(3, j);
    m.eta(IM + 3, j) = m.eta(IM + 2, j);
  }
  for (int i = 2; i <= IM + 3; ++i) {
    m.eta(i, 2) = m.eta(i, 3);
    m.eta(i, JM + 3) = m.eta(i, JM + 2);
  }
}

}  // namespace surgecast
