// Continuity: each half step the level of a cell changes by half the time step
// times its flux divergence, plus half the bed change of the step, and never
// falls below the bed. The last interior column takes the open-edge level;
// closed cells (code 2) keep theirs.
#include <algorithm>

#include "solver/solver.h"
#include "state/parallel.h"

namespace surgecast {
namespace {

// New level of cell (i, j) from its four faces.
inline float cell_level(float eta_prev, float bed_change, float bed, float mx_low, float mx_high, float ny_low,
                        float ny_high, float DT, float DX, float DY) {
  const float div = (mx_high - mx_low) / DX + (ny_high - ny_low) / DY;
  return std::max(eta_prev + 0.5f * (bed_change - DT * div), bed);
}

}  // namespace

// Also hands the new level over to eta_prev (the start of the next half step)
// for every cell it can change: the interior and the halo ring.
void CONTIN(Model& m) {
  parallel_for(m.threads.count, 3, m.p.JM + 2, [&](int j) { contin_row(m, j); });
  contin_edge_rows(m);
}

// The total depth of a row right after its new level, while it is in cache.
void continuity_with_total_depth(Model& m) {
  parallel_for(m.threads.count, 3, m.p.JM + 2, [&](int j) {
    contin_row(m, j);
    total_depth_row(m, j);
  });
  contin_edge_rows(m);
  total_depth_edge_rows(m);
}

namespace {

// The interior cells of row j; without a bed change (`kBedMoves` false) the
// change is the 0 that bed_change holds then, without reading it.
template <bool kBedMoves>
void contin_cells(Model& m, int j, const Grid<float>& flux_x, const Grid<float>& flux_y) {
  const int IM = m.p.IM;
  const float DT = m.p.DT, DX = m.p.DX, DY = m.p.DY;
  // [i] is cell (i, j), or its low-i or low-j face.
  const CellCode* code = m.cell_code.column(j) - 1;
  const float* bc = m.bed_change.column(j) - 1;
  const float* bed = m.bed_level.column(j) - 1;
  const float* mx = flux_x.column(j) - 1;
  const float* ny = flux_y.column(j) - 1;
  const float* ny_up = flux_y.column(j + 1) - 1;
  float* eta = m.eta.column(j) - 1;
  float* prev = m.eta_prev.column(j) - 1;
SURGECAST_INDEPENDENT_CELLS
  for (int i = 3; i <= IM + 1; ++i) {
    const float change = kBedMoves ? bc[i] : 0.0f;
    const float level = cell_level(prev[i], change, bed[i], mx[i], mx[i + 1], ny[i], ny_up[i], DT, DX, DY);
    const float v = code[i] != 2 ? level : eta[i];
    eta[i] = v;
    prev[i] = v;
  }
}

}  // namespace

void contin_row(Model& m, int j) { contin_row(m, j, m.flux_x, m.flux_y); }

void contin_row(Model& m, int j, const Grid<float>& flux_x, const Grid<float>& flux_y) {
  const int IM = m.p.IM;
  if (m.bed_at_rest)
    contin_cells<false>(m, j, flux_x, flux_y);
  else
    contin_cells<true>(m, j, flux_x, flux_y);
  const CellCode* code = m.cell_code.column(j) - 1;
  const float* bed = m.bed_level.column(j) - 1;
  float* eta = m.eta.column(j) - 1;
  float* prev = m.eta_prev.column(j) - 1;
  const int e = IM + 2;  // the open edge's cell takes the prescribed level
  if (code[e] != 2) eta[e] = std::max(m.eta_boundary[static_cast<size_t>(j)], bed[e]);
  prev[e] = eta[e];
  eta[2] = prev[2] = eta[3];
  eta[IM + 3] = prev[IM + 3] = eta[e];
}

void contin_edge_row(Model& m, int edge, int inside) {
  for (int i = 2; i <= m.p.IM + 3; ++i) m.eta(i, edge) = m.eta_prev(i, edge) = m.eta(i, inside);
}

void contin_edge_rows(Model& m) {
  contin_edge_row(m, 2, 3);
  contin_edge_row(m, m.p.JM + 3, m.p.JM + 2);
}

}  // namespace surgecast
