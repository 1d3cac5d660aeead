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
// state, its continuity passes (CONTIN_TOTAL_DEPTH, and CONTIN_ACCUM after
// the statistics have read the depth of the half step) and the bed window
// update it as they change those. So a half step needs only the face depths:
// DEPTHX_WETSEG_X is the faces of DEPTHX and WETSEG_X in one pass over the
// x-lines, DEPTHY_FACES the faces of DEPTHY.
void DEPTHX_WETSEG_X(Model& m);
void DEPTHY_FACES(Model& m);
// Total depth of the cells (i, j) of one row, 3 <= j <= JM + 2, from their
// current level; then of the halo rows, copies of the rows inside.
void total_depth_row(Model& m, int j);
void total_depth_edge_rows(Model& m);
void update_total_depth(Model& m);

// Implicit momentum sweeps: M along every x-line, N along every y-line, over
// the wet segments of the last WETSEG scan.
void SWEEPX(Model& m);
void SWEEPY(Model& m);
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
void CONTIN_TOTAL_DEPTH(Model& m);

// Prescribed level of the open edge at model time t (minutes).
void BNDLEV(Model& m, float t);

}  // namespace surgecast
