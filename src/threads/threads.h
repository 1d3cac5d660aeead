#pragma once
// Room src/threads (floor 0): the thread and waiting policy of a run, including
// the program starting itself again with the waiting it chose, and the team
// each step runs on (team_tuner.h).
//
// How many threads a run steps its grid with. A step is a handful of passes
// over the grid with a barrier between them; a thread pays for itself only
// when its share of each pass is much longer than a barrier, so the count
// follows from the grid: one thread per kCellsPerThread interior cells, no
// more than the processors the process may run on (its affinity mask, as
// taskset, batch systems and containers set it, and its control group's CPU
// quota, as a container's --cpus sets it). OMP_NUM_THREADS, when set, wins.
#include <string>

namespace surgecast {

// Interior cells that justify one more thread (measured: below this a
// thread's share of a pass is too short to gain on the barrier after it).
constexpr long kCellsPerThread = 25000;

struct ThreadPolicy {
  int count = 1;  // threads that step the grid
  // Whether the program chose the count (OMP_NUM_THREADS unset): the time
  // loop then runs each step on the team a TeamTuner (team_tuner.h) finds
  // fastest, at most count, and sets it here (0: count).
  bool chosen = false;
  int team = 0;
  // The threads of the step now running: its team, or the count.
  int now() const { return team > 0 && team < count ? team : count; }
  // Whether waiting threads sleep (OMP_WAIT_POLICY=passive, as the program
  // chooses on a machine busy when it starts): the tuner then starts from
  // one thread.
  bool busy = false;
};

// The rule on its own: `requested` > 0 (OMP_NUM_THREADS) wins; otherwise one
// thread per `cells_per_thread` cells, at least 1 and at most `cpus`.
int threads_for(long cells, int cpus, int requested, long cells_per_thread);

// The processors of the affinity mask (at least 1).
int affinity_cpus();

// Whole processors a CPU quota allows: `quota` microseconds of run time per
// `period` (a container's --cpus, a cgroup's cpu.max), rounded down and at
// least 1, since threads that wait for each other at every pass lose more
// to the throttling of a fractional share than the share gives; 0 when
// there is no limit (quota <= 0, as "max" or -1 reads).
int cpus_of_quota(long quota, long period);
// The tightest quota of this process's control groups and their parents
// (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us and cpu.cfs_period_us) under
// `root` (normally /sys/fs/cgroup), as whole processors; 0 when there is none
// or it cannot be read.
int cgroup_cpu_limit(const std::string& proc_self_cgroup, const std::string& root);

// The processors a run may use: the affinity mask, and no more than its
// control group's CPU quota.
int usable_cpus();

// The first number of an OMP_NUM_THREADS value ("4" or "4,2"), or 0 when it
// is not a positive number.
int requested_threads(const char* value);

// The policy for a grid of `cells` interior cells from the machine and the
// environment: OMP_NUM_THREADS, and SURGECAST_PARALLEL_MIN_CELLS (cells per
// thread instead of kCellsPerThread).
ThreadPolicy thread_policy(long cells);

// How waiting threads of the OpenMP runtime wait, as an environment
// variable and its value: on a busy machine they sleep at once
// (OMP_WAIT_POLICY=passive), since a spinning waiter takes a processor from
// the thread it waits for; on a quiet one they spin a little first
// (GOMP_SPINCOUNT=kQuietSpins), since waking a sleeping thread takes a
// fraction of a millisecond. Quiet: fewer than half the processors `cpus`
// busy by `others_running`, the tasks of other processes running or ready
// to run, on average over a few samples. Not the load average: it counts
// for a minute the threads of runs that have just ended, so that of a series
// of runs on a quiet machine every one after the first would sleep. The spin
// is bounded, so a run that starts quiet stays near its one-thread speed if
// the machine fills up. A single processor never spins.
constexpr int kQuietSpins = 10000;
constexpr int kRunnableSamples = 8;
struct WaitSetting {
  const char* name;
  const char* value;
};
WaitSetting wait_setting_for(double others_running, int cpus);

// Whether the user has chosen the waiting (OMP_WAIT_POLICY or GOMP_SPINCOUNT
// set); the program's own choice also sets one, so a restarted program sees it.
bool wait_policy_given();

// Sets the waiting above when the user has not chosen it, from the tasks
// running now (/proc/loadavg, sampled kRunnableSamples times a few
// milliseconds apart).
// The runtime reads it when the program loads, so the program starts itself
// again with the setting; returns only when that is not needed or fails. Call
// first thing in main, and only for a run with more than one thread: a single
// thread never waits, so it is not worth loading the program twice.
void choose_wait_policy(char** argv);

}  // namespace surgecast
