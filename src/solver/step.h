#pragma once
// The step schedule (step.cpp): the passes of one time step after its
// forcing, on the model's threads, and the phases whose time it records.
#include "solver/solver.h"
#include "state/model.h"

namespace surgecast {

// Wall-clock seconds spent in each phase of the time loop.
struct PhaseTimes {
  // The flood statistics are taken inside the continuity pass of the y half
  // step, so their time counts with continuity.
  enum Phase { kDepths, kSweepX, kSweepY, kContinuity, kForcingAndBed, kSnapshots, kCount };
  static constexpr const char* kNames[kCount] = {"depths and segments",       "x sweep",         "y sweep",
                                                 "continuity and statistics", "typhoon refresh", "snapshots"};
  double seconds[kCount] = {};
  long steps = 0;
};

// The passes of a step after its forcing (both half steps and the flood
// statistics at model time t, the flux hand-overs included) on the model's
// threads, in one parallel region; reference_step (reference.h) is the same
// step as the scheme states it. Returns false, with the cell, when a level is
// not finite.
bool step_passes(Model& m, float t, int& bad_i, int& bad_j, PhaseTimes* times = nullptr);

// The last pass of a step (momentum flux, continuity and flood statistics of
// its y half step) may be carried into the next step and done there row by
// row, each row just before the next x half step scans it, so that one
// reading of a row from memory serves both. It reads only the rows it
// finishes, the y-flux handed over and the fluxes, levels, beds and edge
// levels that nothing changes before the next x half step; the results are
// the same bits.
struct CarriedFinish {
  bool pending = false;
  float t = 0;       // the model time of its step
  WallCopies walls;  // the y wall copies of its step
};
// Whether a finish found every level finite, or the first cell (in row
// order) that is not.
struct FinishCheck {
  bool done = false;
  int i = 0, j = 0;
  bool finite() const { return !done || i == 0; }
};
// step_passes with a carried finish: the one `carry` holds (of the step
// before) is done with this step's x half step, its check in `carried`;
// with `defer` this step's own finish is left in `carry`, else done, its
// check in `own`.
void step_passes(Model& m, float t, CarriedFinish& carry, bool defer, FinishCheck& carried, FinishCheck& own,
                 PhaseTimes* times = nullptr);
// The finish `carry` holds, on its own (when the state of its step is needed
// whole).
void finish_carried(Model& m, CarriedFinish& carry, FinishCheck& check, PhaseTimes* times = nullptr);

// The threads a step runs on: the model's team (ThreadPolicy::team, else its
// count), but no more than its parts of work nor than the runtime allows.
int step_team(const Model& m);

// Columns of a block of the y half step: Model::y_block_columns when set,
// else as many whole vectors of lines as keep the block's levels, beds and
// elimination in the processor's cache, and on several threads no more than
// make two blocks a thread.
int y_block_columns(const Model& m);

}  // namespace surgecast
