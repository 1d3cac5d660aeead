// The open edge beyond the last map row: its level follows the boundary
// series, interpolated in time (and between stations along the edge); the
// three other edges are walls. The flux halos repeat the edge fluxes, so the
// cross-advection sees no gradient across the grid edges.
#include <algorithm>
#include <cmath>

#include "solver/solver.h"

namespace surgecast {

void BNDLEV(Model& m, float t) {
  const Series& s = m.series;
  const auto& time = s.eta_series_time;
  const auto& level = s.eta_series;
  int a = s.records;  // past the closing time 99999 no interval contains t: hold the last one
  for (int n = 1; n <= s.records; ++n)
    if (t <= time[static_cast<size_t>(n + 1)]) {
      a = n;
      break;
    }
  const size_t ua = static_cast<size_t>(a);
  const float t0 = time[ua], t1 = time[ua + 1];
  // Twice the linearly interpolated series level, for each station (one here).
  auto L = [&](int /*station*/) { return 2.0f * (level[ua] + (level[ua + 1] - level[ua]) * (t - t0) / (t1 - t0)); };
  const float nst = static_cast<float>(s.NST);
  for (int j = 3; j <= m.p.JM + 2; ++j) {
    const float l = static_cast<float>(j - 2) * m.p.DY / s.STSPACE;
    const int m1 = static_cast<int>(std::trunc(std::min(std::max(l, 1.0f), nst)));
    const int m2 = std::min(m1 + 1, s.NST);
    float v;
    if (static_cast<float>(m1) >= l)
      v = L(m1);
    else if (l >= static_cast<float>(m2))
      v = L(m2);
    else
      v = L(m1) + (l - static_cast<float>(m1)) * (L(m2) - L(m1));
    m.eta_boundary[static_cast<size_t>(j)] = v;
  }
}

void fill_flux_x_new_halo_row(Model& m, int edge, int inside) {
  for (int i = 2; i <= m.p.IM + 3; ++i) m.flux_x_new(i, edge) = m.flux_x_new(i, inside);
}

void fill_flux_y_new_halo_column(Model& m, int edge, int inside) {
  for (int j = 2; j <= m.p.JM + 3; ++j) m.flux_y_new(edge, j) = m.flux_y_new(inside, j);
}

}  // namespace surgecast
