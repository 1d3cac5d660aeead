// How many threads a run gets: from its grid, the affinity mask, the CPU
// quota and OMP_NUM_THREADS.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>

#include "state/model.h"
#include "threads/threads.h"
#include "test_util.h"

namespace surgecast {
namespace {

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~EnvGuard() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ThreadPolicy, ThreadsFollowTheGridUpToTheProcessors) {
  const long k = kCellsPerThread;  // 25000
  const struct {
    long cells;
    int cpus, requested, expected;
  } cases[] = {
      {120 * 60, 15, 0, 1},     // the example bay: one thread
      {3 * 834, 15, 0, 1},      // a long thin grid: one thread
      {49999, 15, 0, 1},        // below two threads' worth
      {50000, 15, 0, 2},        // exactly two
      {300 * 300, 15, 0, 3},    // 90000 cells
      {896 * 896, 15, 0, 15},   // 802816 cells would take 32: all 15 processors
      {896 * 896, 4, 0, 4},     // an affinity mask of 4 (taskset, a batch job)
      {896 * 896, 0, 0, 1},     // no processor count: still one thread
      {0, 15, 0, 1},            // an empty grid
      {120 * 60, 15, 8, 8},     // OMP_NUM_THREADS wins, on a small grid too
      {896 * 896, 4, 12, 12},   // and beyond the mask
  };
  for (const auto& c : cases)
    EXPECT_EQ(threads_for(c.cells, c.cpus, c.requested, k), c.expected)
        << c.cells << " cells, " << c.cpus << " cpus, requested " << c.requested;
  EXPECT_EQ(threads_for(10, 15, 0, 0), 15);  // no threshold: every processor
}

TEST(ThreadPolicy, OmpNumThreadsValues) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{nullptr, 0}, {"", 0}, {"4", 4}, {"4,2", 4}, {"1", 1}, {"0", 0},
               {"-3", 0},    {"x", 0}, {"3x", 0}, {" 2", 2}, {"99999", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(requested_threads(c.value), c.expected) << (c.value ? c.value : "(unset)");
}

TEST(ThreadPolicy, AffinityMaskLimitsTheThreads) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int cpus = affinity_cpus();
  EnvGuard threads("OMP_NUM_THREADS", std::nullopt);
  EnvGuard per_thread("SURGECAST_PARALLEL_MIN_CELLS", std::nullopt);
  const int big = thread_policy(896 * 896).count;
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(cpus, 1);
  EXPECT_EQ(big, 1);
  EXPECT_EQ(affinity_cpus(), CPU_COUNT(&saved));
}

// A control-group tree in a temporary directory: each entry a file under it
// and its first line.
class CgroupTree : public ::testing::Test {
 protected:
  void put(const std::string& rel, const std::string& line) {
    const std::filesystem::path p = dir_.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << line << "\n";
  }
  test::ScratchDir dir_;
  std::string root_ = dir_.path().string();
};

TEST_F(CgroupTree, QuotaLimitsTheProcessors) {
  // cgroup v2: cpu.max "QUOTA PERIOD" down the path; the tightest counts.
  put("user.slice/cpu.max", "max 100000");
  put("user.slice/job/cpu.max", "250000 100000");  // 2.5 processors: 2
  put("user.slice/job/step/cpu.max", "max 100000");
  EXPECT_EQ(cgroup_cpu_limit("0::/user.slice/job/step\n", root_), 2);
  put("user.slice/cpu.max", "100000 100000");  // a parent's quota binds its children
  EXPECT_EQ(cgroup_cpu_limit("0::/user.slice/job/step\n", root_), 1);
  put("other/cpu.max", "max 100000");
  EXPECT_EQ(cgroup_cpu_limit("0::/other\n", root_), 0);
  EXPECT_EQ(cgroup_cpu_limit("0::/missing\n", root_), 0);
  EXPECT_EQ(cgroup_cpu_limit("0::/\n", root_), 0);
  // cgroup v1: the line of the cpu controller, and its two files.
  put("cpu,cpuacct/docker/c1/cpu.cfs_quota_us", "400000");
  put("cpu,cpuacct/docker/c1/cpu.cfs_period_us", "100000");
  put("cpu,cpuacct/docker/cpu.cfs_quota_us", "-1");
  put("cpu,cpuacct/docker/cpu.cfs_period_us", "100000");
  EXPECT_EQ(cgroup_cpu_limit("12:memory:/docker/c1\n4:cpu,cpuacct:/docker/c1\n1:name=systemd:/docker/c1\n", root_), 4);
  EXPECT_EQ(cgroup_cpu_limit("12:memory:/docker/c1\n", root_), 0);
  // Both mounted: the cpu controller is the v1 one.
  EXPECT_EQ(cgroup_cpu_limit("4:cpu,cpuacct:/docker/c1\n0::/user.slice/job/step\n", root_), 4);
  EXPECT_EQ(cgroup_cpu_limit("0::/user.slice/job/step\n4:cpu,cpuacct:/docker/c1\n", root_), 4);
  EXPECT_EQ(cgroup_cpu_limit("", root_), 0);
}

// A real control group with a quota of 2.5 processors, where the machine
// lets this process make one (root, cgroup v1 cpu or v2): a child moved into
// it counts 2.
TEST(ThreadPolicy, ARealCgroupQuotaIsCounted) {
  std::string dir, quota_file, quota;
  for (const auto& [base, file, value] : {std::tuple<std::string, std::string, std::string>{
                                              "/sys/fs/cgroup/cpu", "cpu.cfs_quota_us", "250000"},
                                          {"/sys/fs/cgroup", "cpu.max", "250000 100000"}}) {
    if (!std::filesystem::exists(base + "/cgroup.procs")) continue;
    char tmpl[64];
    std::snprintf(tmpl, sizeof tmpl, "%s/surgecast-test-%d", base.c_str(), static_cast<int>(getpid()));
    if (mkdir(tmpl, 0755) != 0) continue;
    dir = tmpl;
    quota_file = dir + "/" + file;
    quota = value;
    break;
  }
  if (dir.empty()) GTEST_SKIP() << "no control group can be made here";
  std::ofstream(dir + "/cpu.cfs_period_us") << "100000\n";
  bool set = false;
  {
    std::ofstream q(quota_file);
    q << quota << "\n";
    q.close();
    set = static_cast<bool>(q);
  }
  int counted = -1;
  if (set) {
    const pid_t child = fork();
    if (child == 0) {
      std::ofstream(dir + "/cgroup.procs") << getpid() << "\n";
      _exit(usable_cpus());
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) counted = WEXITSTATUS(status);
  }
  rmdir(dir.c_str());
  if (!set) GTEST_SKIP() << "the quota cannot be set here";
  EXPECT_EQ(counted, std::min(2, affinity_cpus()));
}

TEST(ThreadPolicy, QuotaInWholeProcessors) {
  struct Case {
    long quota, period;
    int cpus;
  } cases[] = {{-1, 100000, 0}, {0, 100000, 0}, {50000, 100000, 1}, {100000, 100000, 1},
               {199999, 100000, 1}, {200000, 100000, 2}, {1500000, 100000, 15}, {100000, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(cpus_of_quota(c.quota, c.period), c.cpus) << c.quota << " / " << c.period;
  EXPECT_LE(usable_cpus(), affinity_cpus());
  EXPECT_GE(usable_cpus(), 1);
}

TEST(ThreadPolicy, EnvironmentOverrides) {
  const int cpus = usable_cpus();
  {
    EnvGuard threads("OMP_NUM_THREADS", "3");
    EnvGuard per_thread("SURGECAST_PARALLEL_MIN_CELLS", std::nullopt);
    EXPECT_EQ(thread_policy(100).count, 3);
    EXPECT_FALSE(thread_policy(100).chosen);  // the team of every step, untuned
  }
  // Waiting threads that sleep (as the program chooses on a busy machine)
  // start the team tuner from one thread.
  for (const auto& [wait, busy] : {std::pair<const char*, bool>{"passive", true}, {"PASSIVE", true},
                                   {"active", false}, {nullptr, false}}) {
    EnvGuard threads("OMP_NUM_THREADS", std::nullopt);
    EnvGuard policy("OMP_WAIT_POLICY", wait ? std::optional<std::string>(wait) : std::nullopt);
    EXPECT_TRUE(thread_policy(100).chosen);
    EXPECT_EQ(thread_policy(100).busy, busy) << (wait ? wait : "unset");
  }
  {
    EnvGuard threads("OMP_NUM_THREADS", std::nullopt);
    EnvGuard per_thread("SURGECAST_PARALLEL_MIN_CELLS", "100");
    EXPECT_EQ(thread_policy(250).count, std::min(2, cpus));
    EXPECT_EQ(thread_policy(99).count, 1);
  }
  for (const char* ignored : {"", "many", "-5", "100x"}) {
    EnvGuard threads("OMP_NUM_THREADS", std::nullopt);
    EnvGuard per_thread("SURGECAST_PARALLEL_MIN_CELLS", ignored);
    EXPECT_EQ(thread_policy(3 * kCellsPerThread).count, std::min(3, cpus)) << '"' << ignored << '"';
  }
  {
    EnvGuard threads("OMP_NUM_THREADS", std::nullopt);
    EnvGuard per_thread("SURGECAST_PARALLEL_MIN_CELLS", std::nullopt);
    EXPECT_EQ(thread_policy(120 * 60).count, 1);
    // A model chooses from its interior cells, not counting the halo.
    Model m;
    m.p.IM = 160;
    m.p.JM = 156;  // 24960 cells, 25925 with the halo
    m.allocate();
    EXPECT_EQ(m.threads.count, 1);
  }
}

// Waiting threads spin a little on a quiet machine and sleep at once on a
// busy one; 15 processors: quiet below 7.5 by the load average and by the
// tasks runnable now other than this one.
TEST(ThreadPolicy, WaitingFollowsTheLoad) {
  // Tasks of other processes running or ready to run, on 15 processors.
  const struct {
    double others;
    bool spins;
  } cases[] = {
      {0.0, true},     // a quiet machine, also right after a run of all threads ended
      {7.4, true},     // just under half busy
      {7.5, false},    // half busy: the waiters would take processors from the work
      {15.0, false},   // one spinning process per processor
      {1e9, false},    // not known: sleep, where it costs least
  };
  for (const auto& c : cases) {
    const WaitSetting w = wait_setting_for(c.others, 15);
    if (c.spins) {
      EXPECT_STREQ(w.name, "GOMP_SPINCOUNT") << c.others;
      EXPECT_EQ(std::string(w.value), std::to_string(kQuietSpins));
    } else {
      EXPECT_STREQ(w.name, "OMP_WAIT_POLICY") << c.others;
      EXPECT_STREQ(w.value, "passive");
    }
  }
  EXPECT_STREQ(wait_setting_for(0.0, 1).name, "OMP_WAIT_POLICY");  // one processor: never spin
}

}  // namespace
}  // namespace surgecast
