#include "runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "cal/checkpoint.h"
#include "io/error.h"
#include "io/output_file.h"
#include "study.h"

namespace surgecast::ensemble {

// Steps between the checkpoints of a member.
constexpr int kMemberCheckpointEvery = 2000;

namespace {

// Set by SIGINT or SIGTERM: the pool stops its members and returns.
volatile sig_atomic_t g_stop = 0;

extern "C" void on_stop(int sig) { g_stop = sig; }
extern "C" void on_child(int) {}

struct SignalScope {
  struct sigaction old_int {}, old_term {}, old_chld {};
  SignalScope() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int);
    sigaction(SIGTERM, &sa, &old_term);
    // A handler (not SIG_IGN) for SIGCHLD, so that poll wakes when a member ends.
    sa.sa_handler = on_child;
    sigaction(SIGCHLD, &sa, &old_chld);
  }
  ~SignalScope() {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGCHLD, &old_chld, nullptr);
  }
};

struct Member {
  fs::path dir;
  std::optional<DirLock> lock;
  pid_t pid = -1;
  int err_fd = -1;  // the read end of the member's stderr
  std::string err;  // what it wrote there
  bool exited = false;
  int status = 0;
  int slot = -1;  // the member's set of processors, when the pool shares them out
};

// The processors the runner may use, split into `slots` sets of `size`: slot
// k takes the k-th `size` of them (wrapping round when there are more slots'
// worth than processors), so that members run at once do not share cores.
class Slots {
 public:
  Slots(int slots, int size) : size_(size), used_(static_cast<size_t>(std::max(1, slots)), false) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (size > 0 && sched_getaffinity(0, sizeof set, &set) == 0)
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus_.push_back(c);
  }
  bool active() const { return size_ > 0 && !cpus_.empty(); }
  int take() {
    for (size_t k = 0; k < used_.size(); ++k)
      if (!used_[k]) {
        used_[k] = true;
        return static_cast<int>(k);
      }
    return -1;
  }
  void give_back(int slot) {
    if (slot >= 0) used_[static_cast<size_t>(slot)] = false;
  }
  cpu_set_t set_of(int slot) const {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int n = 0; n < size_; ++n)
      CPU_SET(cpus_[(static_cast<size_t>(slot) * static_cast<size_t>(size_) + static_cast<size_t>(n)) % cpus_.size()],
              &set);
    return set;
  }

 private:
  int size_;
  std::vector<bool> used_;
  std::vector<int> cpus_;
};

// The child: its own process group (a Ctrl-C on the runner's terminal reaches
// the runner, which stops its members), killed with SIGTERM when the runner
// dies, stdout to transcript.txt and stderr to the runner.
[[noreturn]] void exec_member(const fs::path& dir, const RunOptions& opt, const cpu_set_t* cpus, pid_t runner,
                              int err_write, bool resume, const std::vector<std::string>& options) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != runner) _exit(125);  // the runner died before prctl
  // Back to the default dispositions the runner changed.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  ::dup2(err_write, STDERR_FILENO);
  auto die = [&](const std::string& what) {
    const std::string line = "surgecast-ensemble: " + what + ": " + std::strerror(errno) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    _exit(126);
  };
  // The member's own directory, not one a link there leads to.
  const int here = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (here < 0 || ::fchdir(here) != 0) die("cannot enter " + dir.string());
  ::close(here);
  const int out = ::open(kTranscriptFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (out < 0) die(std::string("cannot create ") + kTranscriptFile);
  ::dup2(out, STDOUT_FILENO);
  ::close(out);
  // The member's share of the cores: its thread rule sees only these.
  if (cpus && sched_setaffinity(0, sizeof *cpus, cpus) != 0) die("cannot give " + dir.string() + " its processors");
  // Members write checkpoints; one stopped or killed before goes on from its
  // own (its transcript comes out whole again).
  // Then the study's options for every member (its run-options file). A
  // checkpoint does not carry what --rasters and --tables-csv accumulate, so
  // surgecast refuses them with checkpoints: a member run with them starts
  // from step 1 every time.
  const bool checkpoints =
      option_checkpoints_exclude(std::find(options.begin(), options.end(), "--rasters") != options.end(),
                                 std::find(options.begin(), options.end(), "--tables-csv") != options.end())
          .empty();
  const std::string every = std::to_string(kMemberCheckpointEvery);
  std::vector<const char*> argv = {opt.exe.c_str()};
  if (checkpoints && resume) argv.push_back("--resume");
  if (checkpoints) {
    argv.push_back("--checkpoint-every");
    argv.push_back(every.c_str());
  }
  for (const std::string& o : options) argv.push_back(o.c_str());
  argv.push_back(nullptr);
  execvp(opt.exe.c_str(), const_cast<char* const*>(argv.data()));
  die("cannot start " + opt.exe);
  _exit(127);
}

// Starts a member that holds its lock; false (with a message) if it cannot.
bool start(Member& m, const RunOptions& opt, const cpu_set_t* cpus) {
  // From its checkpoint when it has one it can go on from (else from step 1).
  const bool resume = resume_problem(m.dir).empty();
  std::vector<std::string> options;
  try {
    options = member_run_options(m.dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", m.dir.filename().c_str(), e.what());
    return false;
  }
  try {
    write_status(m.dir, "running");
  } catch (const std::exception& e) {
    // The run can still be tried; its result may not be recordable either.
    std::fprintf(stderr, "surgecast-ensemble: %s: cannot mark it running: %s\n", shown(m.dir).c_str(), e.what());
  }
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "surgecast-ensemble: %s: cannot start: %s\n", shown(m.dir).c_str(), std::strerror(errno));
    return false;
  }
  const pid_t runner = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) exec_member(m.dir, opt, cpus, runner, p[1], resume, options);
  ::close(p[1]);
  if (pid < 0) {
    ::close(p[0]);
    std::fprintf(stderr, "surgecast-ensemble: %s: cannot start: %s\n", shown(m.dir).c_str(), std::strerror(errno));
    return false;
  }
  ::setpgid(pid, pid);  // as the child does, so that a stop reaches it either way
  m.pid = pid;
  m.err_fd = p[0];
  return true;
}

void drain(Member& m, bool until_end) {
  char buf[4096];
  while (m.err_fd >= 0) {
    if (!until_end) {
      struct pollfd pf {m.err_fd, POLLIN, 0};
      if (::poll(&pf, 1, 0) <= 0) return;
    }
    const ssize_t n = ::read(m.err_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(m.err_fd);
      m.err_fd = -1;
      return;
    }
    m.err.append(buf, static_cast<size_t>(n));
  }
}

std::string last_line(const std::string& s) {
  std::string t = s;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// A member whose run completed needs its checkpoint no more (it is kept
// only to resume from, and at 896 x 896 it is some 39 MB): removed from the
// output directory the runner holds locked, through that directory's own
// descriptor, and only when it is a regular file (a link at its name is left
// alone, and nothing is ever followed). A member stopped or killed keeps it.
void remove_checkpoint(const Member& m) {
  static_assert(std::string_view(kCheckpointPath).substr(0, 7) == "output/", "the checkpoint is in output/");
  const std::string name = fs::path(kCheckpointPath).filename().string();
  if (!m.lock) return;
  struct stat st {};
  if (::fstatat(m.lock->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  if (::unlinkat(m.lock->fd(), name.c_str(), 0) != 0)
    std::fprintf(stderr, "surgecast-ensemble: %s: cannot remove its checkpoint: %s\n",
                 shown(m.dir / kCheckpointPath).c_str(), std::strerror(errno));
}

// Records how a member ended; returns whether it is done.
bool finish(Member& m, bool stopping) {
  drain(m, true);
  const std::string name = shown(m.dir);
  bool ok = WIFEXITED(m.status) && WEXITSTATUS(m.status) == 0;
  std::string why = last_line(m.err);
  if (ok) {
    const std::string problem = completed_run_problem(m.dir);
    if (!problem.empty()) {
      ok = false;
      why = problem;
    }
  }
  if (!ok && why.empty())
    why = WIFSIGNALED(m.status) ? "ended by signal " + std::to_string(WTERMSIG(m.status))
                                : "exit status " + std::to_string(WEXITSTATUS(m.status));
  try {
    io::write_file(m.dir / kStderrFile, shown(m.dir / kStderrFile), m.err);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "surgecast-ensemble: %s: cannot keep its stderr: %s\n", name.c_str(), e.what());
  }
  const bool stopped = !ok && stopping;
  const std::string status = ok ? "done" : stopped ? "stopped: its runner was stopped by a signal" : "failed: " + why;
  if (!ok && !stopped) std::fprintf(stderr, "%s failed: %s\n", m.dir.filename().c_str(), why.c_str());
  try {
    write_status(m.dir, status);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "surgecast-ensemble: %s: cannot record that it %s: %s\n", name.c_str(),
                 ok ? "is done" : "failed", e.what());
    return false;
  }
  if (ok) remove_checkpoint(m);
  return ok;
}

// The runner's lock of a member, retried briefly (`status` probes it for an
// instant); nothing when another runner holds it or the simulator runs there.
std::optional<DirLock> take_member_lock(const fs::path& dir) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::optional<DirLock> lock = DirLock::try_lock(runner_lock_dir(dir));
    if (lock && !DirLock::held(dir)) return lock;
    lock.reset();
    ::usleep(20000);
  }
  return std::nullopt;
}

}  // namespace

PoolResult run_members(const std::vector<fs::path>& dirs, const RunOptions& opt, size_t total, int done_before) {
  SignalScope signals;
  g_stop = 0;
  PoolResult r;
  std::map<pid_t, Member> running;
  size_t next = 0;
  bool stopping = false;
  Slots slots(opt.jobs, opt.slot_cpus);
  auto progress = [&] {
    std::fprintf(stderr, "members: %zu, done %d, failed %d, running %zu, waiting %zu\n", total,
                 done_before + r.done, r.failed, running.size(), dirs.size() - next);
  };
  while ((next < dirs.size() && !stopping) || !running.empty()) {
    while (!stopping && next < dirs.size() && static_cast<int>(running.size()) < std::max(1, opt.jobs)) {
      Member m;
      m.dir = dirs[next++];
      // Nothing is written through a member directory that is a link.
      if (const std::string why = member_dir_problem(m.dir); !why.empty()) {
        std::fprintf(stderr, "%s failed: %s\n", m.dir.filename().c_str(), why.c_str());
        ++r.failed;
        continue;
      }
      try {
        m.lock = take_member_lock(m.dir);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s failed: %s\n", m.dir.filename().c_str(), e.what());
        ++r.failed;
        continue;
      }
      if (!m.lock) {
        std::fprintf(stderr, "%s: running elsewhere (its directory is locked); left alone\n",
                     m.dir.filename().c_str());
        ++r.busy;
        continue;
      }
      if (recorded_state(m.dir).state == State::kDone) {
        ++r.done;  // finished by another runner meanwhile
        continue;
      }
      cpu_set_t cpus;
      if (slots.active()) {
        m.slot = slots.take();
        cpus = slots.set_of(m.slot);
      }
      if (!start(m, opt, slots.active() ? &cpus : nullptr)) {
        slots.give_back(m.slot);
        ++r.failed;
        continue;
      }
      const pid_t pid = m.pid;
      running.emplace(pid, std::move(m));
    }
    if (running.empty()) break;
    std::vector<struct pollfd> fds;
    for (auto& [pid, m] : running)
      if (m.err_fd >= 0) fds.push_back({m.err_fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 1000);
    for (auto& [pid, m] : running) drain(m, false);
    if (g_stop && !stopping) {
      stopping = true;
      std::fprintf(stderr, "surgecast-ensemble: stopping the %zu running members (signal %d)\n", running.size(),
                   static_cast<int>(g_stop));
      for (auto& [pid, m] : running) ::kill(-pid, SIGTERM);
    }
    int st = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &st, WNOHANG)) > 0) {
      auto it = running.find(pid);
      if (it == running.end()) continue;
      it->second.status = st;
      slots.give_back(it->second.slot);
      if (finish(it->second, stopping))
        ++r.done;
      else if (stopping)
        ++r.stopped;
      else
        ++r.failed;
      running.erase(it);
      progress();
    }
  }
  if (stopping) r.stopped += static_cast<int>(dirs.size() - next);
  return r;
}

std::string self_path() {
  std::error_code ec;
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  if (ec) throw Error("/proc/self/exe", "cannot find this program's own path: " + ec.message());
  return self.string();
}

std::string locate_surgecast() {
  std::error_code ec;
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / "surgecast";
    if (fs::exists(beside, ec)) return beside.string();
  }
  return "surgecast";
}

}  // namespace surgecast::ensemble
