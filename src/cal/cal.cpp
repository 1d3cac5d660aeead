// The time loop: an alternating-direction step, x half step then y half step,
// with the forcing refreshed every 100 steps and the statistics, snapshots and
// tables written on their schedule.
#include "cal/cal.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include "cal/checkpoint.h"
#include "forcing/forcing.h"
#include "frame/frame.h"
#include "io/error.h"
#include "io/format.h"
#include "io/output_file.h"
#include "io/run_record.h"
#include "solver/solver.h"
#include "solver/stopwatch.h"
#include "state/parallel.h"
#include "threads/team_tuner.h"

namespace surgecast {
namespace fs = std::filesystem;

void initial_state(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
  const float wet = kWetDepth;
  const size_t n = static_cast<size_t>(IM) + 4;
  parallel_for(m.threads.count, 1, JM + 4, [&](int j) {
    // Sea starts at rest (or on its bed, if that is higher); land starts dry.
    const CellCode* code = m.cell_code.column(j);
    const float* bed = m.bed_level.column(j);
    float* eta = m.eta.column(j);
    for (size_t i = 0; i < n; ++i) eta[i] = code[i] != 0 ? bed[i] : std::max(0.0f, bed[i]);
    for (Grid<float>* g : {&m.flux_x, &m.flux_x_new, &m.flux_y, &m.flux_y_new, &m.bed_change, &m.wind_stress_x,
                           &m.wind_stress_y, &m.pressure_grad_x, &m.pressure_grad_y, &m.dmax, &m.Xmax})
      std::fill_n(g->column(j), n, 0.0f);
    std::fill_n(m.total_depth.column(j), n, wet);
    for (Grid<float>* g : m.arrival_grids()) std::fill_n(g->column(j), n, kNever);
  });
  update_total_depth(m);
  find_walls(m);
}

int compute_kmax(const Model& m) {
  const float last = m.series.eta_series_time[static_cast<size_t>(m.series.records)];
  const float steps = std::trunc((last - kStartMinutes) * 60.0f / m.p.DT);
  if (!std::isfinite(steps) || steps < static_cast<float>(INT_MIN) || steps >= static_cast<float>(INT_MAX))
    throw Error("e_mon.out",
                "the run length (last record time of e_mon.out over DT of card.dat) gives a step count that does not "
                "fit a 32-bit integer");
  return static_cast<int>(steps) + 1;
}

std::string map_position(int i, int j) {
  return "at map.dat " + map_line_column(i, j) + " [cell (" + std::to_string(i) + ", " + std::to_string(j) + ")]";
}

ClosedCells closed_cells_below_edge(const Model& m) {
  float highest = m.series.eta_series[1];
  for (int n = 2; n <= m.series.records; ++n) highest = std::max(highest, m.series.eta_series[static_cast<size_t>(n)]);
  ClosedCells c;
  c.limit = 2.0f * highest;
  for (int j = 3; j <= m.p.JM + 2; ++j)
    for (int i = m.p.IM + 2; i >= 3; --i)
      if (m.cell_code(i, j) == 2 && m.bed_level(i, j) < c.limit) {
        if (c.count++ == 0) {
          c.first_i = i;
          c.first_j = j;
        }
      }
  return c;
}

std::string closed_cell_warning(const ClosedCells& c) {
  if (c.count == 0) return "";
  std::string first = map_position(c.first_i, c.first_j);
  const std::string level = io::list_real_shown(c.limit);
  return std::to_string(c.count) + " closed cell" + (c.count == 1 ? "" : "s") + " (code 2), the first " + first +
         (c.count == 1 ? ", lies" : ", lie") + " below the highest open-edge level of " + level +
         " m; closed cells never change their level, so they absorb the water that reaches them";
}

float step_time(const Model& m, int k) { return static_cast<float>(k - 1) * m.p.DT / 60.0f + kStartMinutes; }

std::string progress_line(const Model& m, int k, float t, float ramp) {
  return io::FreeLine()
      .text("Step=")
      .integer(k - 1)
      .text("/")
      .integer(m.p.KMAX)
      .text("  t(min)=")
      .real(t)
      .real(ramp)
      .str();
}

void step_forcing(Model& m, int k, float t, io::Transcript& out) {
  m.ramp = ramp_at(t);
  if (k % 100 == 1) {
    TYPHOON(m, t);
    BNDLEV(m, t);
    out.line(progress_line(m, k, t, m.ramp));
  }
  bed_window(m, k);
}

void step(Model& m, int k, float t, io::Transcript& out, CarriedFinish& carry, bool defer, FinishCheck& carried,
          FinishCheck& own, PhaseTimes* times, double* passes_seconds) {
  Stopwatch w(times);
  step_forcing(m, k, t, out);
  w.mark(PhaseTimes::kForcingAndBed);
  // The statistics of the step are taken inside the last continuity pass,
  // while each row is in cache (their time counts as continuity).
  const auto start = std::chrono::steady_clock::now();
  step_passes(m, t, carry, defer, carried, own, times);
  if (passes_seconds)
    *passes_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool step(Model& m, int k, float t, io::Transcript& out, int& bad_i, int& bad_j, PhaseTimes* times,
          double* passes_seconds) {
  CarriedFinish none;
  FinishCheck carried, own;
  step(m, k, t, out, none, false, carried, own, times, passes_seconds);
  bad_i = own.i;
  bad_j = own.j;
  return own.finite();
}

bool may_carry_finish(const Model& m, int k, const CalHooks& hooks) {
  const Params& p = m.p;
  const int64_t next = static_cast<int64_t>(k) + 1;
  const bool state_read = k == p.KMAX || k % p.KOUT == 0 || k % 500 == 0 ||
                          (hooks.step_done && hooks.step_done_reads_state);
  const bool forcing_changes = next % 100 == 1 || (p.KDEF1 <= next && next <= static_cast<int64_t>(p.KDEF2) + 1);
  return !state_read && !forcing_changes;
}

void CAL(Model& m, const fs::path& dir, io::Transcript& out, const CalHooks& hooks) {
  // Every pass of the run uses at most the threads of a step: the count the
  // run's record gives is the one it uses.
  m.threads.count = step_team(m);
  initial_state(m);
  COORD(m);
  FRICIN(m);
  m.p.KMAX = compute_kmax(m);
  out.line(io::FreeLine().text("KMAX=").integer(m.p.KMAX).str());
  // Fail now rather than after hours of computing.
  check_output_directory(dir);
  if (m.p.KMAX >= 500) check_case_directory(dir);  // for tempE.dat
  // A set of files that a killed run was replacing is put back only when the
  // record does not say that run completed.
  const bool completed = io::last_run_completed(dir);
  io::remove_stale_partials(dir / "output", !completed);
  io::remove_stale_partials(dir, !completed);
  if (hooks.warn) {
    const std::string w = closed_cell_warning(closed_cells_below_edge(m));
    if (!w.empty()) hooks.warn(w);
  }
  if (hooks.before_first_step) hooks.before_first_step();
  check_table_fields(m);
  int snapshots = 0;
  const int first = hooks.checkpoints ? hooks.checkpoints->start(m, out, snapshots) : 1;
  io::DeferredCommits snapshot_files(hooks.wrote);
  // The team of each step: tuned when the program chose the threads.
  TeamTuner tuner(m.threads.count, m.threads.chosen, m.threads.busy);
  // A step's last pass is carried into the next step where nothing between
  // them needs the state whole.
  CarriedFinish carry;
  auto check = [](int k, const FinishCheck& c) {
    if (!c.finite())
      throw Error("", "the run blew up at step " + std::to_string(k) + ": the water level of the cell " +
                          map_position(c.i, c.j) + " is not finite; try a shorter time step DT in card.dat");
  };
  for (int k = first; k <= m.p.KMAX; ++k) {
    const float t = step_time(m, k);
    m.threads.team = tuner.team();
    double passes = 0;
    FinishCheck carried, own;
    step(m, k, t, out, carry, may_carry_finish(m, k, hooks), carried, own, hooks.times, &passes);
    tuner.took(passes);
    Stopwatch w(hooks.times);
    check(k - 1, carried);
    check(k, own);
    if (k % m.p.KOUT == 0) {
      const std::string name = snapshot_name(++snapshots);
      snapshot_files.write(dir / "output" / name, "output/" + name, snapshot_text(m));
    }
    if (k % 500 == 0) {
      io::write_file(dir / "tempE.dat", "tempE.dat", tempe_text(m));
      if (hooks.wrote) hooks.wrote("tempE.dat");
    }
    w.mark(PhaseTimes::kSnapshots);
    if (hooks.times) ++hooks.times->steps;
    if (hooks.step_done) hooks.step_done(k, m.p.KMAX, t);
    // Read once: a signal that comes later is seen after the next step.
    const int stop_signal = hooks.stop ? *hooks.stop : 0;
    if (hooks.checkpoints)
      hooks.checkpoints->after_step(m, dir, k, snapshots, stop_signal, snapshot_files, hooks.wrote, [&] {
        FinishCheck c;
        finish_carried(m, carry, c, hooks.times);
        check(k, c);
      });
    if (hooks.checkpoints && hooks.checkpoints->stopped_at() == k)
      throw Error("", "stopped by SIGTERM after step " + std::to_string(k) + " of " + std::to_string(m.p.KMAX) +
                          "; its state is in " + kCheckpointPath + ": continue with surgecast --resume");
    if (stop_signal != 0)
      throw Error("", "stopped by a signal after step " + std::to_string(k) + " of " + std::to_string(m.p.KMAX) +
                          "; the files written so far are complete, the result tables were not written");
  }
  snapshot_files.flush();
  // Every result of the end of the run is complete before the first of them
  // takes its name.
  io::OutputSet results;
  stage_tables(m, dir, results);
  if (hooks.after_tables) hooks.after_tables(results);
  results.commit();
  for (const io::FileDigest& d : results.digests()) {
    if (hooks.wrote) hooks.wrote(d.display);
    if (hooks.wrote_result) hooks.wrote_result(d);
  }
}

}  // namespace surgecast
