// The waiting of the OpenMP runtime through the executable: the runtime reads
// it when it loads, so a run of several threads starts itself again with the
// setting; a run of one thread, the check and the help do not, since nothing
// of theirs waits. OMP_DISPLAY_ENV makes the runtime show its settings each
// time it loads: one block per load of the program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "threads/threads.h"
#include "test_util.h"

namespace surgecast::test {
namespace {

struct Loads {
  int count = 0;
  std::string last_spin;  // GOMP_SPINCOUNT as the last load saw it
};

Loads loads_of(const std::string& err) {
  Loads l;
  size_t at = 0;
  while ((at = err.find("OPENMP DISPLAY ENVIRONMENT BEGIN", at)) != std::string::npos) {
    ++l.count;
    ++at;
  }
  std::smatch m;
  std::string rest = err;
  while (std::regex_search(rest, m, std::regex("GOMP_SPINCOUNT = '([0-9]+)'"))) {
    l.last_spin = m[1];
    rest = m.suffix();
  }
  return l;
}

TEST(WaitPolicyRestart, OnlyARunOfSeveralThreadsLoadsTwice) {
  // The spin the program chooses: 10000 on a quiet machine, 0 (passive) on a busy one.
  const std::string chosen = "^(10000|0)$";
  const struct Case {
    const char* what;
    int im, jm;          // card.dat's grid; 0: no card.dat
    const char* env;     // before the program
    std::vector<std::string> args;
    int loads;
    const char* spin;    // a pattern for the last load's spin count, or nullptr
  } cases[] = {
      {"OMP_NUM_THREADS=1 on the largest grid", 896, 896, "OMP_NUM_THREADS=1", {}, 1, nullptr},
      {"a small grid: one thread by the grid's rule", 12, 8, "", {}, 1, nullptr},
      {"no card.dat: the run stops before any thread", 0, 0, "", {}, 1, nullptr},
      {"OMP_NUM_THREADS=3", 12, 8, "OMP_NUM_THREADS=3", {}, 2, chosen.c_str()},
      {"OMP_NUM_THREADS=3,1 (the first number counts)", 12, 8, "OMP_NUM_THREADS=3,1", {}, 2, chosen.c_str()},
      {"the user's OMP_WAIT_POLICY wins", 12, 8, "OMP_NUM_THREADS=3 OMP_WAIT_POLICY=active", {}, 1, nullptr},
      {"the user's GOMP_SPINCOUNT wins", 12, 8, "OMP_NUM_THREADS=3 GOMP_SPINCOUNT=123", {}, 1, "^123$"},
      {"the check has no threads", 12, 8, "OMP_NUM_THREADS=3", {"check"}, 1, nullptr},
      {"--version", 12, 8, "OMP_NUM_THREADS=3", {"--version"}, 1, nullptr},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    if (c.im > 0) d.write("card.dat", card_text(1, 100, 100, 0, c.im, c.jm));
    const std::string prefix = std::string("env -u OMP_NUM_THREADS -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT ") +
                               "-u SURGECAST_PARALLEL_MIN_CELLS OMP_DISPLAY_ENV=verbose " + c.env + " ";
    const RunResult r = run_program(SURGECAST_EXE, d.path(), c.args, prefix);
    const Loads l = loads_of(r.err);
    EXPECT_EQ(l.count, c.loads) << c.what << "\n" << r.err;
    if (c.spin) {
      EXPECT_TRUE(std::regex_match(l.last_spin, std::regex(c.spin))) << c.what << ": " << l.last_spin;
    }
    // The run itself stops at the missing map.dat (or card.dat); the others succeed.
    EXPECT_EQ(r.status, c.args.empty() ? 1 : c.args[0] == "check" ? 1 : 0) << c.what << "\n" << r.err;
  }
}

// Started through the dynamic loader ("ld.so surgecast"), the program is
// not /proc/self/exe: the restart starts the loader again with the program,
// and the run is the plain run, in a directory given relatively or not.
TEST(WaitPolicyRestart, ThroughTheDynamicLoader) {
  const fs::path loader = "/lib64/ld-linux-x86-64.so.2";
  if (!fs::exists(loader)) GTEST_SKIP() << "no " << loader;
  ScratchDir d;
  const fs::path base = fs::path(SURGECAST_TEST_DATA) / "regression" / "small-bay" / "case";
  fs::create_directories(d.path() / "bay" / "output");
  for (const char* f : {"card.dat", "map.dat", "depth.txt", "TyphoonTrack.dat", "e_mon.out"})
    fs::copy_file(base / f, d.path() / "bay" / f);
  const RunResult plain = run_program(SURGECAST_EXE, d.path() / "bay");
  ASSERT_EQ(plain.status, 0) << plain.err;
  fs::copy_file(SURGECAST_EXE, d.path() / "surgecast");
  fs::copy_file(fs::path(SURGECAST_EXE).parent_path() / "surgecast-results.so", d.path() / "surgecast-results.so");
  for (const std::string& program : {std::string(SURGECAST_EXE), std::string("../surgecast")}) {
    const RunResult r = run_program(loader.string(), d.path() / "bay", {program},
                                    "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT OMP_NUM_THREADS=2 OMP_DISPLAY_ENV=true ");
    EXPECT_EQ(r.status, 0) << program << "\n" << r.err;
    EXPECT_EQ(loads_of(r.err).count, 2) << program << "\n" << r.err;
    EXPECT_EQ(r.out, plain.out) << program;
    EXPECT_EQ(read_text(d.path() / "bay" / "output" / "dmax.csv"),
              read_text(base.parent_path() / "expected" / "output" / "dmax.csv"));
  }
}

TEST(WaitPolicyRestart, TheGridsRuleDecidesWithoutOmpNumThreads) {
  // 12 x 8 = 96 cells at 10 cells per thread: 9 threads, as many as the
  // processors allow; a run of several restarts once.
  ScratchDir d;
  d.write("card.dat", card_text(1, 100, 100, 0, 12, 8));
  const RunResult r = run_program(SURGECAST_EXE, d.path(), {},
                                  "env -u OMP_NUM_THREADS -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT "
                                  "SURGECAST_PARALLEL_MIN_CELLS=10 OMP_DISPLAY_ENV=true ");
  const int threads = threads_for(96, usable_cpus(), 0, 10);
  EXPECT_EQ(loads_of(r.err).count, threads > 1 ? 2 : 1) << threads << " threads\n" << r.err;
}

TEST(WaitPolicyRestart, ABusyMachineSleeps) {
  // One spinning process per processor beside the run: its waiters sleep at
  // once (a spin count of 0 is the runtime's passive waiting).
  const int cpus = usable_cpus();
  if (cpus < 2) GTEST_SKIP() << "one processor never spins";
  std::vector<pid_t> spinners;
  for (int n = 0; n < cpus; ++n) {
    const pid_t p = fork();
    if (p == 0) {
      for (;;) asm volatile("");  // spin until killed
    }
    if (p > 0) spinners.push_back(p);
  }
  ScratchDir d;
  d.write("card.dat", card_text(1, 100, 100, 0, 12, 8));
  const RunResult r = run_program(SURGECAST_EXE, d.path(), {},
                                  "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT OMP_NUM_THREADS=3 OMP_DISPLAY_ENV=verbose ");
  for (pid_t p : spinners) kill(p, SIGKILL);
  for (pid_t p : spinners) waitpid(p, nullptr, 0);
  ASSERT_EQ(static_cast<int>(spinners.size()), cpus);
  const Loads l = loads_of(r.err);
  EXPECT_EQ(l.count, 2) << r.err;
  EXPECT_EQ(l.last_spin, "0") << r.err;
}

}  // namespace
}  // namespace surgecast::test
