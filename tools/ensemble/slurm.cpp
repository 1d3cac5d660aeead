// run --slurm: one Slurm job array over the members not yet done. The
// submission holds the study's lock; each task runs its member through
// run-member, under the member's own lock, so that a resubmission never runs
// a member twice at once. No shell stands between the options and sbatch.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "commands.h"
#include "io/error.h"
#include "io/output_file.h"
#include "runner.h"
#include "study.h"

namespace surgecast::ensemble {

namespace {

// Task n runs the member on line n + 1 of the task list; the list and this
// program arrive as arguments, never as text of the script.
const char* const kScript =
    "#!/bin/sh\n"
    "# One member of a surgecast ensemble per task of this array. Two minutes\n"
    "# before the time limit (or on preemption) the task is sent SIGTERM: the\n"
    "# member writes a checkpoint and stops, and the task is requeued, to go on\n"
    "# from the checkpoint.\n"
    "#SBATCH --signal=B:TERM@120\n"
    "#SBATCH --requeue\n"
    "list=\"$1\"\n"
    "ens=\"$2\"\n"
    "dir=$(sed -n \"$((SLURM_ARRAY_TASK_ID + 1))p\" \"$list\")\n"
    "export OMP_NUM_THREADS=\"${OMP_NUM_THREADS:-${SLURM_CPUS_PER_TASK:-1}}\"\n"
    "\"$ens\" run-member \"$dir\" &\n"
    "member=$!\n"
    "trap 'kill -TERM $member; wait $member; scontrol requeue \"$SLURM_JOB_ID\"; exit 0' TERM\n"
    "wait $member\n";

// Runs sbatch with `args` (argv[0] included) and returns what it printed.
std::string sbatch(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipefd[2];
  if (::pipe(pipefd) != 0) throw Error("sbatch", "cannot start");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], STDOUT_FILENO);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    execvp("sbatch", argv.data());
    std::fprintf(stderr, "surgecast-ensemble: cannot run sbatch (is Slurm installed?)\n");
    _exit(127);
  }
  ::close(pipefd[1]);
  std::string out;
  char buf[256];
  ssize_t got;
  while ((got = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
  ::close(pipefd[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) throw Error("sbatch", "the submission failed");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

int run_slurm(const fs::path& dir, const std::vector<std::string>& sbatch_options) {
  const fs::path root = fs::absolute(dir).lexically_normal();
  const DirLock lock = lock_study(dir);
  const Study s = open_study(root);
  std::string list;
  int n = 0, busy = 0;
  for (const auto& name : s.members) {
    const fs::path d = s.member_dir(name);
    if (d.string().find('\n') != std::string::npos) throw Error(d.string(), "a member path may not hold a line end");
    // Looked at, and marked queued, under the member's lock, which a task of
    // an earlier array may take at any moment.
    const std::optional<DirLock> member = DirLock::try_lock(runner_lock_dir(d));
    if (!member || DirLock::held(d)) {
      ++busy;  // its runner or task goes on; a second would wait for nothing
      continue;
    }
    if (recorded_state(d).state == State::kDone) continue;
    write_status(d, "queued for Slurm");
    list += d.string() + "\n";
    ++n;
  }
  if (n == 0) {
    std::printf(busy > 0 ? "every member is done or running\n" : "every member is done\n");
    return 0;
  }
  // A list of its own per submission: tasks of an earlier array still waiting
  // read the list they were given.
  const long stamp = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  const fs::path tasks = root / (std::string(kSlurmPrefix) + "tasks-" + std::to_string(stamp) + "-" +
                                 std::to_string(::getpid()) + ".list");
  io::write_file(tasks, shown(tasks), list);
  io::write_file(root / kSlurmScript, shown(root / kSlurmScript), kScript);
  fs::permissions(root / kSlurmScript, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  std::vector<std::string> args = {"sbatch", "--parsable", "--job-name=surgecast-ensemble",
                                   "--array=0-" + std::to_string(n - 1),
                                   "--output=" + (root / "slurm-%A_%a.log").string()};
  args.insert(args.end(), sbatch_options.begin(), sbatch_options.end());
  args.push_back((root / kSlurmScript).string());
  args.push_back(tasks.string());
  args.push_back(self_path());
  const std::string id = sbatch(args);
  io::write_file(root / kSlurmJob, shown(root / kSlurmJob), id + "\n");
  std::printf("submitted job array %s over %d members\n", id.c_str(), n);
  if (busy > 0) std::printf("%d members are running and were left out\n", busy);
  return 0;
}

}  // namespace surgecast::ensemble
