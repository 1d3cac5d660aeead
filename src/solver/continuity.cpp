// Continuity a row at a time, as the step schedule runs it: each half step
// the level of a cell changes by half the time step times its flux
// divergence, plus half the bed change of the step, and never falls below the
// bed (rules::cell_level). The last interior column takes the open-edge
// level; closed cells (code 2) keep theirs, or take the level the sweep
// copied into them where they are walls. The level is updated in place: the
// new level of a cell is the start of the next half step.
#include <algorithm>
#include <cmath>
#include <utility>

#include "solver/rules.h"
#include "solver/solver.h"
#include "state/parallel.h"

namespace surgecast {
namespace {

// The interior cells of row j; without a bed change (`kBedMoves` false) the
// change is the 0 that bed_change holds then, without reading it.
template <bool kBedMoves>
[[gnu::always_inline]] inline void contin_cells(Model& m, int j, int i0, int i1, const Grid<float>& flux_x,
                                                const Grid<float>& flux_y) {
  const float DT = m.p.DT, DX = m.p.DX, DY = m.p.DY;
  // [i] is cell (i, j), or its low-i or low-j face.
  const CellCode* code = m.cell_code.column(j) - 1;
  const float* bc = m.bed_change.column(j) - 1;
  const float* bed = m.bed_level.column(j) - 1;
  const float* mx = flux_x.column(j) - 1;
  const float* ny = flux_y.column(j) - 1;
  const float* ny_up = flux_y.column(j + 1) - 1;
  float* eta = m.eta.column(j) - 1;
SURGECAST_INDEPENDENT_CELLS
  for (int i = i0; i <= i1; ++i) {
    const float change = kBedMoves ? bc[i] : 0.0f;
    const float level = rules::cell_level(eta[i], change, bed[i], mx[i], mx[i + 1], ny[i], ny_up[i], DT, DX, DY);
    eta[i] = code[i] != 2 ? level : eta[i];
  }
}

}  // namespace

SURGECAST_WIDE_CELLS void contin_row(Model& m, int j, Columns c, const Grid<float>& flux_x, const Grid<float>& flux_y,
                const WallCopies& walls) {
  const int IM = m.p.IM;
  const int i1 = std::min(c.i1, IM + 1);
  if (m.bed_at_rest)
    contin_cells<false>(m, j, c.i0, i1, flux_x, flux_y);
  else
    contin_cells<true>(m, j, c.i0, i1, flux_x, flux_y);
  const CellCode* code = m.cell_code.column(j) - 1;
  const float* bed = m.bed_level.column(j) - 1;
  float* eta = m.eta.column(j) - 1;
  const int e = IM + 2;  // the open edge's cell takes the prescribed level
  if (c.i1 == e && code[e] != 2) eta[e] = std::max(m.eta_boundary[static_cast<size_t>(j)], bed[e]);
  // Closed wall cells of the columns c take the level copied into them (the
  // others' copies are overwritten by continuity or by the halo copies).
  if (!walls.cells.empty()) {
    const std::ptrdiff_t row = m.ni(), at = row * (j - 1);
    const std::pair<std::ptrdiff_t, float> from{at + c.i0 - 1, -INFINITY};
    auto it = std::lower_bound(walls.cells.begin(), walls.cells.end(), from);
    for (; it != walls.cells.end() && it->first <= at + c.i1 - 1; ++it) {
      const int i = static_cast<int>(it->first - at) + 1;
      if (code[i] == 2) eta[i] = it->second;
    }
  }
  if (c.i1 == e) eta[IM + 3] = eta[e];
  if (c.i0 == 3) eta[2] = eta[3];
}

void contin_edge_row(Model& m, int edge, int inside, Columns c) {
  const int lo = c.i0 == 3 ? 2 : c.i0, hi = c.i1 == m.p.IM + 2 ? m.p.IM + 3 : c.i1;
  for (int i = lo; i <= hi; ++i) m.eta(i, edge) = m.eta(i, inside);
}

}  // namespace surgecast
