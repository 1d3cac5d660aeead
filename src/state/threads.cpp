#include "state/threads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace surgecast {

int threads_for(long cells, int cpus, int requested, long cells_per_thread) {
  if (requested > 0) return requested;
  const long by_grid = cells_per_thread > 0 ? cells / cells_per_thread : cpus;
  return static_cast<int>(std::clamp(by_grid, 1L, static_cast<long>(std::max(1, cpus))));
}

int affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

int requested_threads(const char* value) {
  if (!value) return 0;
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  if (end == value || (*end != '\0' && *end != ',') || n < 1 || n > 4096) return 0;
  return static_cast<int>(n);
}

ThreadPolicy thread_policy(long cells) {
  long per_thread = kCellsPerThread;
  if (const char* v = std::getenv("SURGECAST_PARALLEL_MIN_CELLS")) {
    // A count of cells (0: a thread per processor); anything else is ignored.
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 0) per_thread = n;
  }
  ThreadPolicy p;
  p.count = threads_for(cells, affinity_cpus(), requested_threads(std::getenv("OMP_NUM_THREADS")), per_thread);
  return p;
}

WaitSetting wait_setting_for(double load_average, int runnable, int cpus) {
  static const std::string spins = std::to_string(kQuietSpins);
  const double half = 0.5 * cpus;
  if (cpus >= 2 && load_average < half && runnable - 1 < half) return {"GOMP_SPINCOUNT", spins.c_str()};
  return {"OMP_WAIT_POLICY", "passive"};
}

bool wait_policy_given() { return std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT"); }

void choose_wait_policy(char** argv) {
  if (wait_policy_given()) return;
  // "0.52 0.58 0.59 3/1234 5678": the load averages, runnable/all tasks.
  double load = 1e9;
  int runnable = 1 << 20;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %*f %*f %d", &load, &runnable) != 2) load = 1e9;
    std::fclose(f);
  }
  const WaitSetting w = wait_setting_for(load, runnable, affinity_cpus());
  if (setenv(w.name, w.value, 0) != 0) return;
  execv("/proc/self/exe", argv);
  // Not possible here: run on with the runtime's own waiting.
}

}  // namespace surgecast
