#include "study.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "io/error.h"
#include "io/member_list.h"
#include "io/output_file.h"
#include "io/run_record.h"
#include "io/table_reader.h"
#include "io/text_file.h"

namespace surgecast::ensemble {

std::string name_problem(const std::string& n) {
  if (std::string why = io::member_name_problem(n); !why.empty()) return why;
  if (n == kMembersList || n == kSummaryDir || n == kSlurmScript || n == kSlurmJob || n == kRunOptions ||
      n.rfind(kSlurmPrefix, 0) == 0)
    return "member name \"" + n + "\" is taken by the files of the study (" + kMembersList + ", " + kSummaryDir +
           ", " + kRunOptions + ", " + kSlurmPrefix + "...)";
  return "";
}

std::string member_dir_problem(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(dir, ec)))
    return shown(dir) + ": is a symbolic link; a member is a directory of its own inside the study, never followed";
  return "";
}

namespace {

int open_dir(const fs::path& dir) {
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace

std::optional<DirLock> DirLock::try_lock(const fs::path& dir) {
  const int fd = open_dir(dir);
  if (fd < 0) throw Error(dir.string(), std::string("cannot open the directory to lock it: ") + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::nullopt;
    throw Error(dir.string(), std::string("cannot lock the directory: ") + std::strerror(err));
  }
  return DirLock(fd);
}

bool DirLock::held(const fs::path& dir) {
  // Read from the kernel's table of locks rather than probed: a probe holds
  // the lock for an instant, and a run starting in that instant would find
  // its case directory taken. Lines read "1: FLOCK  ADVISORY  WRITE pid
  // MAJ:MIN:INODE 0 EOF" (device numbers in hex); "->" lines are waiters.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  if (locks) {
    char want[64];
    std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::string line;
    while (std::getline(locks, line)) {
      std::istringstream in(line);
      std::string id, kind, mode, access, pid, where;
      if (!(in >> id >> kind) || kind == "->" || kind != "FLOCK") continue;
      if ((in >> mode >> access >> pid >> where) && access == "WRITE" && where == want) return true;
    }
    return false;
  }
  const int fd = open_dir(dir);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return !free;
}

DirLock::~DirLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool member_locked(const fs::path& member) { return DirLock::held(member) || DirLock::held(runner_lock_dir(member)); }

DirLock lock_study(const fs::path& study) {
  std::error_code ec;
  if (!fs::is_directory(study, ec)) throw Error(study.string(), "study directory not found");
  std::optional<DirLock> lock = DirLock::try_lock(study);
  if (!lock)
    throw Error(study.string(),
                "another surgecast-ensemble is working on this study (run, summarize, prepare or a Slurm "
                "submission); try again when it has finished");
  return std::move(*lock);
}

std::string members_list_text(const std::vector<std::string>& names) {
  return io::member_list_text("The members of this study, one a line (written by surgecast-ensemble prepare).", names);
}

Study open_study(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw Error(dir.string(), "study directory not found");
  const std::string shown_list = (dir / kMembersList).string();
  if (!fs::exists(dir / kMembersList, ec))
    throw Error(shown_list, "not found: is this a study made by surgecast-ensemble prepare?");
  const io::TextFile f(shown_list,
                       io::read_regular_file(dir / kMembersList, shown_list, io::TextFile::kDefaultMaxBytes));
  Study s;
  s.dir = dir;
  s.members = io::parse_member_list(f, name_problem);
  return s;
}

std::vector<std::string> Study::unlisted() const {
  std::vector<std::string> v;
  const std::set<std::string> listed(members.begin(), members.end());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (e.is_directory() && !e.is_symlink() && fs::exists(e.path() / "card.dat") && !listed.count(n))
      v.push_back(n);
  }
  std::sort(v.begin(), v.end());
  return v;
}

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

void report_unlisted(const Study& s, const char* fate) {
  const auto others = s.unlisted();
  if (!others.empty()) std::fprintf(stderr, "not part of the study (%s): %s\n", fate, joined(others).c_str());
}

namespace {

// The status file, with the check of every input ("" when there is none).
std::string read_status(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir / kStatusFile, ec))) return "";
  std::string s = io::read_regular_file(dir / kStatusFile, shown(dir / kStatusFile), std::uintmax_t{1} << 20);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

std::string completed_run_problem(const fs::path& dir) {
  // The run record says how the last run ended, from which inputs, and which
  // files it wrote; a table it does not list is no result of it, and none is
  // a result of the member's inputs once they differ from the ones it read.
  try {
    const io::RunRecord r = io::read_run_record(dir, shown(dir));
    if (!r.completed()) return "its last run " + r.status + (r.message.empty() ? "" : ": " + r.message);
    io::check_inputs_unchanged(dir, r, shown(dir));
    for (const io::TableLayout* t : {&io::kTimeTable, &io::kDmaxTable, &io::kXmaxTable})
      io::check_recorded_file(dir, r, std::string("output/") + t->file, shown(dir));
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

MemberState member_state(const fs::path& dir) {
  if (std::string why = member_dir_problem(dir); !why.empty()) return {State::kFailed, why};
  if (member_locked(dir)) return {State::kRunning, ""};
  return recorded_state(dir);
}

MemberState recorded_state(const fs::path& dir) {
  if (std::string why = member_dir_problem(dir); !why.empty()) return {State::kFailed, why};
  std::string s;
  try {
    s = read_status(dir);
  } catch (const Error& e) {
    return {State::kFailed, e.what()};
  }
  if (s == "done") {
    // Inputs changed since its run: a result of other inputs, to run again.
    std::optional<io::RunRecord> r;
    try {
      r = io::read_run_record(dir, shown(dir));
    } catch (const Error&) {
    }
    try {
      if (r) io::check_inputs_unchanged(dir, *r, shown(dir));
    } catch (const Error& e) {
      return {State::kStale, std::string("its inputs are not those of its run: ") + e.what()};
    }
    const std::string why = completed_run_problem(dir);
    if (why.empty()) return {State::kDone, ""};
    return {State::kFailed, "marked done, but " + why};
  }
  if (s.rfind("failed", 0) == 0) return {State::kFailed, s.size() > 8 ? s.substr(8) : ""};
  if (s == "running") return {State::kStale, "started, and its runner stopped before it finished"};
  if (s.rfind("stopped", 0) == 0) return {State::kStale, s};
  if (s.rfind("queued", 0) == 0) return {State::kNotStarted, s};
  std::error_code ec;
  if (fs::exists(dir / kTranscriptFile, ec))
    return {State::kStale, "started, and no runner is on it"};
  return {State::kNotStarted, ""};
}

std::vector<std::string> member_run_options(const fs::path& dir) {
  std::error_code ec;
  const fs::path file = dir / kRunOptions;
  if (!fs::exists(fs::symlink_status(file, ec))) return {};
  const io::TextFile f(shown(file), io::read_regular_file(file, shown(file), std::uintmax_t{1} << 16));
  std::vector<std::string> args;
  for (int l = 1; l <= f.line_count(); ++l) {
    const std::string line(f.line(l));
    if (line.empty() || line[0] == '#') continue;
    const size_t blank = line.find(' ');
    const std::string option = line.substr(0, blank);
    if (option.rfind("--", 0) != 0) throw Error(shown(file), l, "expected an option (--NAME [VALUE]), found \"" + line + "\"");
    args.push_back(option);
    if (blank != std::string::npos) args.push_back(line.substr(blank + 1));
  }
  return args;
}

bool member_large_grid(const fs::path& dir) {
  const std::vector<std::string> o = member_run_options(dir);
  return std::find(o.begin(), o.end(), kLargeGridOption) != o.end();
}

void write_status(const fs::path& dir, const std::string& text) {
  io::write_file(dir / kStatusFile, shown(dir / kStatusFile), text + "\n");
}

std::string shown(const fs::path& p) { return p.lexically_normal().string(); }

}  // namespace surgecast::ensemble
