// run --local (a pool of members on this machine, under the study's lock),
// run-member (one member, under its own lock: a Slurm task, or any other
// scheduler) and status.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "io/error.h"
#include "runner.h"
#include "threads/threads.h"
#include "study.h"

namespace surgecast::ensemble {

int run_local(const fs::path& dir, int jobs) {
  const DirLock lock = lock_study(dir);
  const Study s = open_study(dir);
  report_unlisted(s, "left out");
  std::vector<fs::path> todo;
  int done = 0, busy = 0;
  for (const auto& name : s.members) {
    const fs::path d = s.member_dir(name);
    const MemberState st = member_state(d);
    if (st.state == State::kDone)
      ++done;
    else if (st.state == State::kRunning) {
      std::fprintf(stderr, "%s: running elsewhere (its directory is locked); left alone\n", name.c_str());
      ++busy;
    } else
      todo.push_back(d);
  }
  if (todo.empty() && busy == 0) {
    std::printf("all %zu member%s done\n", s.members.size(), s.members.size() == 1 ? "" : "s");
    return 0;
  }
  RunOptions opt;
  opt.jobs = std::max(1, jobs);
  // Each member's slot: its share of the processors (the affinity mask and
  // the CPU quota, as a single run counts them). A thread count the user
  // chose (OMP_NUM_THREADS) is theirs to share: the members then keep the
  // runner's processors.
  if (requested_threads(std::getenv("OMP_NUM_THREADS")) == 0) opt.slot_cpus = std::max(1, usable_cpus() / opt.jobs);
  opt.exe = locate_surgecast();
  const PoolResult r = run_members(todo, opt, s.members.size(), done);
  if (r.stopped > 0) {
    std::fprintf(stderr, "surgecast-ensemble: %s: stopped; %d members left to run (run it again to go on)\n",
                 dir.string().c_str(), r.stopped);
    return 1;
  }
  busy += r.busy;
  if (busy > 0)
    std::fprintf(stderr, "surgecast-ensemble: %s: %d members are run by another runner and were left alone\n",
                 dir.string().c_str(), busy);
  return r.failed == 0 && busy == 0 ? 0 : 1;
}

int run_member(const fs::path& dir) {
  std::error_code ec;
  if (const std::string why = member_dir_problem(dir); !why.empty()) throw Error("", why);
  if (!fs::is_directory(dir, ec) || !fs::exists(dir / "card.dat", ec))
    throw Error(shown(dir), "not a member directory (it needs card.dat)");
  // A member is a directory prepare made, which holds the run options it
  // writes into each: the runner's files (status, transcript, stderr) never
  // go over a case of someone else's.
  if (!fs::is_regular_file(fs::symlink_status(dir / kRunOptions, ec)))
    throw Error(shown(dir), std::string("not a member directory (no ") + kRunOptions +
                                ": surgecast-ensemble prepare writes one into every member)");
  if (member_state(dir).state == State::kDone) {
    std::fprintf(stderr, "%s: done already\n", shown(dir).c_str());
    return 0;
  }
  RunOptions opt;
  opt.exe = locate_surgecast();
  const PoolResult r = run_members({dir}, opt, 1, 0);
  if (r.busy > 0) throw Error(shown(dir), "is being run by another process (its directory is locked)");
  return r.done == 1 ? 0 : 1;
}

int status(const fs::path& dir) {
  const Study s = open_study(dir);
  int done = 0, failed = 0, running = 0, stale = 0, waiting = 0;
  for (const auto& name : s.members) {
    const MemberState st = member_state(s.member_dir(name));
    switch (st.state) {
      case State::kDone: ++done; break;
      case State::kRunning: ++running; break;
      case State::kFailed:
        ++failed;
        std::printf("%s failed: %s\n", name.c_str(), st.detail.c_str());
        break;
      case State::kStale:
        ++stale;
        std::printf("%s stale: %s; the next run reruns it\n", name.c_str(), st.detail.c_str());
        break;
      case State::kNotStarted: ++waiting; break;
    }
  }
  const auto others = s.unlisted();
  if (!others.empty()) std::printf("not part of the study: %s\n", joined(others).c_str());
  std::printf("done %d, failed %d, running %d, stale %d, not started %d\n", done, failed, running, stale, waiting);
  return 0;
}

}  // namespace surgecast::ensemble
