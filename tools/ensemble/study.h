#pragma once
// Room tools/ensemble (floor 5): surgecast-ensemble, the members of a study,
// their runners and summaries.
//
// A study: one directory holding a case directory per member, the list of its
// members (members.list, written by prepare) and the files of the runners.
// What every command shares: member names, the locks, and what a member's
// directory says of its run.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace surgecast::ensemble {

namespace fs = std::filesystem;

// Files of the study directory itself; no member may take these names.
inline constexpr const char* kMembersList = "members.list";
inline constexpr const char* kSummaryDir = "summary";
inline constexpr const char* kSlurmScript = "slurm-array.sh";
inline constexpr const char* kSlurmJob = "slurm-job";
inline constexpr const char* kSlurmPrefix = "slurm-";  // job files and logs: slurm-tasks-*.list, slurm-%A_%a.log
// The options of surgecast every member runs with, one a line ("--place
// place.txt"): the study's, and each member's copy, which its runner reads.
inline constexpr const char* kRunOptions = "run-options";

// Files a run leaves in a member's directory.
inline constexpr const char* kStatusFile = "surgecast.status";
inline constexpr const char* kTranscriptFile = "transcript.txt";
inline constexpr const char* kStderrFile = "stderr.txt";

// Empty when `name` may name a member, else why not.
std::string name_problem(const std::string& name);
// Empty when `dir` may be a member's directory: one of the study's own, not a
// symbolic link (to be followed out of the study), else why not.
std::string member_dir_problem(const fs::path& dir);

// An exclusive lock (flock) on a directory, held while the object lives and
// released by the kernel when the process ends, however it ends.
class DirLock {
 public:
  // Takes the lock without waiting; nothing when another process holds it.
  static std::optional<DirLock> try_lock(const fs::path& dir);
  // Whether a process holds an exclusive lock on `dir` now (taking nothing).
  static bool held(const fs::path& dir);
  DirLock(DirLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  DirLock& operator=(DirLock&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  DirLock(const DirLock&) = delete;
  ~DirLock();
  // The locked directory, open (O_NOFOLLOW): names in it are reached through
  // this descriptor, never through a path that a link could turn elsewhere.
  int fd() const { return fd_; }

 private:
  explicit DirLock(int fd) : fd_(fd) {}
  int fd_;
};

// A member's run is held by two locks: the simulator's own on the member's
// directory while it runs, and a runner's on the member's output directory
// from before the run until its result is recorded.
inline fs::path runner_lock_dir(const fs::path& member) { return member / "output"; }
// Whether either is held.
bool member_locked(const fs::path& member);

// The lock on the study for one command (run --local, summarize, the
// submission of run --slurm, prepare); throws, naming the study, when another
// command holds it.
DirLock lock_study(const fs::path& study);

struct Study {
  fs::path dir;
  std::vector<std::string> members;  // in the order of members.list
  fs::path member_dir(const std::string& name) const { return dir / name; }
  // Directories of the study that look like members but are not listed.
  std::vector<std::string> unlisted() const;
};

// Names as "a, b, c".
std::string joined(const std::vector<std::string>& names);
// On stderr, when there are any: the unlisted directories and what the
// command did with them ("left out", "left alone").
void report_unlisted(const Study& s, const char* fate);

// Reads the study's member list; throws naming the file and line of a fault.
Study open_study(const fs::path& dir);
// The text of a member list.
std::string members_list_text(const std::vector<std::string>& names);

enum class State { kNotStarted, kRunning, kStale, kDone, kFailed };

struct MemberState {
  State state = State::kNotStarted;
  std::string detail;  // the failure, or why a member is stale
};

// What a member's directory says: running (its lock is held), done (its run
// completed), failed, stale (started, and its runner is gone), not started.
MemberState member_state(const fs::path& dir);
// The same from its files alone, for a runner that holds the member's lock.
MemberState recorded_state(const fs::path& dir);

// Empty when the member's last run completed and left its result tables,
// else what is missing. The one place that decides whether a run counts.
std::string completed_run_problem(const fs::path& dir);

// The arguments the member's surgecast gets from its run-options file (none
// when it has none); throws naming the file and line of a fault.
std::vector<std::string> member_run_options(const fs::path& dir);
// The option of a study of large grids, in the run options of its members.
inline constexpr const char* kLargeGridOption = "--large-grid";
// Whether the member runs with kLargeGridOption: its grid, and its tables,
// may be as large as max_cells(true) makes them.
bool member_large_grid(const fs::path& dir);

// Writes the member's status file ("done", "failed: ...", "running").
void write_status(const fs::path& dir, const std::string& text);

// The member's directory as messages show it: study/NAME.
std::string shown(const fs::path& dir);

}  // namespace surgecast::ensemble
