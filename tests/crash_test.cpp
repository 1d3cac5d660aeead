// A run killed at any moment leaves every output file absent, as it was, or
// complete; SIGINT and SIGTERM stop it cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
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

// The program running in `dir`, its transcript on a pipe that the test reads
// line by line: the test decides when to act from what the run has done,
// never from how long it has taken.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  // Reads transcript lines until the n-th progress line ("Step="); false if
  // the run ended before it.
  bool wait_for_progress(int n) {
    char line[512];
    int seen = 0;
    while (std::fgets(line, sizeof line, out))
      if (std::strncmp(line, " Step=", 6) == 0 && ++seen == n) return true;
    return false;
  }
  void close() {
    if (out) std::fclose(out);
    out = nullptr;
  }
};

Child start(const fs::path& dir, const fs::path& err = "/dev/null") {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    if (!freopen(err.c_str(), "w", stderr)) _exit(122);
    execl(SURGECAST_EXE, SURGECAST_EXE, static_cast<char*>(nullptr));
    _exit(121);
  }
  ::close(fds[1]);
  return {pid, fdopen(fds[0], "r")};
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

// 20 kills, dealt out to four ctest entries that run side by side: part p
// takes kills p, p + 4, ..., p + 16, so that each part has kills early and
// late in the run, and each kill its own pause of the one sequence drawn for
// all 20.
constexpr int kKills = 20, kParts = 4;

class KilledAtRandomMoments : public testing::TestWithParam<int> {};

TEST_P(KilledAtRandomMoments, LeaveWholeFilesOrNone) {
  // KMAX = 4321 steps: a progress line every 100 (44 in all), a snapshot
  // every 20, tempE.dat every 500, then the tables and the run record.
  ScratchDir ref_dir;
  copy_case(ref_dir.path(), 20);
  ASSERT_EQ(run_surgecast(ref_dir.path()).status, 0);
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<int> pause_us(0, 2000);
  std::vector<int> pauses(kKills);
  for (int& p : pauses) p = pause_us(rng);
  ScratchDir d;
  copy_case(d.path(), 20);
  int early_kills = 0;  // of the 4 of this part that come by progress line 31
  for (int n = GetParam(); n < kKills; n += kParts) {
    // Even kills from a clean directory, odd ones over the complete files the
    // part's kill before left.
    if (n % 2 == 0) {
      fs::remove_all(d.path() / "output");
      fs::create_directories(d.path() / "output");
      fs::remove(d.path() / "tempE.dat");
    }
    // The kill comes after progress line 1 + 2n (steps 0 ... 3800) and a
    // pause of up to 2 ms: in the loop, inside a snapshot or tempE.dat, or,
    // for the last ones, possibly in the tables at the end. Up to line 31
    // (step 3000) at least 1300 steps remain, far more than 2 ms on any
    // machine, so those kills land inside the run unless the test itself is
    // held up for longer than that.
    const int line = 1 + 2 * n;
    Child c = start(d.path());
    ASSERT_GT(c.pid, 0);
    const bool reached = c.wait_for_progress(line);
    if (reached) std::this_thread::sleep_for(std::chrono::microseconds(pauses[static_cast<size_t>(n)]));
    kill(c.pid, SIGKILL);
    c.close();
    bool signalled = false;
    wait_status(c.pid, signalled);
    if (line <= 31) {
      EXPECT_TRUE(reached) << "kill " << n << ": the run ended before progress line " << line;
      early_kills += signalled;
    }
    expect_consistent(d.path(), ref_dir.path(), "kill " + std::to_string(n));
  }
  // The property was tested on runs that were in fact killed.
  EXPECT_GE(early_kills, 2);
  // A complete run afterwards leaves complete files and no temporaries.
  ASSERT_EQ(run_surgecast(d.path()).status, 0);
  expect_consistent(d.path(), ref_dir.path(), "after");
  for (const auto& e : fs::directory_iterator(d.path() / "output"))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// A run of `dir` sent `sig` once it has printed its second progress line
// (step 100), its transcript drained so that a full pipe never holds it:
// its exit status, and whether a signal ended it.
int run_sent(const fs::path& dir, int sig, const fs::path& err, bool& signalled) {
  Child c = start(dir, err);
  if (c.pid <= 0 || !c.wait_for_progress(2)) return -1;
  kill(c.pid, sig);
  while (c.wait_for_progress(1000000)) {
  }
  c.close();
  return wait_status(c.pid, signalled);
}

// A run started with SIGHUP ignored (nohup) outlives its terminal: the
// signal changes nothing.
TEST(CrashSafety, ARunThatIgnoresHangUpGoesOn) {
  ScratchDir d;
  copy_case(d.path(), 20);
  // Long enough to be caught in its loop.
  write_text(d.path() / "e_mon.out", read_text(d.path() / "e_mon.out") + "3000 0\n");
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGHUP, &ignore, &before);
  bool signalled = false;
  const int status = run_sent(d.path(), SIGHUP, d.path() / "stderr.txt", signalled);
  sigaction(SIGHUP, &before, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(signalled);
  EXPECT_TRUE(fs::exists(d.path() / "output" / "time.csv"));
}

INSTANTIATE_TEST_SUITE_P(CrashSafety, KilledAtRandomMoments, testing::Range(0, kParts), part_name<kParts>);

TEST(CrashSafety, InterruptAndTerminateStopCleanly) {
  ScratchDir ref_dir;
  copy_case(ref_dir.path(), 20);
  ASSERT_EQ(run_surgecast(ref_dir.path()).status, 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir d;
    copy_case(d.path(), 20);
    // Hold the run long enough to be caught in its loop: a longer series.
    std::string series = read_text(d.path() / "e_mon.out");
    write_text(d.path() / "e_mon.out", series + "20000 0\n");
    fs::path out = d.path() / "stderr.txt";
    bool signalled = false;
    const int status = run_sent(d.path(), sig, out, signalled);
    EXPECT_FALSE(signalled);
    EXPECT_EQ(status, 128 + sig);
    const std::string err = read_text(out);
    EXPECT_EQ(non_warning_lines(err).size(), 1u) << err;
    // It stopped after the step it was in, long before the end of the run.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(stopped by a signal after step (\d+) of (\d+))"))) << err;
    EXPECT_LT(std::stol(m[1]), std::stol(m[2]) / 2) << err;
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
