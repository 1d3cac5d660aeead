#pragma once
// Room src/cal (floor 3): the time loop, the forcing of a step (the ramp and
// bed window in ramp_and_bed_window.cpp), and the snapshot and table writers.
// The step's passes and their schedule are the solver's.
//
// The time loop and what it schedules: the forcing ramp, the bed-change
// window, the step (its passes are the solver's step schedule, step.h), the
// snapshot files and the result tables.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.h"
#include "io/output_file.h"
#include "io/run_record.h"
#include "io/transcript.h"
#include "solver/step.h"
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
// The cells (i, j) of the result tables' lines, in their order: the land
// cells column by column (j rising), each column from south to north (i falling).
std::vector<std::pair<int, int>> table_cells(const Model& m);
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
// On a run given --large-grid (m.large_grid), throws Error naming the table
// and the field when a cell's x or y does not fit its field of a result
// table, rather than filling it with asterisks after the run.
void check_table_fields(const Model& m);
// Fails unless a file can be created in dir itself (tempE.dat is written there).
void check_case_directory(const std::filesystem::path& dir);

class Checkpoints;

struct CalHooks {
  // When set, the loop adds the time of each phase to it.
  PhaseTimes* times = nullptr;
  // Called after every completed step k of kmax, with its model time.
  std::function<void(int k, int kmax, float t)> step_done;
  // Whether step_done reads the model: the state is then whole after every
  // step (else a step's last pass may be carried into the next).
  bool step_done_reads_state = true;
  // Called once before the first step (after the output check).
  std::function<void()> before_first_step;
  // Receives warnings about the case (they do not change the run).
  std::function<void(const std::string&)> warn;
  // Called with the name (relative to the case directory) of every output
  // file once it is complete and in place.
  std::function<void(const std::string&)> wrote;
  // Called after `wrote` for each file of the end-of-run set (tables,
  // gauges, tidy table, rasters), with its size and SHA-256 as written.
  std::function<void(const io::FileDigest&)> wrote_result;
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
  // The placement file that track_position comes from, for messages, and
  // where it puts the grid's first cell (its spacing comes with card.dat).
  std::string place_file;
  Frame placement;
  // When set, the loop writes checkpoints and may start from one.
  Checkpoints* checkpoints = nullptr;
};

// Where cell (i, j) is for a user: "at map.dat line L, column C [cell (i, j)]".
std::string map_position(int i, int j);

// The closed cells (code 2) that lie below the highest open-edge level the
// run can prescribe (twice the highest series level): they would absorb the
// water reaching them. The first is the first in map.dat's columns, each
// from its last line up.
struct ClosedCells {
  int count = 0, first_i = 0, first_j = 0;
  float limit = 0;  // m above the still water
};
ClosedCells closed_cells_below_edge(const Model& m);
// The warning of the run and the case check about them; empty when there
// are none.
std::string closed_cell_warning(const ClosedCells& c);

// Model time (minutes) at the start of step k.
float step_time(const Model& m, int k);
// The progress line of step k at model time t with its ramp.
std::string progress_line(const Model& m, int k, float t, float ramp);

// Start-up values of the state, before the first step.
void initial_state(Model& m);

// The forcing of step k (1-based) at model time t: the ramp, every 100 steps
// the storm and the open-edge level (with a progress line on the
// transcript), and the bed window.
void step_forcing(Model& m, int k, float t, io::Transcript& out);

// One step k (1-based) at model time t: its forcing, then the step schedule
// (step_passes). Returns false, with the cell, when a level is not finite.
// When `passes_seconds` is set, it receives the wall-clock seconds of the
// passes after the forcing (the part every step shares, for the team tuner).
bool step(Model& m, int k, float t, io::Transcript& out, int& bad_i, int& bad_j, PhaseTimes* times = nullptr,
          double* passes_seconds = nullptr);
// The same with the last pass carried between steps (step_passes with a
// CarriedFinish): `carried` checks the finish of step k - 1 done here, `own`
// this step's, unless `defer` leaves it in `carry`.
void step(Model& m, int k, float t, io::Transcript& out, CarriedFinish& carry, bool defer, FinishCheck& carried,
          FinishCheck& own, PhaseTimes* times, double* passes_seconds);
// Whether CAL may carry the finish of step k into step k + 1: nothing
// between them reads the whole state (a snapshot, tempE.dat, a step_done
// hook that reads the model, the tables after the last step; a checkpoint
// finishes the step before it is written), and the forcing of step k + 1
// changes nothing the finish reads (the open-edge level every 100 steps, the
// bed in its window and the step after).
bool may_carry_finish(const Model& m, int k, const CalHooks& hooks);

void CAL(Model& m, const std::filesystem::path& dir, io::Transcript& out, const CalHooks& hooks = {});

}  // namespace surgecast
