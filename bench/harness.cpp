// surgecast-bench: measurements for `make bench`.
//   surgecast-bench run CASE_DIR [--large-grid]
//                                  one run in process (threads from OMP_NUM_THREADS, lane width
//                                  from SURGECAST_LANES), per-phase times, peak memory; one JSON
//                                  object on stdout; --large-grid as the run's option;
//                                  SURGECAST_Y_BLOCK=N forces y-sweep blocks of N columns
//   surgecast-bench triad          STREAM-style triad bandwidth over all OpenMP threads
//   surgecast-bench checkpoint CASE_DIR
//                                  the case's first step, then the cost of its checkpoint:
//                                  bytes, seconds to write it (through the one writer, flushed
//                                  to the disk) and to read and check it, best of 3
#include <omp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cal/cal.h"
#include "cal/checkpoint.h"
#include "driver/driver.h"
#include "io/error.h"
#include "io/standard_output.h"
#include "solver/step.h"
#include "threads/threads.h"

namespace {

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int run_case(const char* dir, bool large_grid) {
  surgecast::Model m;
  m.large_grid = large_grid;
  if (const char* b = std::getenv("SURGECAST_Y_BLOCK")) m.y_block_columns = std::atoi(b);
  std::ostringstream sink;
  surgecast::io::Transcript out(sink);
  surgecast::PhaseTimes times;
  surgecast::CalHooks hooks;
  hooks.times = &times;
  double loop = 0;
  std::chrono::steady_clock::time_point start;
  hooks.before_first_step = [&] { start = std::chrono::steady_clock::now(); };
  hooks.step_done_reads_state = false;
  hooks.step_done = [&](int k, int kmax, float) {
    if (k == kmax) loop = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  try {
    surgecast::run(m, dir, out, hooks);
  } catch (const surgecast::Error& e) {
    std::fprintf(stderr, "surgecast-bench: %s\n", e.what());
    return 1;
  }
  const double cell_steps = static_cast<double>(m.p.IM) * m.p.JM * static_cast<double>(times.steps);
  std::printf("{\"threads\": %d, \"team\": %d, \"lanes\": %d, \"im\": %d, \"jm\": %d, \"steps\": %ld, "
              "\"ns_per_cell_step\": %.4f, \"phases\": {",
              m.threads.count, surgecast::step_team(m), m.lanes, m.p.IM, m.p.JM, times.steps, loop * 1e9 / cell_steps);
  for (int p = 0; p < surgecast::PhaseTimes::kCount; ++p)
    std::printf("%s\"%s\": %.4f", p ? ", " : "", surgecast::PhaseTimes::kNames[p], times.seconds[p] * 1e9 / cell_steps);
  std::printf("}, \"peak_rss_kb\": %ld}\n", peak_rss_kb());
  return 0;
}

int checkpoint_cost(const char* dir) {
  surgecast::Model m;
  std::ostringstream sink;
  surgecast::io::Transcript out(sink);
  surgecast::CalHooks hooks;
  volatile int stop = 1;  // after the first step: the state is then that of any step
  hooks.stop = &stop;
  try {
    surgecast::run(m, dir, out, hooks);
  } catch (const surgecast::Error&) {
  }
  if (m.p.KMAX < 1) {
    std::fprintf(stderr, "surgecast-bench: %s: no step to checkpoint\n", dir);
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  const std::filesystem::path file = std::filesystem::path(dir) / surgecast::kCheckpointPath;
  double write = 1e30, read = 1e30;
  try {
    for (int n = 0; n < 3; ++n) {
      const auto t0 = Clock::now();
      surgecast::write_checkpoint(surgecast::checkpoint_header(m, 1, 0), m, file, surgecast::kCheckpointPath);
      const auto t1 = Clock::now();
      const surgecast::CheckpointData c = surgecast::read_checkpoint(file, surgecast::kCheckpointPath);
      const auto t2 = Clock::now();
      write = std::min(write, std::chrono::duration<double>(t1 - t0).count());
      read = std::min(read, std::chrono::duration<double>(t2 - t1).count());
    }
  } catch (const surgecast::Error& e) {
    std::fprintf(stderr, "surgecast-bench: %s\n", e.what());
    return 1;
  }
  std::printf("{\"im\": %d, \"jm\": %d, \"bytes\": %ju, \"write_s\": %.4f, \"read_s\": %.4f}\n", m.p.IM, m.p.JM,
              static_cast<std::uintmax_t>(std::filesystem::file_size(file)), write, read);
  return 0;
}

int triad() {
  const size_t n = size_t(1) << 26;  // 3 arrays of 256 MiB
  std::vector<double> a(n), b(n), c(n);
#pragma omp parallel for schedule(static)
  for (size_t k = 0; k < n; ++k) {
    a[k] = 0;
    b[k] = 1;
    c[k] = 2;
  }
  double best = 1e30;
  for (int rep = 0; rep < 5; ++rep) {
    auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(static)
    for (size_t k = 0; k < n; ++k) a[k] = b[k] + 3.0 * c[k];
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("{\"threads\": %d, \"triad_gb_s\": %.2f}\n", omp_get_max_threads(), 3.0 * 8.0 * n / best / 1e9);
  return a[n / 2] == 7.0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  surgecast::choose_wait_policy(argv);  // as the program waits
  // (Its timings go to standard output: they must have arrived.)
  if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "--large-grid") == 0)) && std::strcmp(argv[1], "run") == 0)
    return surgecast::io::finish_standard_output("surgecast-bench", run_case(argv[2], argc == 4));
  if (argc == 2 && std::strcmp(argv[1], "triad") == 0)
    return surgecast::io::finish_standard_output("surgecast-bench", triad());
  if (argc == 3 && std::strcmp(argv[1], "checkpoint") == 0)
    return surgecast::io::finish_standard_output("surgecast-bench", checkpoint_cost(argv[2]));
  std::fprintf(stderr, "usage: surgecast-bench run CASE_DIR [--large-grid] | surgecast-bench triad | surgecast-bench checkpoint CASE_DIR\n");
  return 2;
}
