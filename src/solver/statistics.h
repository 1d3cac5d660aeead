#pragma once
// Flood statistics after every step (the arrival times of the columns t00..t05, dmax and
// Xmax), a row at a time for the step schedule (ACCUM in reference.h is the
// whole pass as stated).
#include <vector>

#include "state/model.h"

namespace surgecast {

// The flood depth's largest value so far and the first time past each
// threshold, for the cells (2..IM+2, j). Returns the first interior cell i of
// the row whose level is not finite, or 0.
int flood_row(Model& m, int j, float t);
// Momentum flux (M^2 + N^2)/D with the face fluxes averaged to the centre,
// its largest value so far, for the cells (1..IM+4, j), from the y-flux
// `flux_y` (the new one before its hand-over).
void momentum_row(Model& m, int j, const Grid<float>& flux_y);
// The first row j with bad[j] != 0 (a level that is not finite), and its
// cell; true when there is none.
bool all_finite(const std::vector<int>& bad, int& bad_i, int& bad_j);

}  // namespace surgecast
