// A run killed at any moment leaves every output file absent, as it was, or
// complete; SIGINT and SIGTERM stop it cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "io/run_record.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

const fs::path kCase = fs::path(SURGECAST_TEST_DATA) / "regression" / "small-bay";

void copy_case(const fs::path& to, int kout) {
  fs::create_directories(to / "output");
  for (const auto& e : fs::directory_iterator(kCase / "case")) fs::copy_file(e.path(), to / e.path().filename());
  // Many snapshot files, so that kills land inside writes too.
  std::string card = read_text(to / "card.dat");
  card.replace(card.find("\n180\n"), 5, "\n" + std::to_string(kout) + "\n");
  write_text(to / "card.dat", card);
}

pid_t start(const fs::path& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(SURGECAST_EXE, SURGECAST_EXE, static_cast<char*>(nullptr));
    _exit(121);
  }
  return pid;
}

int wait_status(pid_t pid, bool& signalled) {
  int st = 0;
  waitpid(pid, &st, 0);
  signalled = WIFSIGNALED(st);
  return WIFEXITED(st) ? WEXITSTATUS(st) : WTERMSIG(st);
}

// Every output must be one the complete reference run wrote, byte for byte
// (runs are deterministic), or absent; dot-named temporaries may remain.
void expect_consistent(const fs::path& dir, const fs::path& reference, const std::string& what) {
  for (const auto& sub : {fs::path("output"), fs::path(".")})
    for (const auto& e : fs::directory_iterator(dir / sub)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name[0] == '.') continue;
      if (sub == "." && name != "tempE.dat") continue;
      if (name == "run.json") {  // its times differ from run to run: whole and readable
        EXPECT_NO_THROW(io::read_run_record(dir)) << what;
        continue;
      }
      const fs::path ref = reference / sub / name;
      ASSERT_TRUE(fs::exists(ref)) << what << ": unexpected " << name;
      const std::string text = read_text(e.path());
      if (name == "tempE.dat") {  // rewritten every 500 steps: any complete version
        const auto lines = lines_of(text);
        EXPECT_EQ(lines.size(), 24u) << what;
        for (const auto& l : lines) EXPECT_EQ(l.size(), 12u * 11u) << what;
        EXPECT_EQ(text.back(), '\n') << what;
        continue;
      }
      EXPECT_TRUE(text == read_text(ref)) << what << ": " << name << " is not complete";
    }
}

TEST(CrashSafety, KilledAtRandomMoments) {
  ScratchDir ref_dir;
  copy_case(ref_dir.path(), 20);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run_surgecast(ref_dir.path()).status, 0);
  const double run_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::mt19937 rng(20261220);
  std::uniform_real_distribution<double> when(0.0, run_ms * 1.1);
  ScratchDir d;
  copy_case(d.path(), 20);
  int killed = 0;
  for (int n = 0; n < 20; ++n) {
    if (n % 2 == 0) {  // half the time from a clean directory, half over complete earlier files
      fs::remove_all(d.path() / "output");
      fs::create_directories(d.path() / "output");
      fs::remove(d.path() / "tempE.dat");
    }
    pid_t pid = start(d.path());
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(when(rng) * 1000)));
    kill(pid, SIGKILL);
    bool signalled = false;
    wait_status(pid, signalled);
    killed += signalled;
    expect_consistent(d.path(), ref_dir.path(), "kill " + std::to_string(n));
  }
  EXPECT_GT(killed, 6);
  // A complete run afterwards leaves complete files and no temporaries.
  ASSERT_EQ(run_surgecast(d.path()).status, 0);
  expect_consistent(d.path(), ref_dir.path(), "after");
  for (const auto& e : fs::directory_iterator(d.path() / "output"))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST(CrashSafety, InterruptAndTerminateStopCleanly) {
  ScratchDir ref_dir;
  copy_case(ref_dir.path(), 20);
  ASSERT_EQ(run_surgecast(ref_dir.path()).status, 0);
  for (int sig : {SIGINT, SIGTERM}) {
    ScratchDir d;
    copy_case(d.path(), 20);
    // Hold the run long enough to be caught in its loop: a longer series.
    std::string series = read_text(d.path() / "e_mon.out");
    write_text(d.path() / "e_mon.out", series + "20000 0\n");
    fs::path out = d.path() / "stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(d.path().c_str()) != 0) _exit(120);
      freopen("/dev/null", "w", stdout);
      freopen(out.c_str(), "w", stderr);
      execl(SURGECAST_EXE, SURGECAST_EXE, static_cast<char*>(nullptr));
      _exit(121);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, sig);
    bool signalled = false;
    const int status = wait_status(pid, signalled);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(signalled);
    EXPECT_EQ(status, 128 + sig);
    EXPECT_LT(ms, 2000.0);
    const std::string err = read_text(out);
    EXPECT_EQ(lines_of(err).size(), 1u) << err;
    EXPECT_NE(err.find("stopped by a signal"), std::string::npos) << err;
    fs::remove(out);
    for (const auto& e : fs::directory_iterator(d.path() / "output"))
      EXPECT_NE(e.path().filename().string()[0], '.') << "temporary left: " << e.path();
    EXPECT_FALSE(fs::exists(d.path() / "output" / "time.csv"));
    // Snapshots written before the stop are complete: those of the reference
    // run where it has them.
    for (const auto& e : fs::directory_iterator(d.path() / "output")) {
      if (e.path().filename() == "run.json") continue;
      const fs::path ref = ref_dir.path() / "output" / e.path().filename();
      const std::string text = read_text(e.path());
      if (fs::exists(ref)) {
        EXPECT_TRUE(text == read_text(ref)) << e.path();
      } else {
        EXPECT_EQ(lines_of(text).size(), 24u) << e.path();
        EXPECT_EQ(text.size(), 24u * 121u) << e.path();
      }
    }
  }
}

}  // namespace
}  // namespace surgecast
