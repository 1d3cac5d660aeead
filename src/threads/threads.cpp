#include "threads/threads.h"

#include <sched.h>
#include <sys/auxv.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

int cpus_of_quota(long quota, long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<int>(std::max(1L, quota / period));
}

namespace {

// The first line of a small file, or "" when it cannot be read.
std::string first_line(const std::string& path) {
  std::string line;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[256];
    if (std::fgets(buf, sizeof buf, f)) line = buf;
    std::fclose(f);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

long number_or_zero(const std::string& text) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() ? n : 0;
}

// The limit of one control group directory: v2's "QUOTA PERIOD" (QUOTA "max"
// when unlimited) or v1's two files.
int limit_in(const std::string& dir, bool v2) {
  if (v2) {
    const std::string max = first_line(dir + "/cpu.max");
    const size_t space = max.find(' ');
    if (space == std::string::npos || max.compare(0, space, "max") == 0) return 0;
    return cpus_of_quota(number_or_zero(max.substr(0, space)), number_or_zero(max.substr(space + 1)));
  }
  return cpus_of_quota(number_or_zero(first_line(dir + "/cpu.cfs_quota_us")),
                       number_or_zero(first_line(dir + "/cpu.cfs_period_us")));
}

}  // namespace

int cgroup_cpu_limit(const std::string& proc_self_cgroup, const std::string& root) {
  // Lines "ID:CONTROLLERS:PATH": v2 has "0::PATH"; v1 a line whose
  // controllers include "cpu", which wins where both are mounted (the cpu
  // controller then lives in v1).
  std::string dir, unified;
  size_t at = 0;
  while (at < proc_self_cgroup.size()) {
    size_t eol = proc_self_cgroup.find('\n', at);
    if (eol == std::string::npos) eol = proc_self_cgroup.size();
    const std::string line = proc_self_cgroup.substr(at, eol - at);
    at = eol + 1;
    const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
    if (controllers.empty() && line.compare(0, a, "0") == 0) unified = root + path;
    for (size_t c = 0; c <= controllers.size();) {
      size_t comma = controllers.find(',', c);
      if (comma == std::string::npos) comma = controllers.size();
      if (controllers.compare(c, comma - c, "cpu") == 0) dir = root + "/" + controllers + path;
      c = comma + 1;
    }
  }
  const bool v2 = dir.empty();
  if (v2) dir = unified;
  if (dir.empty() || dir.find("/..") != std::string::npos) return 0;
  // A parent's quota binds its children too: the tightest on the way up.
  int limit = 0;
  while (dir.size() >= root.size()) {
    const int here = limit_in(dir, v2);
    if (here > 0 && (limit == 0 || here < limit)) limit = here;
    const size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos || slash < root.size()) break;
    dir.erase(slash);
  }
  return limit;
}

int usable_cpus() {
  const int cpus = affinity_cpus();
  std::string cgroup;
  if (std::FILE* f = std::fopen("/proc/self/cgroup", "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && cgroup.size() < (1u << 16)) cgroup.append(buf, n);
    std::fclose(f);
  }
  const int limit = cgroup_cpu_limit(cgroup, "/sys/fs/cgroup");
  return limit > 0 ? std::min(cpus, limit) : cpus;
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
  const int requested = requested_threads(std::getenv("OMP_NUM_THREADS"));
  p.count = threads_for(cells, usable_cpus(), requested, per_thread);
  p.chosen = requested == 0;
  const char* wait = std::getenv("OMP_WAIT_POLICY");
  p.busy = wait && strcasecmp(wait, "passive") == 0;
  return p;
}

WaitSetting wait_setting_for(double others_running, int cpus) {
  static const std::string spins = std::to_string(kQuietSpins);
  if (cpus >= 2 && others_running < 0.5 * cpus) return {"GOMP_SPINCOUNT", spins.c_str()};
  return {"OMP_WAIT_POLICY", "passive"};
}

bool wait_policy_given() { return std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT"); }

void choose_wait_policy(char** argv) {
  if (wait_policy_given()) return;
  // "0.52 0.58 0.59 3/1234 5678": the load averages, then the tasks running
  // or ready to run now (this one among them) of all tasks. A few samples,
  // since a build's compilers come and go.
  double others = 0;
  int samples = 0;
  for (int n = 0; n < kRunnableSamples; ++n) {
    if (n > 0) usleep(2000);
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
      int running = 0;
      if (std::fscanf(f, "%*f %*f %*f %d", &running) == 1) {
        others += std::max(0, running - 1);
        ++samples;
      }
      std::fclose(f);
    }
  }
  // Unknown: assume busy, where sleeping costs least.
  others = samples > 0 ? others / samples : 1e9;
  const WaitSetting w = wait_setting_for(others, usable_cpus());
  if (setenv(w.name, w.value, 0) != 0) return;
  // Started by the dynamic loader as a program ("ld.so PROGRAM ARGS", no
  // interpreter base in the auxiliary vector), /proc/self/exe is the loader
  // and argv lacks it and its options: start again from the command line as
  // it was given, which the kernel keeps.
  if (getauxval(AT_BASE) == 0) {
    std::string line;
    if (std::FILE* f = std::fopen("/proc/self/cmdline", "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && line.size() < (1u << 20)) line.append(buf, n);
      std::fclose(f);
    }
    std::vector<char*> words;
    for (size_t at = 0; at < line.size(); at = line.find('\0', at) + 1) {
      words.push_back(line.data() + at);
      if (line.find('\0', at) == std::string::npos) break;
    }
    if (words.empty() || line.back() != '\0') return;
    words.push_back(nullptr);
    execv("/proc/self/exe", words.data());
    return;
  }
  execv("/proc/self/exe", argv);
  // Not possible here: run on with the runtime's own waiting.
}

}  // namespace surgecast
