#pragma once
// Room src/solver (floor 2): the scheme of a step as stated (reference.h), its
// production kernels (this header) and the step schedule (step.h).
//
// The production passes of the solver: what the time loop calls to set a run
// up and to force the open edge, and the kernels the step schedule (step.cpp)
// runs, in parts that its threads share. Each pass has its statement in the
// reference (reference.h), which it matches to the bit.
#include <cstddef>
#include <utility>
#include <vector>

#include "state/model.h"

namespace surgecast {

// Set-up and forcing, called by the time loop.
// Bottom-friction factors of cells and faces (0.01 everywhere, kept once).
void FRICIN(Model& m);
// Marks the lines beside wall cells (is_wall); the initial state calls it, as
// the sweeps read the marks.
void find_walls(Model& m);
// Prescribed level of the open edge at model time t (minutes).
void BNDLEV(Model& m, float t);
// The total depth of every cell: the rows inside, then the halo rows. The
// initial state and the bed window set it all; the continuity passes of the
// step schedule keep its halo ring current with eta (total_depth_ring_row,
// total_depth_edge_row) and leave the interior, whose total depth every pass
// computes from the level, bed and code of the cell (rules::cell_total_depth)
// instead of reading it from memory.
void update_total_depth(Model& m);

// A run of interior columns i0..i1 of a row (3 <= i0 <= i1 <= IM + 2). The
// row passes below take one, so that a block of columns can be finished while
// it is in cache; a run that reaches an edge of the interior takes the halo
// cells beyond that edge with it.
struct Columns {
  int i0, i1;
};
inline Columns all_columns(const Model& m) { return {3, m.p.IM + 2}; }

// Total depth of the cells (i, j) of one row, 3 <= j <= JM + 2, from their
// current level; of its two halo cells only (i = 2 and IM + 3, where the
// columns c reach them); one halo row, `edge` (2 or JM + 3), from the row
// `inside` it (3 or JM + 2).
void total_depth_row(Model& m, int j, Columns c);
void total_depth_ring_row(Model& m, int j, Columns c);
void total_depth_edge_row(Model& m, int edge, int inside, Columns c);

// The segments of x-line j (3 <= j <= JM + 2) and of the y-lines i0..i1,
// from the levels, beds, codes and total depths of the cells, with the flow
// depths of the faces in rows of scratch, so that no face depth is stored.
void scan_x_line(Model& m, int j);
void scan_y_lines_from_cells(Model& m, int i0, int i1);

// The momentum sweeps in parts, lines side by side in vector lanes of the
// model's width (Model::lanes), the mean depth of each face computed from its
// two cells as it is read. An x sweep is its groups of W = sweep_x_group_lines
// lines (one vector), g = 0 .. sweep_x_groups - 1 (group g is the lines
// 3 + W g .. 3 + W g + W - 1), in any order or at once, and its wall copies
// in line order (only where any_wall_beside_x; they read the segments and
// the levels, not the sweep, so they may come before it), then the clearing of the
// closing faces of the old flux `old_flux` (after every line has read it). A
// y sweep is its blocks of neighbouring lines i0..i1 (of any number of
// lines), then the same two. They write every face of the new flux of their
// lines (0 where no segment solves), so it needs no clearing before.
int sweep_x_group_lines(const Model& m);
int sweep_x_groups(const Model& m);
void sweep_x_group(Model& m, int g);
void sweep_y_block(Model& m, int i0, int i1);
bool any_wall_beside_x(const Model& m);
bool any_wall_beside_y(const Model& m);
void wall_copies_x(Model& m);
void wall_copies_y(Model& m);
// The wall copies of a sweep as they stand when it is done: the level that
// each wall cell beside a segment received (the last copy into it, in line
// order), by storage offset from cell (1, 1), in increasing order. The step
// schedule lists them instead of writing them: the sweeps read the levels of
// the start of the half step, and a copy outlasts continuity only in a
// closed cell, which keeps its level; wall_copies_x and _y write them all.
struct WallCopies {
  std::vector<std::pair<std::ptrdiff_t, float>> cells;
};
void list_wall_copies_x(const Model& m, WallCopies& out);
void list_wall_copies_y(const Model& m, WallCopies& out);
void clear_closing_x(const Model& m, Grid<float>& old_flux);
void clear_closing_y(const Model& m, Grid<float>& old_flux);

// One halo line of the new fluxes after a sweep: the row (x) or column (y)
// `edge` from the one `inside` it.
void fill_flux_x_new_halo_row(Model& m, int edge, int inside);
void fill_flux_y_new_halo_column(Model& m, int edge, int inside);

// Continuity of row j (3 <= j <= JM + 2) from the given fluxes (a new flux
// before its hand-over), in place: the level at the start of the half step
// becomes the new level; the closed cells among `walls` take the level
// copied into them. And one halo
// row of the level (`edge` 2 or JM + 3, from the row `inside` it).
void contin_row(Model& m, int j, Columns c, const Grid<float>& flux_x, const Grid<float>& flux_y,
                const WallCopies& walls);
void contin_edge_row(Model& m, int edge, int inside, Columns c);

}  // namespace surgecast
