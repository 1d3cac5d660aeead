#pragma once
// Running members: each in its own directory, under the lock of that
// directory, as a child process in a process group of its own that dies with
// its runner. The local pool runs many this way; a Slurm task runs one.
#include <filesystem>
#include <string>
#include <vector>

namespace surgecast::ensemble {

namespace fs = std::filesystem;

struct RunOptions {
  int jobs = 1;  // members at a time
  // Processors of each member's slot: every member runs on a set of this
  // many of the runner's processors, its own while it runs, and its thread
  // rule counts those; 0 leaves every member the runner's whole set (a
  // thread count the user chose applies as it is).
  int slot_cpus = 0;
  std::string exe;  // the simulator
};

struct PoolResult {
  int done = 0, failed = 0, busy = 0, stopped = 0;  // busy: locked by another runner, left alone
};

// Runs the members in `dirs` (none done), `jobs` at a time. On SIGINT or
// SIGTERM the members are stopped, marked stopped, and the pool returns.
// `total` and `done_before` only feed the progress lines on stderr.
PoolResult run_members(const std::vector<fs::path>& dirs, const RunOptions& opt, size_t total, int done_before);

// The simulator beside this program, else the one on PATH.
std::string locate_surgecast();
// This program itself.
std::string self_path();

}  // namespace surgecast::ensemble
