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
// state, its continuity passes (continuity_with_total_depth, and continuity_with_statistics after
// the statistics have read the depth of the half step) and the bed window
// update it as they change those. So a half step needs only the face depths:
// x_face_depths_and_segments is the faces of DEPTHX and WETSEG_X in one pass over the
// x-lines, y_face_depths the faces of DEPTHY.
void x_face_depths_and_segments(Model& m);
void y_face_depths(Model& m);
// Total depth of the cells (i, j) of one row, 3 <= j <= JM + 2, from their
// current level; then of the halo rows, copies of the rows inside.
void total_depth_row(Model& m, int j);
void total_depth_edge_rows(Model& m);
void update_total_depth(Model& m);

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
// flux (0 where no segment solves), so it needs no clearing before.
void sweep_x_lines(Model& m);
void sweep_y_lines(Model& m);
// Marks the lines beside wall cells (still depth below -500 m); the sweeps
// call it on first use.
void find_walls(Model& m);

// Halo lines of the new fluxes after each sweep.
void fill_flux_x_new_halo(Model& m);
void fill_flux_y_new_halo(Model& m);

// Mass balance: new eta from eta_prev and the latest fluxes.
void CONTIN(Model& m);
// CONTIN is contin_row for the rows 3..JM+2, any order, then contin_edge_rows
// (the halo rows, copies of the rows inside).
void contin_row(Model& m, int j);
void contin_edge_rows(Model& m);
// CONTIN, then the total depth of the cells from their new level.
void continuity_with_total_depth(Model& m);

// Prescribed level of the open edge at model time t (minutes).
void BNDLEV(Model& m, float t);

}  // namespace surgecast
