#pragma once
// The step schedule (step.cpp): the passes of one time step after its
// forcing, on the model's threads, and the phases whose time it records.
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

// The threads a step runs on: the model's team (ThreadPolicy::team, else its
// count), but no more than its parts of work nor than the runtime allows.
int step_team(const Model& m);

// Columns of a block of the y half step: Model::y_block_columns when set,
// else as many whole vectors of lines as keep the block's levels, beds and
// elimination in the processor's cache, and on several threads no more than
// make two blocks a thread.
int y_block_columns(const Model& m);

}  // namespace surgecast
