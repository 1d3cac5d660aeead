// The schedule of one time step's passes after the forcing: the x half step,
// the y half step and the flood statistics, on the model's threads in one
// parallel region. The passes hand out their parts, groups of rows (the x
// sweep solves one vector of x-lines at once) or blocks of columns, to
// whichever thread is free, so that a processor slowed by other work holds
// the others up by one part at most, and the threads wait only where they
// are about to read what another wrote. A group of rows is scanned, swept
// and brought through continuity while it is in cache; a block of columns
// is scanned and swept while its levels and beds are.
//
//   pass  split    kernels                                     then
//   1     rows     segments of the x-lines ahead (below)       barrier: a group's sweep reads the
//                                                              segments of the line before it; one
//                                                              thread: the list of the x wall copies
//   2     rows     group by group: segments of its other       barrier: the y-line scan runs along
//                  x-lines, their x sweep, the halo row of     all rows
//                  the new x-flux, continuity and total depth
//                  of the same rows (from the new x-flux
//                  before its hand-over)
//   3     columns  segments of the y-lines ahead; one thread   barrier: a block's sweep reads the
//                  hands the x-flux over and clears the        segments of the line before it; one
//                  closing faces of the old                    thread: the list of the y wall copies
//   4     columns  block by block (y_block_columns, as many    barrier: continuity runs along rows
//                  lines as stay in cache): segments of its
//                  other y-lines, their y sweep, the halo
//                  column of the new y-flux
//   5     rows     momentum flux, continuity, flood            end of the region
//                  statistics, total depth, group by group
//
// then on the calling thread the hand-over of the y-flux and the clearing of
// its old closing faces.
//
// Pass 5 may instead be carried into the next step (CarriedFinish): there
// each row is finished, from the y-flux after its hand-over, just before its
// x-line is scanned in pass 1 (the lines ahead) or 2 (the others, and the
// halo rows with the first and last group), so that the x half step finds
// the row's level, bed, code and fluxes in cache. A row's finish reads only
// that row (and the y-faces on either side of it, which nothing changes
// before the next y sweep), so the rows may be finished in any order and on
// any thread, as in pass 5.
//
// The lines ahead are the last line of each group of x-lines or block of
// y-lines and the lines beside a wall cell. One grid holds the level: each
// cell's level at the start of a half step is what every pass before
// continuity reads, and continuity replaces it in place. The wall copies of a sweep are
// therefore listed rather than written (their segments and sources known
// before the sweep), and continuity gives the closed wall cells their copies
// as the sweep would have left them; in every other cell continuity or a
// halo copy overwrites a copy. Results do not depend on the number of
// threads or on the blocks: every pass computes each value from the same
// inputs whichever thread, block or group computes it.
//
// No pass stores the depths of the faces: the scans compute the flow depths
// of a line (x) or of a row of faces (y) into scratch as they go, and the
// sweeps the mean depth of each face from its two cells as they read it.
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "solver/step.h"

#include "solver/solver.h"
#include "solver/statistics.h"
#include "solver/stopwatch.h"
#include "state/parallel.h"

namespace surgecast {
namespace {

// The cache of processor 0, its level 2 and level 3 together: from the
// kernel's description of it, or else from the C library (whose level 3 is
// less reliable under virtual machines); 1 MiB when neither says.
long cache_bytes() {
  static const long bytes = [] {
    auto from_sys = [](int index) {
      std::ifstream f("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/size");
      long v = 0;
      char unit = 0;
      if (!(f >> v)) return 0L;
      if (f >> unit) v *= unit == 'K' ? 1024L : unit == 'M' ? 1024L * 1024 : 1;
      return v;
    };
    long l2 = from_sys(2), l3 = from_sys(3);
    if (l2 <= 0) l2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
    if (l3 <= 0) l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
    const long total = std::max(0L, l2) + std::max(0L, l3);
    return total > 0 ? total : 1024L * 1024;
  }();
  return bytes;
}

// A block of the y half step keeps in cache, from its scan to the end of its
// sweep, the level and bed of every cell (read by both) and E and G of every
// face (from the elimination down the block to the back substitution up it).
constexpr long kBlockBytesPerCell = 4 * 2 + 4 * 2;

// The first row, then cell, whose level is not finite (j = INT_MAX: none).
struct FirstBad {
  int j = INT_MAX, i = 0;
  void note(int row, int cell) {
    if (cell != 0 && (row < j || (row == j && cell < i))) j = row, i = cell;
  }
};

// Momentum flux, continuity, flood statistics and total depth of row j of
// the y half step, from its new y-flux `flux_y` (before or after its
// hand-over).
void finish_y_row(Model& m, int j, float t, const Grid<float>& flux_y, const WallCopies& walls, FirstBad& bad) {
  const Columns c = all_columns(m);
  momentum_row(m, j, c, flux_y);
  contin_row(m, j, c, m.flux_x, flux_y, walls);
  bad.note(j, flood_row(m, j, c, t));
  total_depth_ring_row(m, j, c);
}

// The same for the halo rows below row 3 (low) or above row JM + 2 (high),
// once that row is finished.
void finish_y_edge(Model& m, bool low, float t, const Grid<float>& flux_y) {
  const int JM = m.p.JM;
  const Columns c = all_columns(m);
  if (low) {
    momentum_row(m, 1, c, flux_y);
    momentum_row(m, 2, c, flux_y);
    contin_edge_row(m, 2, 3, c);
    flood_row(m, 2, c, t);
    total_depth_edge_row(m, 2, 3, c);
  } else {
    momentum_row(m, JM + 3, c, flux_y);
    momentum_row(m, JM + 4, c, flux_y);
    contin_edge_row(m, JM + 3, JM + 2, c);
    total_depth_edge_row(m, JM + 3, JM + 2, c);
  }
}

// Rows 3 + W k .. of group k of x-lines (W lines a group), the last group
// ending at row JM + 2.
int group_first_row(int W, int k) { return 3 + W * k; }
int group_last_row(int W, int JM, int k) { return std::min(JM + 2, 3 + W * k + W - 1); }

// finish_y_row of every row of group k of `groups`, and the halo rows beside
// the first and the last group.
void finish_y_group(Model& m, int k, int groups, int W, float t, const Grid<float>& flux_y, const WallCopies& walls,
                    FirstBad& bad) {
  for (int j = group_first_row(W, k); j <= group_last_row(W, m.p.JM, k); ++j) finish_y_row(m, j, t, flux_y, walls, bad);
  if (k == 0) finish_y_edge(m, true, t, flux_y);
  if (k == groups - 1) finish_y_edge(m, false, t, flux_y);
}

// The first bad cell of the threads' findings.
void gather(const std::vector<FirstBad>& bad, FinishCheck& check) {
  FirstBad worst;
  for (const FirstBad& b : bad) worst.note(b.j, b.i);
  check.done = true;
  check.i = worst.i;
  check.j = worst.j == INT_MAX ? 0 : worst.j;
}

// Continuity and total depth of the rows r0..r1 after the x sweep, and the
// halo rows beside them.
void finish_x_rows(Model& m, int r0, int r1, bool low_edge, bool high_edge, const WallCopies& walls) {
  const int JM = m.p.JM;
  const Columns all = all_columns(m);
  for (int j = r0; j <= r1; ++j) {
    contin_row(m, j, all, m.flux_x_new, m.flux_y, walls);
    total_depth_ring_row(m, j, all);
  }
  if (low_edge) {
    contin_edge_row(m, 2, 3, all);
    total_depth_edge_row(m, 2, 3, all);
  }
  if (high_edge) {
    contin_edge_row(m, JM + 3, JM + 2, all);
    total_depth_edge_row(m, JM + 3, JM + 2, all);
  }
}

}  // namespace

// Whole vectors of lines, as many as let the block stay in cache from its
// scan to its back substitution, and on several threads no more than make
// two blocks a thread (the blocks go to whichever thread is free), but at
// least 32: the sweep reads the grids a row of faces of the block at a time,
// and rows cut short cost more time than the scratch traffic they save.
int y_block_columns(const Model& m) {
  if (m.y_block_columns > 0) return m.y_block_columns;
  const int W = sweep_x_group_lines(m);
  const long fit = cache_bytes() / (kBlockBytesPerCell * (m.p.JM + 4));
  const int team = step_team(m);
  const long share = team > 1 ? std::max<long>(32, (m.p.IM + 2L * team - 1) / (2L * team)) : m.p.IM;
  const long columns = std::min({static_cast<long>(m.p.IM), fit, share});
  return static_cast<int>(std::max<long>(W, (columns + W - 1) / W * W));
}

int step_team(const Model& m) {
  // No more threads than there are shares of work: more would only wait.
  const int shares = std::max(sweep_x_groups(m), (m.p.IM + 31) / 32);
  return std::max(1, std::min({m.threads.now(), shares, omp_get_thread_limit()}));
}

void step_passes(Model& m, float t, CarriedFinish& carry, bool defer, FinishCheck& carried, FinishCheck& own,
                 PhaseTimes* times) {
  const int IM = m.p.IM, JM = m.p.JM;
  const int groups = sweep_x_groups(m), W = sweep_x_group_lines(m);
  const bool walls_x = any_wall_beside_x(m), walls_y = any_wall_beside_y(m);
  const int block = y_block_columns(m), blocks = (IM + block - 1) / block;
  const int team = step_team(m);
  std::vector<FirstBad> bad(static_cast<size_t>(team)), bad_carried(static_cast<size_t>(team));
  // The finish carried in reads the y-flux after its hand-over.
  const bool finish_first = carry.pending;
  const float t_carried = carry.t;
  const WallCopies copies_carried = finish_first ? std::move(carry.walls) : WallCopies{};
  carry = CarriedFinish{};
  WallCopies copies_x, copies_y;
  Stopwatch w(times);
  // Group k of x-lines is the rows first_row(k) .. last_row(k); block q of
  // y-lines the columns first_column(q) .. last_column(q).
  auto first_row = [W](int k) { return group_first_row(W, k); };
  auto last_row = [W, JM](int k) { return group_last_row(W, JM, k); };
  auto first_column = [block](int q) { return 3 + block * q; };
  auto last_column = [block, IM](int q) { return std::min(IM + 2, 3 + block * q + block - 1); };
  // x-lines scanned ahead of their group: the last line of each group (the
  // next group's sweep reads its segments) and the lines beside a wall (the
  // wall copies need their segments).
  auto ahead_x = [&](int j) { return j == last_row((j - 3) / W) || m.wall_beside_x[static_cast<size_t>(j)]; };
  // The same for the y-lines and their blocks.
  auto ahead_y = [&](int i) {
    return i == last_column((i - 3) / block) || m.wall_beside_y[static_cast<size_t>(i)];
  };
  // The segments of the y-lines a..b that are (or are not) ahead, in runs of
  // neighbouring lines, which a scan steps through together.
  auto scan_y = [&](int a, int b, bool ahead) {
    for (int i = a; i <= b;) {
      if (ahead_y(i) != ahead) {
        ++i;
        continue;
      }
      int e = i;
      while (e < b && ahead_y(e + 1) == ahead) ++e;
      scan_y_lines_from_cells(m, i, e);
      i = e + 1;
    }
  };
#pragma omp parallel num_threads(team) if (team > 1)
  {
    set_flush_to_zero();
    const int me = omp_get_thread_num(), threads = omp_get_num_threads();
    const bool first = me == 0, last = me == threads - 1;
    auto mark = [&](PhaseTimes::Phase p) {
      if (first) w.mark(p);
    };
    FirstBad& my_bad = bad[static_cast<size_t>(me)];
    FirstBad& my_bad_carried = bad_carried[static_cast<size_t>(me)];
    // Row j of the finish carried in, just before its x-line is scanned.
    auto finish_carried_row = [&](int j) {
      if (finish_first) finish_y_row(m, j, t_carried, m.flux_y, copies_carried, my_bad_carried);
    };

    // 1: x segments of the lines ahead (each row finished first, when a
    // finish is carried in); the list of the wall copies.
#pragma omp for schedule(dynamic, 1) nowait
    for (int k = 0; k < groups; ++k)
      for (int j = first_row(k); j <= last_row(k); ++j)
        if (ahead_x(j)) {
          finish_carried_row(j);
          scan_x_line(m, j);
        }
    team_barrier(threads);
    if (walls_x) {
      if (first) list_wall_copies_x(m, copies_x);
      team_barrier(threads);
    }
    mark(PhaseTimes::kDepths);

    // 2: group by group, the other x segments, the sweep and continuity;
    // the groups go to whichever thread is free, so that a processor slowed
    // by other work holds up the others by one group at most.
#pragma omp for schedule(dynamic, 1) nowait
    for (int k = 0; k < groups; ++k) {
      const int a = first_row(k), b = last_row(k);
      for (int j = a; j <= b; ++j)
        if (!ahead_x(j)) {
          finish_carried_row(j);
          scan_x_line(m, j);
        }
      if (finish_first && k == 0) finish_y_edge(m, true, t_carried, m.flux_y);
      if (finish_first && k == groups - 1) finish_y_edge(m, false, t_carried, m.flux_y);
      mark(PhaseTimes::kDepths);
      sweep_x_group(m, k);
      if (k == 0) fill_flux_x_new_halo_row(m, 2, 3);
      if (k == groups - 1) fill_flux_x_new_halo_row(m, JM + 3, JM + 2);
      mark(PhaseTimes::kSweepX);
      finish_x_rows(m, a, b, k == 0, k == groups - 1, copies_x);
      mark(PhaseTimes::kContinuity);
    }
    team_barrier(threads);

    // 3: y segments of the lines ahead; the x-flux handed over (nothing
    // reads either grid here); then the list of the y wall copies.
    if (last) {
      m.flux_x.swap(m.flux_x_new);
      clear_closing_x(m, m.flux_x_new);
    }
#pragma omp for schedule(dynamic, 1) nowait
    for (int q = 0; q < blocks; ++q) scan_y(first_column(q), last_column(q), true);
    team_barrier(threads);
    if (walls_y) {
      if (first) list_wall_copies_y(m, copies_y);
      team_barrier(threads);
    }
    mark(PhaseTimes::kDepths);

    // 4: block by block, the other y segments and the sweep, the block's
    // levels and beds read by the scan still in cache for the sweep.
#pragma omp for schedule(dynamic, 1) nowait
    for (int q = 0; q < blocks; ++q) {
      const int a = first_column(q), b = last_column(q);
      scan_y(a, b, false);
      mark(PhaseTimes::kDepths);
      sweep_y_block(m, a, b);
      if (a == 3) fill_flux_y_new_halo_column(m, 2, 3);
      if (b == IM + 2) fill_flux_y_new_halo_column(m, IM + 3, IM + 2);
      mark(PhaseTimes::kSweepY);
    }
    team_barrier(threads);
    mark(PhaseTimes::kSweepY);

    // 5: continuity and statistics by groups of rows, from the new y-flux
    // before its hand-over (unless they are carried into the next step).
    if (!defer) {
#pragma omp for schedule(dynamic, 1) nowait
      for (int k = 0; k < groups; ++k) finish_y_group(m, k, groups, W, t, m.flux_y_new, copies_y, my_bad);
    }
  }
  m.flux_y.swap(m.flux_y_new);
  clear_closing_y(m, m.flux_y_new);
  w.mark(PhaseTimes::kContinuity);
  carried = FinishCheck{};
  own = FinishCheck{};
  if (finish_first) gather(bad_carried, carried);
  if (defer) {
    carry.pending = true;
    carry.t = t;
    carry.walls = std::move(copies_y);
  } else {
    gather(bad, own);
  }
}

bool step_passes(Model& m, float t, int& bad_i, int& bad_j, PhaseTimes* times) {
  CarriedFinish none;
  FinishCheck carried, own;
  step_passes(m, t, none, false, carried, own, times);
  bad_i = own.i;
  bad_j = own.j;
  return own.finite();
}

void finish_carried(Model& m, CarriedFinish& carry, FinishCheck& check, PhaseTimes* times) {
  check = FinishCheck{};
  if (!carry.pending) return;
  const int groups = sweep_x_groups(m), W = sweep_x_group_lines(m);
  const int team = step_team(m);
  std::vector<FirstBad> bad(static_cast<size_t>(team));
  Stopwatch w(times);
#pragma omp parallel num_threads(team) if (team > 1)
  {
    set_flush_to_zero();
    FirstBad& my_bad = bad[static_cast<size_t>(omp_get_thread_num())];
#pragma omp for schedule(dynamic, 1) nowait
    for (int k = 0; k < groups; ++k) finish_y_group(m, k, groups, W, carry.t, m.flux_y, carry.walls, my_bad);
  }
  w.mark(PhaseTimes::kContinuity);
  gather(bad, check);
  carry = CarriedFinish{};
}

}  // namespace surgecast
