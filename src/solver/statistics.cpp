// Flood statistics of the land cells, kept up to date after every step: the
// first time the flood depth passed each of six depths, the largest flood
// depth and the largest momentum flux.
#include "solver/statistics.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "solver/rules.h"
#include "state/parallel.h"

namespace surgecast {

namespace {

constexpr const std::array<float, 6>& kDepths = kArrivalDepths;

// Flood depth on land; sea cells count as dry.
inline float flood_depth(int code, float eta, float bed) {
  const float rise = eta - bed;
  return code != 0 ? rise : 0.0f;
}

}  // namespace

SURGECAST_WIDE_CELLS int flood_row(Model& m, int j, Columns c, float t) {
  const int lo = c.i0 == 3 ? 2 : c.i0, hi = c.i1;
  // [i] is cell (i, j).
  const CellCode* code = m.cell_code.column(j) - 1;
  const float* eta = m.eta.column(j) - 1;
  const float* bed = m.bed_level.column(j) - 1;
  float* dmax = m.dmax.column(j) - 1;
  const std::array<Grid<float>*, 6> arrival = m.arrival_grids();
  int bad = 0;
  // A threshold is passed for the first time exactly when the flood depth
  // goes past it above the deepest flood so far (dmax before the step; every
  // earlier flood depth that passed a threshold left dmax above it). So only
  // a cell whose maximum grows past the first depth can arrive, and a chunk
  // of the row without one, and with no level not finite, needs no arrival
  // scan. (Past kNotArrived minutes an arrival time reads as not arrived and
  // is set again every step: then every flooded cell is scanned.)
  const bool late = t > kNotArrived;
  constexpr int kChunk = 64;
  for (int c0 = lo; c0 <= hi; c0 += kChunk) {
    const int c1 = std::min(hi, c0 + kChunk - 1);
    int notable = 0, deeper = 0;
    float next[kChunk];
    bool arrives[kChunk];
SURGECAST_INDEPENDENT_CELLS
    for (int i = c0; i <= c1; ++i) {
      // The deepest of the flood depth and dmax, on land and at sea, then the
      // one that applies (so that the loop has no branch).
      const float rise = eta[i] - bed[i], d = dmax[i];
      const float land = rise > d ? rise : d, sea = 0.0f > d ? 0.0f : d;
      const float v = code[i] != 0 ? land : sea;
      next[i - c0] = v;
      deeper |= v != d;
      const bool flooded = (code[i] != 0) & (rise > kDepths[0]);
      arrives[i - c0] = flooded & ((rise > d) | late);
      // (x - x is 0 only for a finite x.)
      notable |= arrives[i - c0] | !(eta[i] - eta[i] == 0.0f);
    }
    // Where no maximum grew (the sea, and land the flood has left), the
    // chunk's memory is left clean rather than rewritten with its own values.
    if (deeper)
      for (int i = c0; i <= c1; ++i) dmax[i] = next[i - c0];
    if (!notable) continue;
    for (int i = c0; i <= c1; ++i) {
      if (!std::isfinite(eta[i]) && i >= 3 && j >= 3 && bad == 0) bad = i;
      if (!arrives[i - c0]) continue;
      const float rise = flood_depth(code[i], eta[i], bed[i]);
      for (int n = 0; n < 6; ++n) {
        float& ta = (*arrival[static_cast<size_t>(n)])(i, j);
        if (ta > kNotArrived && rise > kDepths[static_cast<size_t>(n)]) ta = t;
      }
    }
  }
  return bad;
}

namespace {

// The largest momentum flux of the cells lo..hi of a row, with td(i) the
// total depth of cell i.
template <class TotalDepth>
[[gnu::always_inline]] inline void momentum_cells(int lo, int hi, const float* mx, const float* ny,
                                                  const float* ny_up, float* xmax, TotalDepth td) {
  // As dmax: a chunk where no maximum grew is not rewritten.
  constexpr int kChunk = 64;
  for (int c0 = lo; c0 <= hi; c0 += kChunk) {
    const int c1 = std::min(hi, c0 + kChunk - 1);
    float X[kChunk];
    int grew = 0;
SURGECAST_INDEPENDENT_CELLS
    for (int i = c0; i <= c1; ++i) {
      const float a = mx[i] + mx[i + 1];
      const float b = ny[i] + ny_up[i];
      X[i - c0] = (a * a + b * b) / td(i) * 0.25f;
      grew |= X[i - c0] > xmax[i];
    }
    if (!grew) continue;
    for (int i = c0; i <= c1; ++i) xmax[i] = X[i - c0] > xmax[i] ? X[i - c0] : xmax[i];
  }
}

}  // namespace

SURGECAST_WIDE_CELLS void momentum_row(Model& m, int j, Columns c, const Grid<float>& flux_y) {
  const int IM = m.p.IM, JM = m.p.JM;
  const int lo = c.i0 == 3 ? 1 : c.i0, hi = c.i1 == IM + 2 ? IM + 4 : c.i1;
  const float dmin = kMinDepth;
  // [i] is cell (i, j) or its low-i or low-j face.
  const float* mx = m.flux_x.column(j) - 1;
  const float* ny = flux_y.column(j) - 1;
  const float* ny_up = flux_y.column(j + 1) - 1;
  const float* td = m.total_depth.column(j) - 1;
  const CellCode* code = m.cell_code.column(j) - 1;
  const float* eta = m.eta.column(j) - 1;
  const float* bed = m.bed_level.column(j) - 1;
  float* xmax = m.Xmax.column(j) - 1;
  // The halo keeps its total depths in the grid; a cell inside computes its
  // own from its level (still that of the start of the half step), bed and
  // code.
  auto stored = [td](int i) { return td[i]; };
  auto from_cell = [=](int i) { return rules::cell_total_depth(code[i], eta[i], bed[i], dmin); };
  if (j < 3 || j > JM + 2) {
    momentum_cells(lo, hi, mx, ny, ny_up, xmax, stored);
    return;
  }
  const int a = std::max(lo, 3), b = std::min(hi, IM + 2);
  momentum_cells(lo, std::min(hi, 2), mx, ny, ny_up, xmax, stored);
  momentum_cells(a, b, mx, ny, ny_up, xmax, from_cell);
  momentum_cells(std::max(lo, IM + 3), hi, mx, ny, ny_up, xmax, stored);
}

}  // namespace surgecast
