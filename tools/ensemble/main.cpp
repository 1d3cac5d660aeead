// surgecast-ensemble: many storms over one coast.
//   prepare BASE_CASE MEMBERS OUTDIR [--update] [RUN_OPTIONS]  one case directory per member
//   run OUTDIR --local [-j N]                     the members here, N at a time
//   run OUTDIR --slurm [SBATCH_OPTIONS...]        one Slurm job array
//   run-member MEMBER_DIR                         one member (a task of a scheduler)
//   status OUTDIR                                 done, failed, running, stale, waiting
//   summarize OUTDIR [--rasters DIR]              envelope, exceedance shares, earliest arrivals
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "io/build_name.h"
#include "io/error.h"
#include "io/standard_output.h"

namespace {

const char* kUsage =
    "NAME\n"
    "    surgecast-ensemble - one storm-surge study of many storms: prepare, run, summarize\n"
    "\n"
    "SYNOPSIS\n"
    "    surgecast-ensemble COMMAND ...\n"
    "    surgecast-ensemble --help | --version\n"
    "\n"
    "COMMANDS\n"
    "  prepare BASE_CASE MEMBERS OUTDIR [--update] [--place FILE] [--gauges FILE\n"
    "          [--gauge-every N]] [--rasters DIR] [--tables-csv] [--start TIME]\n"
    "          [--large-grid]\n"
    "      One case directory OUTDIR/NAME per member, with the base case's\n"
    "      card.dat, map.dat, depth.txt and e_mon.out and an empty output/, and\n"
    "      the study's member list OUTDIR/members.list.\n"
    "      MEMBERS is a directory of track files (NAME.dat, each a\n"
    "      TyphoonTrack.dat) or a text file of perturbations of the base track,\n"
    "      one member per line:  NAME CROSS_KM ALONG_KM DP_HPA SPEED\n"
    "      (shift to the right of the heading, shift along it, change of the\n"
    "      central pressure, speed factor: the track interval becomes\n"
    "      TRACK_DT/SPEED). A member directory holding its own e_mon.out keeps it.\n"
    "      Every member is read and checked as surgecast would before any is\n"
    "      written. An existing study is refused unless --update: then its\n"
    "      member list becomes MEMBERS, members whose inputs did not change keep\n"
    "      their results, and directories no longer listed are left out.\n"
    "      The options after it are those of surgecast that every member runs\n"
    "      with (--rasters DIR: a directory inside each member); the files of\n"
    "      --place and --gauges are copied into every member (place.txt,\n"
    "      gauges.txt), and the options recorded in OUTDIR/run-options and in\n"
    "      each member's. Other options on --update make every member run again.\n"
    "      With --large-grid the base case's grid may be as large as surgecast\n"
    "      --large-grid takes it; the members run with it and are read with its\n"
    "      limit.\n"
    "  run OUTDIR --local [-j N]\n"
    "      Runs surgecast in every member not yet done, N at a time (default 1)\n"
    "      with the cores shared out: each member runs on its N-th of the\n"
    "      processors, with the threads its grid calls for within them\n"
    "      (OMP_NUM_THREADS, when set, is kept and the processors not split);\n"
    "      failed members are reported with their error line and do not stop\n"
    "      the others. Members run in their own\n"
    "      process group and die with the runner; Ctrl-C or SIGTERM stops them.\n"
    "  run OUTDIR --slurm [SBATCH_OPTIONS...]\n"
    "      Submits one Slurm job array over the members not yet done and not\n"
    "      running (sbatch --array), each task running one member with\n"
    "      run-member; options go to sbatch (e.g. --partition=batch\n"
    "      --cpus-per-task=4 --time=02:00:00).\n"
    "  run-member MEMBER_DIR\n"
    "      Runs one member under the lock of its directory and records its\n"
    "      result; a member done already is left alone.\n"
    "  status OUTDIR\n"
    "      Done, failed, running (a runner holds the member), stale (started,\n"
    "      and its runner is gone: the next run reruns it) and not started\n"
    "      members, and directories that are not part of the study.\n"
    "  summarize OUTDIR [--rasters DIR]\n"
    "      Over the listed members whose runs completed, per land cell, in\n"
    "      OUTDIR/summary: envelope.csv (largest maximum depth), exceedance.csv\n"
    "      (share of members exceeding 0.2 0.5 0.7 1 2 3 m) and earliest.csv\n"
    "      (earliest arrival of each depth, 99999.0 = never). With --rasters,\n"
    "      the same as Cloud-Optimised GeoTIFFs in DIR (envelope.tif,\n"
    "      exceedance_0p2m.tif ..., earliest_0p2m.tif ... with never as\n"
    "      nodata, land_mask.tif) and DIR/summary.nc, in the frame the members\n"
    "      ran in (all must agree), written together with the tables.\n"
    "\n"
    "\n"
    "run --local, summarize, prepare and the submission of run --slurm lock the\n"
    "study: a second one on the same study stops at once.\n"
    "\n"
    "EXIT STATUS\n"
    "    0 on success; 1 after an error (one line on standard error); 2 for a\n"
    "    wrong command or argument.\n";

int usage(const std::string& what) {
  std::fprintf(stderr, "surgecast-ensemble: %s (see surgecast-ensemble --help)\n", surgecast::one_line(what).c_str());
  return 2;
}

// The part of the usage text about one command: its "  COMMAND ..." lines and
// the indented lines under them.
bool command_help(const std::string& command) {
  std::istringstream in(kUsage);
  std::string line, shown;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("  " + command + " ", 0) == 0 || line == "  " + command)
      inside = true;
    else if (line.rfind("      ", 0) != 0)
      inside = false;
    if (inside) shown += line + "\n";
  }
  if (shown.empty()) return false;
  std::printf("Usage: surgecast-ensemble\n%s", shown.c_str());
  return true;
}

int run_main(int argc, char** argv) {
  namespace ens = surgecast::ensemble;
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return usage("a command is needed");
  if (a[0] == "--help" || a[0] == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (a[0] == "--version") {
    std::printf("surgecast-ensemble %s (commit %s)\n", SURGECAST_VERSION, surgecast::io::build_commit());
    return 0;
  }
  if (a.size() >= 2 && std::find_if(a.begin() + 1, a.end(), [](const std::string& w) {
                         return w == "--help" || w == "-h";
                       }) != a.end() && command_help(a[0]))
    return 0;
  // -j=N as -j N.
  for (size_t n = 0; n < a.size(); ++n)
    if (a[n].rfind("-j=", 0) == 0) {
      const std::string v = a[n].substr(3);
      a[n] = "-j";
      a.insert(a.begin() + static_cast<long>(n) + 1, v);
    }
  try {
    if (a[0] == "prepare" && a.size() >= 4) {
      bool update = false;
      ens::MemberOptions o;
      for (size_t n = 4; n < a.size(); ++n) {
        const std::string& w = a[n];
        auto value = [&](std::string& to) {
          if (n + 1 >= a.size() || a[n + 1].empty()) return false;
          to = a[++n];
          return true;
        };
        // A value given twice is refused, as surgecast refuses it.
        const std::string* given = w == "--place"         ? &o.place
                                   : w == "--gauges"      ? &o.gauges
                                   : w == "--rasters"     ? &o.rasters
                                   : w == "--start"       ? &o.start
                                   : w == "--gauge-every" ? &o.gauge_every
                                                          : nullptr;
        if (given && !given->empty()) return usage("prepare: " + w + " given twice");
        if (w == "--update")
          update = true;
        else if (w == "--tables-csv")
          o.tables_csv = true;
        else if (w == "--large-grid")
          o.large_grid = true;
        else if (!((w == "--place" && value(o.place)) || (w == "--gauges" && value(o.gauges)) ||
                   (w == "--rasters" && value(o.rasters)) || (w == "--start" && value(o.start)) ||
                   (w == "--gauge-every" && value(o.gauge_every))))
          return usage("prepare: " + w + " is not an option of prepare, or lacks its value");
      }
      return ens::prepare(a[1], a[2], a[3], update, o);
    }
    if (a[0] == "status" && a.size() == 2) return ens::status(a[1]);
    if (a[0] == "summarize" && a.size() == 2) return ens::summarize(a[1], "");
    if (a[0] == "summarize" && a.size() == 4 && a[2] == "--rasters") return ens::summarize(a[1], a[3]);
    if (a[0] == "run-member" && a.size() == 2) return ens::run_member(a[1]);
    if (a[0] == "run" && a.size() >= 3 && a[2] == "--slurm")
      return ens::run_slurm(a[1], std::vector<std::string>(a.begin() + 3, a.end()));
    if (a[0] == "run" && a.size() == 2)
      return usage("run " + a[1] + " needs where: add --local [-j N] to run the members here, or --slurm "
                   "[SBATCH_OPTIONS...] to submit them as a Slurm job array");
    if (a[0] == "run" && a.size() >= 3 && a[2] == "--local") {
      int jobs = 1;
      if (a.size() == 5 && a[3] == "-j") {
        char* end = nullptr;
        const long j = std::strtol(a[4].c_str(), &end, 10);
        if (end == a[4].c_str() || *end != '\0' || j < 1 || j > 4096) return usage("-j needs a count of 1 or more");
        jobs = static_cast<int>(j);
      } else if (a.size() != 3) {
        return usage("run OUTDIR --local [-j N]");
      }
      return ens::run_local(a[1], jobs);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "surgecast-ensemble: %s\n", surgecast::one_line(e.what()).c_str());
    return 1;
  }
  return usage("unknown command or wrong arguments");
}

}  // namespace

// Every command's report must have reached standard output.
int main(int argc, char** argv) {
  return surgecast::io::finish_standard_output("surgecast-ensemble", run_main(argc, argv));
}
