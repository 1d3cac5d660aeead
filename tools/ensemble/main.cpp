// surgecast-ensemble: many storms over one coast.
//   prepare BASE_CASE MEMBERS OUTDIR   one case directory per member
//   run OUTDIR --local [-j N]          run the members here, N at a time
//   status OUTDIR                      done, failed and waiting members
//   summarize OUTDIR                   envelope, exceedance shares, earliest arrivals
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/error.h"
#include "io/free_format.h"
#include "io/text_file.h"

namespace fs = std::filesystem;
using surgecast::Error;

namespace {

const char* kUsage =
    "Usage: surgecast-ensemble COMMAND ...\n"
    "\n"
    "  prepare BASE_CASE MEMBERS OUTDIR\n"
    "      One case directory OUTDIR/NAME per member, with the base case's\n"
    "      card.dat, map.dat, depth.txt and e_mon.out and an empty output/.\n"
    "      MEMBERS is a directory of track files (NAME.dat, each a\n"
    "      TyphoonTrack.dat) or a text file of perturbations of the base track,\n"
    "      one member per line:  NAME CROSS_KM ALONG_KM DP_HPA SPEED\n"
    "      (shift to the right of the heading, shift along it, change of the\n"
    "      central pressure, speed factor: the track interval becomes\n"
    "      TRACK_DT/SPEED). A member directory holding its own e_mon.out keeps it.\n"
    "  run OUTDIR --local [-j N]\n"
    "      Runs surgecast in every member directory not yet done, N at a time\n"
    "      (default 1) with the cores shared out (OMP_NUM_THREADS, when set,\n"
    "      is kept); failed members are reported with their error line and\n"
    "      do not stop the others.\n"
    "  run OUTDIR --slurm [SBATCH_OPTIONS...]\n"
    "      Writes OUTDIR/members.list and OUTDIR/slurm-array.sh and submits one\n"
    "      Slurm job array over the members not yet done (sbatch --array), each\n"
    "      task running one member in its directory; options go to sbatch\n"
    "      (e.g. --partition=batch --cpus-per-task=4 --time=02:00:00).\n"
    "  status OUTDIR\n"
    "      Done, failed and waiting members, from what the runs left behind.\n"
    "  summarize OUTDIR\n"
    "      Over the finished members, per land cell, in OUTDIR/summary:\n"
    "      envelope.csv (largest maximum depth), exceedance.csv (share of\n"
    "      members exceeding 0.2 0.5 0.7 1 2 3 m) and earliest.csv (earliest\n"
    "      arrival of each depth, 99999.0 = never).\n";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
  if (!out) throw Error(p.string(), "cannot write");
}

// ----- prepare -----

struct TrackRecord {
  float t, lat, lon, pc, fifth;
};

struct BaseTrack {
  float dt = 0;
  std::vector<TrackRecord> records;
};

BaseTrack read_track(const fs::path& file) {
  surgecast::io::FreeFormatReader in(surgecast::io::TextFile::open(file.parent_path(), file.filename().string()));
  using surgecast::io::Target;
  BaseTrack b;
  in.skip_line("a header line (line 1)");
  in.read({Target::real(b.dt, "TRACK_DT")});
  in.skip_line("a header line (line 3)");
  TrackRecord r{};
  while (b.records.size() < 100 &&
         in.read({Target::real(r.t, "time"), Target::real(r.lat, "latitude"), Target::real(r.lon, "longitude"),
                  Target::real(r.pc, "central pressure"), Target::real(r.fifth, "fifth value")},
                 true))
    b.records.push_back(r);
  if (b.records.empty()) throw Error(file.string(), "no track record");
  return b;
}

// The base track moved across and along its heading (km), deepened by dp and
// run faster by `speed`. Local flat-earth kilometres per degree.
BaseTrack perturb(const BaseTrack& base, double cross, double along, double dp, double speed) {
  BaseTrack out = base;
  out.dt = static_cast<float>(base.dt / speed);
  const size_t n = base.records.size();
  for (size_t k = 0; k < n; ++k) {
    const TrackRecord& r = base.records[k];
    const TrackRecord& a = base.records[k == 0 ? 0 : k - 1];
    const TrackRecord& b = base.records[k + 1 < n ? k + 1 : n - 1];
    const double km_lat = 110.57, km_lon = 111.32 * std::cos(r.lat * M_PI / 180.0);
    double east = (static_cast<double>(b.lon) - a.lon) * km_lon, north = (static_cast<double>(b.lat) - a.lat) * km_lat;
    const double len = std::hypot(east, north);
    if (len > 0) {
      east /= len;
      north /= len;
    } else {
      east = 0;
      north = 1;  // a stationary storm: "along" is north
    }
    // Right of the heading is the heading turned clockwise.
    const double de = cross * north + along * east, dn = -cross * east + along * north;
    TrackRecord& o = out.records[k];
    o.lat = static_cast<float>(r.lat + dn / km_lat);
    o.lon = static_cast<float>(r.lon + de / km_lon);
    o.pc = static_cast<float>(r.pc + dp);
    o.t = static_cast<float>(r.t / speed);
  }
  return out;
}

std::string track_text(const BaseTrack& t, const std::string& name) {
  std::ostringstream s;
  char buf[160];
  s << "track interval (minutes), member " << name << "\n";
  std::snprintf(buf, sizeof buf, "%.6g\n", static_cast<double>(t.dt));
  s << buf << "time(min) latitude longitude pressure(hPa) unused\n";
  for (const auto& r : t.records) {
    std::snprintf(buf, sizeof buf, "%.4f %.6f %.6f %.3f %g\n", static_cast<double>(r.t), static_cast<double>(r.lat),
                  static_cast<double>(r.lon), static_cast<double>(r.pc), static_cast<double>(r.fifth));
    s << buf;
  }
  return s.str();
}

bool valid_name(const std::string& n) {
  if (n.empty() || n[0] == '.' || n == "summary") return false;
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

void make_member(const fs::path& base, const fs::path& dir, const std::string& track) {
  fs::create_directories(dir / "output");
  for (const char* f : {"card.dat", "map.dat", "depth.txt"}) fs::copy_file(base / f, dir / f, fs::copy_options::overwrite_existing);
  if (!fs::exists(dir / "e_mon.out")) fs::copy_file(base / "e_mon.out", dir / "e_mon.out");
  write_all(dir / "TyphoonTrack.dat", track);
  fs::remove(dir / "surgecast.status");
}

int prepare(const fs::path& base, const fs::path& members, const fs::path& out) {
  for (const char* f : {"card.dat", "map.dat", "depth.txt", "e_mon.out"})
    if (!fs::exists(base / f)) throw Error((base / f).string(), "the base case lacks this file");
  fs::create_directories(out);
  int count = 0;
  if (fs::is_directory(members)) {
    std::vector<fs::path> tracks;
    for (const auto& e : fs::directory_iterator(members))
      if (e.is_regular_file() && e.path().extension() == ".dat") tracks.push_back(e.path());
    std::sort(tracks.begin(), tracks.end());
    for (const auto& t : tracks) {
      const std::string name = t.stem().string();
      if (!valid_name(name)) throw Error(t.string(), "a member name may hold letters, digits, '-', '_' and '.'");
      read_track(t);  // a bad track is reported now rather than by the run
      make_member(base, out / name, read_all(t));
      ++count;
    }
  } else {
    const BaseTrack bt = read_track(base / "TyphoonTrack.dat");
    surgecast::io::TextFile list = surgecast::io::TextFile::open(members.parent_path().empty() ? "." : members.parent_path(),
                                                                 members.filename().string());
    for (int l = 1; l <= list.line_count(); ++l) {
      std::string line(list.line(l));
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      std::istringstream in(line);
      std::string name, extra;
      double cross, along, dp, speed;
      if (!(in >> name)) continue;
      if (!(in >> cross >> along >> dp >> speed) || (in >> extra))
        throw Error(members.string(), l, "expected NAME CROSS_KM ALONG_KM DP_HPA SPEED");
      if (!valid_name(name)) throw Error(members.string(), l, "a member name may hold letters, digits, '-', '_' and '.'");
      if (!(speed > 0) || !std::isfinite(speed)) throw Error(members.string(), l, "SPEED must be above 0");
      make_member(base, out / name, track_text(perturb(bt, cross, along, dp, speed), name));
      ++count;
    }
  }
  std::printf("prepared %d members in %s\n", count, out.string().c_str());
  return count > 0 ? 0 : 1;
}

// ----- run and status -----

std::vector<fs::path> member_dirs(const fs::path& out) {
  std::vector<fs::path> v;
  for (const auto& e : fs::directory_iterator(out))
    if (e.is_directory() && fs::exists(e.path() / "card.dat")) v.push_back(e.path());
  std::sort(v.begin(), v.end());
  return v;
}

// "done", "failed: ..." or "" (not run or still running).
std::string member_status(const fs::path& dir) {
  std::string s = read_all(dir / "surgecast.status");
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The simulator beside this program, else the one on PATH.
std::string locate_surgecast(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::canonical("/proc/self/exe", ec);
  if (ec) self = fs::weakly_canonical(fs::path(argv0));
  const fs::path beside = self.parent_path() / "surgecast";
  if (fs::exists(beside)) return beside.string();
  return "surgecast";
}

pid_t start_member(const fs::path& dir, const std::string& exe, int threads) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen("transcript.txt", "w", stdout) || !freopen("stderr.txt", "w", stderr)) _exit(126);
    // A thread count the user chose stays; otherwise each member gets its share of the cores.
    setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 0);
    execlp(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "surgecast-ensemble: cannot start %s\n", exe.c_str());
    _exit(127);
  }
  return pid;
}

std::string last_line(const std::string& s) {
  std::string t = s;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

int run_local(const fs::path& out, int jobs, const std::string& exe) {
  std::vector<fs::path> todo;
  int done = 0, failed = 0;
  const auto all = member_dirs(out);
  for (const auto& d : all) {
    if (member_status(d) == "done") {
      ++done;
      continue;
    }
    todo.push_back(d);
  }
  const int cores = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  const int threads = std::max(1, cores / std::max(1, jobs));
  std::map<pid_t, fs::path> running;
  size_t next = 0;
  auto progress = [&] {
    std::fprintf(stderr, "members: %zu, done %d, failed %d, running %zu, waiting %zu\n", all.size(), done, failed,
                 running.size(), todo.size() - next);
  };
  while (next < todo.size() || !running.empty()) {
    while (next < todo.size() && static_cast<int>(running.size()) < jobs) {
      fs::remove(todo[next] / "surgecast.status");
      running[start_member(todo[next], exe, threads)] = todo[next];
      ++next;
    }
    int st = 0;
    pid_t pid = wait(&st);
    if (pid < 0) break;
    const fs::path dir = running[pid];
    running.erase(pid);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0) {
      write_all(dir / "surgecast.status", "done\n");
      ++done;
    } else {
      const std::string why = last_line(read_all(dir / "stderr.txt"));
      write_all(dir / "surgecast.status", "failed: " + why + "\n");
      std::fprintf(stderr, "%s failed: %s\n", dir.filename().c_str(), why.c_str());
      ++failed;
    }
    progress();
  }
  return failed == 0 ? 0 : 1;
}

int status(const fs::path& out) {
  int done = 0, failed = 0, running = 0, waiting = 0;
  for (const auto& d : member_dirs(out)) {
    const std::string s = member_status(d);
    if (s == "done") {
      ++done;
    } else if (s.rfind("failed", 0) == 0) {
      ++failed;
      std::printf("%s %s\n", d.filename().c_str(), s.c_str());
    } else if (fs::exists(d / "transcript.txt")) {
      ++running;  // started and not finished (or stopped without a word)
    } else {
      ++waiting;
    }
  }
  std::printf("done %d, failed %d, running %d, not started %d\n", done, failed, running, waiting);
  return 0;
}

// One Slurm job array over the members not yet done: task n runs the member
// on line n + 1 of members.list, and leaves the same status file as a local run.
int run_slurm(const fs::path& out, const std::vector<std::string>& sbatch_options, const std::string& exe) {
  const fs::path root = fs::absolute(out);
  std::string list;
  int n = 0;
  for (const auto& d : member_dirs(root)) {
    if (member_status(d) == "done") continue;
    if (d.string().find('\n') != std::string::npos) throw Error(d.string(), "a member path may not hold a line end");
    list += d.string() + "\n";
    fs::remove(d / "surgecast.status");
    ++n;
  }
  if (n == 0) {
    std::printf("every member is done\n");
    return 0;
  }
  write_all(root / "members.list", list);
  const std::string script =
      "#!/bin/sh\n"
      "# One member of a surgecast ensemble per task of this array.\n"
      "list=\"$1\"\n"
      "exe=\"$2\"\n"
      "dir=$(sed -n \"$((SLURM_ARRAY_TASK_ID + 1))p\" \"$list\")\n"
      "cd \"$dir\" || exit 1\n"
      "export OMP_NUM_THREADS=\"${OMP_NUM_THREADS:-${SLURM_CPUS_PER_TASK:-1}}\"\n"
      "if \"$exe\" > transcript.txt 2> stderr.txt; then\n"
      "  echo done > surgecast.status\n"
      "else\n"
      "  echo \"failed: $(tail -n 1 stderr.txt)\" > surgecast.status\n"
      "  exit 1\n"
      "fi\n";
  write_all(root / "slurm-array.sh", script);
  fs::permissions(root / "slurm-array.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  std::vector<std::string> args = {"sbatch", "--parsable", "--job-name=surgecast-ensemble",
                                   "--array=0-" + std::to_string(n - 1),
                                   "--output=" + (root / "slurm-%A_%a.log").string()};
  args.insert(args.end(), sbatch_options.begin(), sbatch_options.end());
  args.push_back((root / "slurm-array.sh").string());
  args.push_back((root / "members.list").string());
  args.push_back(exe);
  // No shell between the options and sbatch.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipefd[2];
  if (pipe(pipefd) != 0) throw Error("sbatch", "cannot start");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    close(pipefd[0]);
    execvp("sbatch", argv.data());
    std::fprintf(stderr, "surgecast-ensemble: cannot run sbatch (is Slurm installed?)\n");
    _exit(127);
  }
  close(pipefd[1]);
  std::string id;
  char buf[256];
  ssize_t got;
  while ((got = read(pipefd[0], buf, sizeof buf)) > 0) id.append(buf, static_cast<size_t>(got));
  close(pipefd[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) throw Error("sbatch", "the submission failed");
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  write_all(root / "slurm-job", id + "\n");
  std::printf("submitted job array %s over %d members\n", id.c_str(), n);
  return 0;
}

// ----- summarize -----

struct Cell {
  std::string xy;             // the x and y fields as the model wrote them
  double envelope = 0;
  bool envelope_beyond = false;
  int exceed[6] = {};
  double earliest[6] = {99999, 99999, 99999, 99999, 99999, 99999};
};

std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> f;
  for (std::string_view v : surgecast::io::split_commas(line)) f.emplace_back(v);
  return f;
}

bool beyond(const std::string& field) { return field.find('*') != std::string::npos; }

int summarize(const fs::path& out) {
  std::vector<Cell> cells;
  int members = 0;
  for (const auto& d : member_dirs(out)) {
    if (member_status(d) != "done") continue;
    const auto time = surgecast::io::TextFile::open(d / "output", "time.csv");
    const auto dmax = surgecast::io::TextFile::open(d / "output", "dmax.csv");
    const int n = time.line_count() - 1;
    if (members == 0) cells.resize(static_cast<size_t>(std::max(0, n)));
    if (n != static_cast<int>(cells.size()) || dmax.line_count() - 1 != n)
      throw Error((d / "output").string(), "its tables list other cells than the first member's");
    for (int k = 0; k < n; ++k) {
      const auto tf = split(time.line(k + 2));
      const auto df = split(dmax.line(k + 2));
      if (tf.size() != 8 || df.size() != 3) throw Error((d / "output" / "time.csv").string(), k + 2, "malformed line");
      Cell& c = cells[static_cast<size_t>(k)];
      if (members == 0) c.xy = tf[0] + "," + tf[1];
      if (beyond(df[2]))
        c.envelope_beyond = true;
      else
        c.envelope = std::max(c.envelope, std::strtod(df[2].c_str(), nullptr));
      for (int q = 0; q < 6; ++q) {
        const std::string& f = tf[static_cast<size_t>(q + 2)];
        const double t = beyond(f) ? 1e30 : std::strtod(f.c_str(), nullptr);
        if (t < 99990.0) {
          ++c.exceed[q];
          c.earliest[q] = std::min(c.earliest[q], t);
        }
      }
    }
    ++members;
  }
  if (members == 0) throw Error(out.string(), "no finished member to summarize");
  fs::create_directories(out / "summary");
  std::string env = " x,y,dmax\n", exc = " x,y,p00,p01,p02,p03,p04,p05\n", ear = " x,y,t00,t01,t02,t03,t04,t05\n";
  char buf[32];
  for (const Cell& c : cells) {
    // x and y as in time.csv (10 wide); the envelope in the layout of dmax.csv.
    env += c.xy;
    if (c.envelope_beyond)
      env += ",******";
    else {
      std::snprintf(buf, sizeof buf, ",%6.1f", c.envelope);
      env += buf;
    }
    env += "\n";
    exc += c.xy;
    ear += c.xy;
    for (int q = 0; q < 6; ++q) {
      std::snprintf(buf, sizeof buf, ",%10.3f", static_cast<double>(c.exceed[q]) / members);
      exc += buf;
      std::snprintf(buf, sizeof buf, ",%10.1f", c.earliest[q]);
      ear += buf;
    }
    exc += "\n";
    ear += "\n";
  }
  write_all(out / "summary" / "envelope.csv", env);
  write_all(out / "summary" / "exceedance.csv", exc);
  write_all(out / "summary" / "earliest.csv", ear);
  std::printf("summarized %d members, %zu land cells, in %s\n", members, cells.size(),
              (out / "summary").string().c_str());
  return 0;
}

int usage(const std::string& what) {
  std::fprintf(stderr, "surgecast-ensemble: %s (see surgecast-ensemble --help)\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return usage("a command is needed");
  if (a[0] == "--help" || a[0] == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (a[0] == "--version") {
    std::printf("surgecast-ensemble %s\n", SURGECAST_VERSION);
    return 0;
  }
  try {
    if (a[0] == "prepare" && a.size() == 4) return prepare(a[1], a[2], a[3]);
    if (a[0] == "status" && a.size() == 2) return status(a[1]);
    if (a[0] == "summarize" && a.size() == 2) return summarize(a[1]);
    if (a[0] == "run" && a.size() >= 3 && a[2] == "--slurm")
      return run_slurm(a[1], std::vector<std::string>(a.begin() + 3, a.end()), locate_surgecast(argv[0]));
    if (a[0] == "run" && a.size() >= 3 && a[2] == "--local") {
      int jobs = 1;
      if (a.size() == 5 && a[3] == "-j") jobs = std::max(1, std::atoi(a[4].c_str()));
      else if (a.size() != 3) return usage("run OUTDIR --local [-j N]");
      return run_local(a[1], jobs, locate_surgecast(argv[0]));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "surgecast-ensemble: %s\n", e.what());
    return 1;
  }
  return usage("unknown command or wrong arguments");
}
