#pragma once
// The time loop and what it schedules: the forcing ramp, the bed-change
// window, the flood statistics, the snapshot files and the result tables.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cal/statistics.h"
#include "io/output_file.h"
#include "io/run_record.h"
#include "io/transcript.h"
#include "state/model.h"

namespace surgecast {

// Forcing ramp at model time t (minutes): a half cosine from 0 to 1 over the
// first two hours, then 1.
float ramp_at(float t);

// Moves the bed between the two elevation grids over the steps KDEF1..KDEF2;
// bed_change holds the change of step k, and total_depth follows the bed.
void bed_window(Model& m, int k);

// Step count from the last record time of the boundary series.
// Throws when the count is not finite or does not fit an int.
int compute_kmax(const Model& m);

// Result tables and snapshot files.
std::string table_time_csv(const Model& m);
std::string table_dmax_csv(const Model& m);
std::string table_xmax_csv(const Model& m);
void TABLES(const Model& m, const std::filesystem::path& dir);
// The tables, complete in their temporaries, as part of the run's set.
void stage_tables(const Model& m, const std::filesystem::path& dir, io::OutputSet& set);
std::string snapshot_name(int n);  // "out001.dat", ..., "out999.dat", "out1000.dat"
std::string snapshot_text(const Model& m);
std::string tempe_text(const Model& m);

// Fails unless a file can be created in dir/output.
void check_output_directory(const std::filesystem::path& dir);
// Fails unless a file can be created in dir itself (tempE.dat is written there).
void check_case_directory(const std::filesystem::path& dir);

// Wall-clock seconds spent in each phase of the time loop.
struct PhaseTimes {
  // The flood statistics are taken inside the continuity pass of the y half
  // step, so their time counts with continuity.
  enum Phase { kDepths, kSweepX, kSweepY, kContinuity, kTyphoon, kSnapshots, kCount };
  static constexpr const char* kNames[kCount] = {"depths and segments",       "x sweep",         "y sweep",
                                                 "continuity and statistics", "typhoon refresh", "snapshots"};
  double seconds[kCount] = {};
  long steps = 0;
};

struct CalHooks {
  // When set, the loop adds the time of each phase to it.
  PhaseTimes* times = nullptr;
  // Called after every completed step k of kmax, with its model time.
  std::function<void(int k, int kmax, float t)> step_done;
  // Called once before the first step (after the output check).
  std::function<void()> before_first_step;
  // Receives warnings about the case (they do not change the run).
  std::function<void(const std::string&)> warn;
  // Called with the name (relative to the case directory) of every output
  // file once it is complete and in place.
  std::function<void(const std::string&)> wrote;
  // When set and non-zero (a signal asked the run to stop), the loop stops
  // after the step it is in, with an error.
  const volatile int* stop = nullptr;
  // Called once after the result tables are complete in their temporaries;
  // adds further result files to the set, which is then put in place as one
  // (the names relative to the case directory count as written by the run).
  std::function<void(io::OutputSet&)> after_tables;
  // The run's own name (see io::RunRecord::run), for the files that carry it.
  std::string run_name;
  // Files beyond the five inputs that the run read (the options' files), for
  // its record; called after before_first_step.
  std::function<std::vector<io::RunInput>()> more_inputs;
  // When set, the track reader places each point (latitude, longitude in
  // degrees) in the grid frame with it, instead of the fixed scaling.
  std::function<void(float lat, float lon, float& south, float& east)> track_position;
};

// Where cell (i, j) is for a user: "at map.dat line L, column C [cell (i, j)]"
// (the interior starts at i = j = 3, behind the halo).
std::string map_position(int i, int j);

// A warning when closed cells lie below the highest open-edge level the run
// can prescribe (twice the highest series level): they would absorb the water
// reaching them. Empty when there are none.
std::string closed_cell_warning(const Model& m);

// Start-up values of the state, before the first step.
void initial_state(Model& m);

// The two half steps of a step: depths and segments, sweep, flux halo and
// hand-over, continuity. (A step takes its statistics inside the continuity
// of its y half step, from the total depth before it: see step.)
void x_half_step(Model& m, PhaseTimes* times = nullptr);
void y_half_step(Model& m, PhaseTimes* times = nullptr);

// The threads a step runs on: the model's, but no more than its shares of
// work nor than the runtime allows.
int step_team(const Model& m);

// The passes of a step after its forcing (both half steps and the
// statistics, the flux hand-overs included) on the model's threads, in one
// parallel region. Returns false, with the cell, when a level is not finite.
bool step_passes(Model& m, float t, int& bad_i, int& bad_j, PhaseTimes* times = nullptr);

// One step k (1-based) at model time t: forcing, both half steps, statistics.
// Returns false, with the cell, when a level is not finite (see ACCUM).
bool step(Model& m, int k, float t, io::Transcript& out, int& bad_i, int& bad_j, PhaseTimes* times = nullptr);

void CAL(Model& m, const std::filesystem::path& dir, io::Transcript& out, const CalHooks& hooks = {});

}  // namespace surgecast
