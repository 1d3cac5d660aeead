#pragma once
// The scheme as stated, one routine per pass, plain loops in line order on
// one thread: the oracle the production passes (solver.h, run by the step
// schedule in step.cpp) must match to the bit. Nothing in a run calls these;
// the tests step a copy of a model with reference_step beside the schedule.
//
// A kernel change goes here first, then into the production kernel, then the
// bit-equality tests show the two still agree.
#include "state/model.h"

namespace surgecast {

// What only the reference stores. The depths of the faces: the flow depth
// (higher level minus higher bed) decides whether a face is wet, the mean
// depth of its two cells enters the momentum equation. And eta_prev, the
// level at the start of the half step, a copy of eta made at the start of
// the step and by each continuity pass: the sweeps read it while they copy
// levels into wall cells beside their segments (into eta).
struct FaceDepths {
  explicit FaceDepths(const Model& m)
      : depth_x(m.ni(), m.nj()),
        flow_depth_x(m.ni(), m.nj()),
        depth_y(m.ni(), m.nj()),
        flow_depth_y(m.ni(), m.nj()),
        eta_prev(m.eta) {}
  Grid<float> depth_x, flow_depth_x;  // x-face, m
  Grid<float> depth_y, flow_depth_y;  // y-face, m
  Grid<float> eta_prev;               // cell, m
};

// Total depth of every cell and the depths of the x-faces (DEPTHX) or the
// y-faces (DEPTHY).
void DEPTHX(Model& m, FaceDepths& d);
void DEPTHY(Model& m, FaceDepths& d);
// Cuts every x-line (WETSEG_X) or y-line (WETSEG_Y) into wet segments from
// the face depths.
void WETSEG_X(Model& m, const FaceDepths& d);
void WETSEG_Y(Model& m, const FaceDepths& d);
// Implicit momentum sweeps, segment by segment, face by face: M on every wet
// segment of every x-line (SWEEPX), N on those of every y-line (SWEEPY).
// They expect the new flux cleared, as reference_step leaves it, and write
// only the faces of the segments; wall cells beside a segment take its levels.
void SWEEPX(Model& m, const FaceDepths& d);
void SWEEPY(Model& m, const FaceDepths& d);
// Halo lines of the new fluxes: the edge rows (x) or columns (y) repeat the
// lines inside them.
void fill_flux_x_new_halo(Model& m);
void fill_flux_y_new_halo(Model& m);
// Mass balance: the new level of every cell from eta_prev and the latest
// fluxes, handed over to eta_prev.
void CONTIN(Model& m, FaceDepths& d);
// Flood statistics after a step at model time t (the arrival times, dmax and
// Xmax). Returns false and sets (bad_i, bad_j) when an interior level is not
// finite (the run has blown up).
bool ACCUM(Model& m, float t, int& bad_i, int& bad_j);

// The passes of one step after its forcing, as the step schedule runs them
// (step_passes): the x half step (depths, segments, sweep, flux halo and
// hand-over, continuity), the y half step, the statistics, and the total
// depth of the cells from the new level, which the time loop keeps current.
// `d` is the reference's scratch. Returns false as ACCUM does.
bool reference_step(Model& m, FaceDepths& d, float t, int& bad_i, int& bad_j);

}  // namespace surgecast
