// surgecast: one storm-surge run in the working directory.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "driver/driver.h"
#include "io/error.h"
#include "state/threads.h"

namespace {

const char* kUsage =
    "Usage: surgecast [--help | --version]\n"
    "\n"
    "Simulates the storm surge of one typhoon on a coastal grid. Run it with no\n"
    "arguments in a case directory holding the five inputs:\n"
    "  card.dat          control parameters (time step, spacings, grid size, output interval)\n"
    "  map.dat           one-digit cell codes per grid row (0 sea, >0 land, 2 closed)\n"
    "  depth.txt         ground and sea-bed elevations per grid row\n"
    "  TyphoonTrack.dat  track interval and storm positions and central pressures\n"
    "  e_mon.out         water-level series at the open edge (also sets the run length)\n"
    "\n"
    "The directory output must exist; the run writes into it\n"
    "  output/outNNN.dat  water-level snapshots every KOUT steps\n"
    "  output/time.csv    arrival times of 0.2, 0.5, 0.7, 1, 2 and 3 m of flood on land\n"
    "  output/dmax.csv    largest flood depth on land\n"
    "  output/Xmax.csv    largest momentum flux on land\n"
    "and tempE.dat (the latest water level, every 500 steps) beside the inputs.\n"
    "\n"
    "Progress markers go to standard output; errors go to standard error as one\n"
    "line naming the file and line, with a non-zero exit status.\n"
    "\n"
    "Threads: one per %ld grid cells, at most the processors the process may\n"
    "run on; OMP_NUM_THREADS sets the count. Waiting threads sleep at once on a\n"
    "busy machine and spin briefly on a quiet one, unless OMP_WAIT_POLICY or\n"
    "GOMP_SPINCOUNT says otherwise.\n";

// One live line on a terminal's stderr: steps done, model time, elapsed and
// estimated time left; redrawn a few times a second at most, erased at the end.
class LiveProgress {
 public:
  explicit LiveProgress(bool on) : on_(on), start_(Clock::now()), last_(start_) {}
  ~LiveProgress() { erase(); }
  void update(int k, int kmax, float t) {
    if (!on_) return;
    const auto now = Clock::now();
    if (k < kmax && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double left = k > 0 ? elapsed * (kmax - k) / k : 0.0;
    std::fprintf(stderr, "\r\033[Kstep %d/%d  t = %.1f min  elapsed %s  left ~%s", k, kmax, static_cast<double>(t),
                 clock_text(elapsed).c_str(), clock_text(left).c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void erase() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static std::string clock_text(double s) {
    char buf[32];
    const long v = static_cast<long>(s + 0.5);
    if (v >= 3600)
      std::snprintf(buf, sizeof buf, "%ldh%02ldm", v / 3600, v / 60 % 60);
    else if (v >= 60)
      std::snprintf(buf, sizeof buf, "%ldm%02lds", v / 60, v % 60);
    else
      std::snprintf(buf, sizeof buf, "%lds", v);
    return buf;
  }
  bool on_, shown_ = false;
  Clock::time_point start_, last_;
};

// SIGINT and SIGTERM ask the run to stop after the current step, so that no
// file is left half written; a second signal ends the process at once.
volatile int g_stop_signal = 0;

extern "C" void on_stop_signal(int sig) {
  if (g_stop_signal != 0) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
  g_stop_signal = sig;
}

void install_stop_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  surgecast::choose_wait_policy(argv);
  if (argc > 1) {
    std::string a = argv[1];
    if (argc == 2 && (a == "--help" || a == "-h")) {
      std::printf(kUsage, surgecast::kCellsPerThread);
      return 0;
    }
    if (argc == 2 && a == "--version") {
      std::printf("surgecast %s\n", SURGECAST_VERSION);
      return 0;
    }
    std::fprintf(stderr, "surgecast: unknown argument \"%s\"; it takes no arguments (see surgecast --help)\n",
                 argv[1]);
    return 2;
  }
  surgecast::io::Transcript out(std::cout);
  surgecast::Model model;
  LiveProgress progress(isatty(STDERR_FILENO) == 1);
  surgecast::CalHooks hooks;
  install_stop_handlers();
  hooks.stop = &g_stop_signal;
  out.set_before_line([&] { progress.erase(); });
  hooks.step_done = [&](int k, int kmax, float t) { progress.update(k, kmax, t); };
  hooks.warn = [&](const std::string& w) {
    progress.erase();
    std::fprintf(stderr, "surgecast: warning: %s\n", w.c_str());
  };
  try {
    surgecast::run(model, ".", out, hooks);
  } catch (const surgecast::Error& e) {
    progress.erase();
    std::cout.flush();
    std::fprintf(stderr, "surgecast: %s\n", e.what());
    return g_stop_signal != 0 ? 128 + g_stop_signal : 1;
  } catch (const std::exception& e) {
    progress.erase();
    std::cout.flush();
    std::fprintf(stderr, "surgecast: internal error: %s\n", e.what());
    return 3;
  }
  progress.erase();
  return 0;
}
