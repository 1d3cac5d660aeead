#pragma once
// The hydrodynamic kernels of one time step, in the order the time loop calls
// them: depths and wet segments, a momentum sweep, the flux halos, continuity.
#include "state/model.h"

namespace surgecast {

// Bottom-friction factors of cells and faces (0.01 everywhere).
void FRICIN(Model& m);

// Total depth of every cell and the x-face (DEPTHX) or y-face (DEPTHY) depths.
void DEPTHX(Model& m);
void DEPTHY(Model& m);
// Cuts every x-line (WETSEG_X) or y-line (WETSEG_Y) into wet segments from
// the face depths; each half step needs only its own direction's tables.
void WETSEG_X(Model& m);
void WETSEG_Y(Model& m);

// The time loop keeps total_depth current with eta and bed_level: the initial
// state, its continuity passes (continuity_with_total_depth, and the last
// one of a step after the statistics have read the depth of the half step)
// and the bed window update it as they change those. So a half step needs
// only the face depths: x_face_depths_and_segments is the faces of DEPTHX and
// WETSEG_X in one pass over the x-lines, y_face_depths the faces of DEPTHY.
void x_face_depths_and_segments(Model& m);
void y_face_depths(Model& m);
// Total depth of the cells (i, j) of one row, 3 <= j <= JM + 2, from their
// current level; then of the halo rows, copies of the rows inside.
void total_depth_row(Model& m, int j);
void total_depth_edge_rows(Model& m);
// One halo row, `edge` (2 or JM + 3), from the row `inside` it (3 or JM + 2).
void total_depth_edge_row(Model& m, int edge, int inside);
// The total depth of every cell: the rows inside, then the halo rows.
void update_total_depth(Model& m);
// The segments of x-line j (3 <= j <= JM + 2) and of the y-lines i0..i1 as
// the step schedule takes them: from the levels, beds, codes and total
// depths of the cells, with the flow depths of the faces in rows of scratch,
// so that no face depth is stored. The sweeps' parts below (sweep_x_group,
// sweep_y_block) compute the mean depths of the faces the same way; the
// grids of face depths are then neither written nor read.
void scan_x_line(Model& m, int j);
void scan_y_lines_from_cells(Model& m, int i0, int i1);

// Implicit momentum sweeps as the scheme states them, segment by segment:
// SWEEPX solves M on every wet segment of every x-line, SWEEPY N on the
// segment (s, e) of y-line i, and sweep_y_by_segments calls it for every
// segment in line order. They expect the new flux cleared, as the time loop
// leaves it, and write only the faces of the segments.
void SWEEPX(Model& m);
void SWEEPY(Model& m, int i, int s, int e);
void sweep_y_by_segments(Model& m);

// The same sweeps as the time loop runs them, lines side by side in vector
// lanes of the model's width (Model::lanes), bit for bit equal to the above. They write every face of the new
// flux (0 where no segment solves), so it needs no clearing before. They read
// the mean depths of depth_x and depth_y; the parts of the sweeps below
// compute them from the cells instead (DEPTHX's and DEPTHY's rule).
void sweep_x_lines(Model& m);
void sweep_y_lines(Model& m);
// Marks the lines beside wall cells (still depth below -500 m); the initial
// state calls it, as the sweeps read the marks.
void find_walls(Model& m);

// The sweeps in parts, for the step schedule. An x sweep is its groups of
// W = sweep_x_group_lines lines (one vector of the model's lane width),
// g = 0 .. sweep_x_groups - 1 (group g is the lines 3 + W g .. 3 + W g + W - 1),
// in any order or at once, then its wall copies in line order and the
// clearing of the closing faces of the old flux `old_flux` (after every line
// has read it). A y sweep is its blocks of neighbouring lines i0..i1 (of any
// number of lines), then the same two.
int sweep_x_group_lines(const Model& m);
int sweep_x_groups(const Model& m);
void sweep_x_group(Model& m, int g);
void sweep_y_block(Model& m, int i0, int i1);
bool walls_beside_x(const Model& m);
bool walls_beside_y(const Model& m);
void wall_copies_x(Model& m);
void wall_copies_y(Model& m);
void clear_closing_x(const Model& m, Grid<float>& old_flux);
void clear_closing_y(const Model& m, Grid<float>& old_flux);

// Halo lines of the new fluxes after each sweep.
void fill_flux_x_new_halo(Model& m);
void fill_flux_y_new_halo(Model& m);
// One halo line of them: the row (x) or column (y) `edge` from the one
// `inside` it.
void fill_flux_x_new_halo_row(Model& m, int edge, int inside);
void fill_flux_y_new_halo_column(Model& m, int edge, int inside);

// Mass balance: new eta from eta_prev and the latest fluxes.
void CONTIN(Model& m);
// CONTIN is contin_row for the rows 3..JM+2, any order, then contin_edge_rows
// (the halo rows, copies of the rows inside).
void contin_row(Model& m, int j);
void contin_edge_rows(Model& m);
// contin_row from the given fluxes (a new flux before its hand-over), and one
// halo row of the level (`edge` 2 or JM + 3, from the row `inside` it).
void contin_row(Model& m, int j, const Grid<float>& flux_x, const Grid<float>& flux_y);
void contin_edge_row(Model& m, int edge, int inside);
// CONTIN, then the total depth of the cells from their new level.
void continuity_with_total_depth(Model& m);

// Prescribed level of the open edge at model time t (minutes).
void BNDLEV(Model& m, float t);

}  // namespace surgecast
