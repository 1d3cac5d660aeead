// The schedule of one time step's passes after the forcing: the x half step,
// the y half step and the flood statistics, on the model's threads in one
// parallel region. Every thread keeps the same share in every pass, a run of
// whole groups of rows (the x sweep solves one vector of x-lines at once) and one
// block of columns, and waits only where it is about to read what another
// thread wrote:
//
//   pass  split    kernels                                     then
//   1     rows     segments of each x-line                     barrier: an x-line's sweep reads the
//                                                              segments of the line before it
//   2     rows     x sweep of the rows' lines, the halo row    barrier: the y-line scan runs along
//                  of the new x-flux, continuity and total     all rows
//                  depth of the same rows (from the new
//                  x-flux before its hand-over)
//   3     columns  segments of each y-line; one thread hands   barrier: a y-line's sweep reads the
//                  the x-flux over and clears the closing      segments of the line before it
//                  faces of the old
//   4     columns  y sweep of the block's lines, the halo      barrier: continuity runs along rows
//                  column of the new y-flux
//   5     rows     momentum flux, continuity, flood            end of the region
//                  statistics, total depth, row by row
//
// then on the calling thread the hand-over of the y-flux and the clearing of
// its old closing faces. Wall copies (only where a wall stands beside a line)
// run in line order on one thread between two barriers after each sweep.
// Results do not depend on the number of threads: every pass computes each
// value from the same inputs whichever thread computes it.
//
// No pass stores the depths of the faces: the scans compute the flow depths
// of a line (x) or of a row of faces (y) into scratch as they go, and the
// sweeps the mean depth of each face from its two cells as they read it.
#include <omp.h>

#include <algorithm>
#include <vector>

#include "solver/step.h"

#include "solver/solver.h"
#include "solver/statistics.h"
#include "solver/stopwatch.h"
#include "state/parallel.h"

namespace surgecast {

int step_team(const Model& m) {
  // No more threads than there are shares of work: more would only wait.
  const int shares = std::max(sweep_x_groups(m), (m.p.IM + 31) / 32);
  return std::max(1, std::min({m.threads.count, shares, omp_get_thread_limit()}));
}

bool step_passes(Model& m, float t, int& bad_i, int& bad_j, PhaseTimes* times) {
  const int IM = m.p.IM, JM = m.p.JM;
  const int groups = sweep_x_groups(m), W = sweep_x_group_lines(m);
  const bool walls_x = any_wall_beside_x(m), walls_y = any_wall_beside_y(m);
  std::vector<int> bad(static_cast<size_t>(JM) + 5, 0);
  const int team = step_team(m);
  Stopwatch w(times);
#pragma omp parallel num_threads(team) if (team > 1)
  {
    set_flush_to_zero();
    const int me = omp_get_thread_num(), threads = omp_get_num_threads();
    const bool first = me == 0, last = me == threads - 1;
    // This thread's rows: its groups of x-lines.
    const Share g = share_of(0, groups - 1, me, threads);
    const int r0 = 3 + W * g.first, r1 = std::min(JM + 2, 3 + W * g.last + W - 1);
    const bool low_edge = g.first == 0 && g.last >= 0, high_edge = g.first <= groups - 1 && groups - 1 <= g.last;
    // This thread's columns: its block of y-lines (none when there are more
    // threads than blocks).
    const int width = block_width(IM, 32, 4, threads);
    const int i0 = 3 + me * width, i1 = std::min(IM + 2, i0 + width - 1);

    // 1: x segments.
    for (int j = r0; j <= r1; ++j) scan_x_line(m, j);
    team_barrier(threads);
    if (first) w.mark(PhaseTimes::kDepths);

    // 2: x sweep, then continuity of the same rows.
    for (int k = g.first; k <= g.last; ++k) sweep_x_group(m, k);
    if (low_edge) fill_flux_x_new_halo_row(m, 2, 3);
    if (high_edge) fill_flux_x_new_halo_row(m, JM + 3, JM + 2);
    if (walls_x) {
      team_barrier(threads);
      if (first) wall_copies_x(m);
      team_barrier(threads);
    }
    if (first) w.mark(PhaseTimes::kSweepX);
    for (int j = r0; j <= r1; ++j) {
      contin_row(m, j, m.flux_x_new, m.flux_y);
      total_depth_row(m, j);
    }
    if (low_edge) {
      contin_edge_row(m, 2, 3);
      total_depth_edge_row(m, 2, 3);
    }
    if (high_edge) {
      contin_edge_row(m, JM + 3, JM + 2);
      total_depth_edge_row(m, JM + 3, JM + 2);
    }
    team_barrier(threads);
    if (first) w.mark(PhaseTimes::kContinuity);

    // 3: y segments; the x-flux handed over (nothing reads either grid here).
    if (i0 <= i1) scan_y_lines_from_cells(m, i0, i1);
    if (last) {
      m.flux_x.swap(m.flux_x_new);
      clear_closing_x(m, m.flux_x_new);
    }
    team_barrier(threads);
    if (first) w.mark(PhaseTimes::kDepths);

    // 4: y sweep.
    if (i0 <= i1) {
      sweep_y_block(m, i0, i1);
      if (i0 == 3) fill_flux_y_new_halo_column(m, 2, 3);
      if (i1 == IM + 2) fill_flux_y_new_halo_column(m, IM + 3, IM + 2);
    }
    team_barrier(threads);
    if (walls_y) {
      if (first) wall_copies_y(m);
      team_barrier(threads);
    }
    if (first) w.mark(PhaseTimes::kSweepY);

    // 5: continuity and statistics, from the new y-flux before its hand-over.
    for (int j = r0; j <= r1; ++j) {
      momentum_row(m, j, m.flux_y_new);
      contin_row(m, j, m.flux_x, m.flux_y_new);
      bad[static_cast<size_t>(j)] = flood_row(m, j, t);
      total_depth_row(m, j);
    }
    if (low_edge) {
      momentum_row(m, 1, m.flux_y_new);
      momentum_row(m, 2, m.flux_y_new);
      contin_edge_row(m, 2, 3);
      flood_row(m, 2, t);
      total_depth_edge_row(m, 2, 3);
    }
    if (high_edge) {
      momentum_row(m, JM + 3, m.flux_y_new);
      momentum_row(m, JM + 4, m.flux_y_new);
      contin_edge_row(m, JM + 3, JM + 2);
      total_depth_edge_row(m, JM + 3, JM + 2);
    }
  }
  m.flux_y.swap(m.flux_y_new);
  clear_closing_y(m, m.flux_y_new);
  w.mark(PhaseTimes::kContinuity);
  return all_finite(bad, bad_i, bad_j);
}

}  // namespace surgecast
