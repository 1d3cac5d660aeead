// surgecast-ensemble through its executable: members from perturbations,
// local runs that survive a failing member and resume, one runner per study,
// members that die with their runner, strict summaries checked on hand-made
// members, and writes that leave whole files on a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <functional>
#include <cstdlib>

#include "io/run_record.h"
#include "threads/threads.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

const fs::path kBase = fs::path(SURGECAST_TEST_DATA) / "regression" / "small-bay" / "case";

RunResult ensemble(const fs::path& dir, const std::vector<std::string>& args) {
  return run_program(SURGECAST_ENSEMBLE_EXE, dir, args);
}

// Track points (lat, lon, pressure) of a TyphoonTrack.dat.
std::vector<std::array<double, 3>> points(const fs::path& file) {
  std::vector<std::array<double, 3>> v;
  auto lines = lines_of(read_text(file));
  for (size_t n = 3; n < lines.size(); ++n) {
    std::istringstream in(lines[n]);
    double t, lat, lon, p;
    if (in >> t >> lat >> lon >> p) v.push_back({lat, lon, p});
  }
  return v;
}

// The members' thread count: a user's OMP_NUM_THREADS is passed on as it is,
// with the runner's processors; without one each member of -j 2 runs on its
// half of the processors the runner may use (its affinity mask and CPU quota,
// as taskset -c 0-3 sets them), and its thread rule counts those. A stand-in
// simulator beside a copy of the runner records what it was given.
TEST(Ensemble, LocalRunsKeepTheUsersThreadCount) {
  ScratchDir d;
  d.write("members.txt", "a 0 0 0 1\nb 0 0 -5 1\n");
  ASSERT_EQ(ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens"}).status, 0);
  fs::create_directories(d.path() / "bin");
  fs::copy_file(SURGECAST_ENSEMBLE_EXE, d.path() / "bin" / "surgecast-ensemble");
  d.write("bin/surgecast", "#!/bin/sh\necho \"${OMP_NUM_THREADS:-unset}\" > threads.txt\n"
                           "sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status > cpus.txt\n");
  fs::permissions(d.path() / "bin" / "surgecast", fs::perms::owner_all);
  // Processors in a list such as "0-3,8,10-11".
  auto count = [](std::string list) {
    int n = 0;
    std::istringstream in(list);
    std::string part;
    while (std::getline(in, part, ',')) {
      const size_t dash = part.find('-');
      n += dash == std::string::npos ? 1 : std::stoi(part.substr(dash + 1)) - std::stoi(part.substr(0, dash)) + 1;
    }
    return n;
  };
  const int usable = usable_cpus();
  const struct {
    const char* env;
    std::string threads;
    int cpus;
  } cases[] = {{"OMP_NUM_THREADS=3", "3\n", affinity_cpus()}, {"-u OMP_NUM_THREADS", "unset\n", std::max(1, usable / 2)}};
  for (const auto& c : cases) {
    for (const char* m : {"a", "b"}) fs::remove(d.path() / "ens" / m / "surgecast.status");
    const std::string cmd = "cd '" + d.path().string() + "' && env " + c.env +
                            " bin/surgecast-ensemble run ens --local -j 2 > /dev/null 2>&1";
    // (The stand-in writes no results, so its members count as failed.)
    std::system(cmd.c_str());
    for (const char* m : {"a", "b"}) {
      EXPECT_EQ(d.read(std::string("ens/") + m + "/threads.txt"), c.threads) << c.env;
      EXPECT_EQ(count(d.read(std::string("ens/") + m + "/cpus.txt")), c.cpus) << c.env;
    }
  }
}

TEST(Ensemble, PrepareRunResumeAndSummarize) {
  ScratchDir d;
  d.write("members.txt", "# name cross along dp speed\ncalm 0 0 0 1\nright 20 0 -10 1\nfast 0 0 0 2\nbroken 0 0 0 1\n");
  RunResult p = ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens"});
  ASSERT_EQ(p.status, 0) << p.err;
  const auto base = points(kBase / "TyphoonTrack.dat");
  const auto calm = points(d.path() / "ens" / "calm" / "TyphoonTrack.dat");
  const auto right = points(d.path() / "ens" / "right" / "TyphoonTrack.dat");
  ASSERT_EQ(calm.size(), base.size());
  for (size_t k = 0; k < base.size(); ++k) {
    // The unperturbed member has the base track's values, as floats.
    for (size_t q = 0; q < 3; ++q) EXPECT_EQ(static_cast<float>(calm[k][q]), static_cast<float>(base[k][q]));
    // The storm heads north-east: to its right lies south-east, 20 km away.
    const double dn = (right[k][0] - base[k][0]) * 110.57;
    const double de = (right[k][1] - base[k][1]) * 111.32 * std::cos(base[k][0] * M_PI / 180.0);
    EXPECT_NEAR(std::hypot(dn, de), 20.0, 0.05);
    EXPECT_LT(dn, 0.0);
    EXPECT_GT(de, 0.0);
    EXPECT_NEAR(right[k][2], base[k][2] - 10.0, 1e-3);
  }
  // Twice as fast: the 60-minute interval becomes 30.
  EXPECT_EQ(std::stod(lines_of(read_text(d.path() / "ens" / "fast" / "TyphoonTrack.dat"))[1]), 30.0);
  d.write("ens/broken/depth.txt", "header only\n");

  RunResult r = ensemble(d.path(), {"run", "ens", "--local", "-j", "2"});
  EXPECT_NE(r.status, 0);  // one member failed
  EXPECT_NE(r.err.find("broken failed: surgecast: depth.txt:2: expected a real number (elevation), found end of file"),
            std::string::npos)
      << r.err;
  for (const char* m : {"calm", "right", "fast"}) EXPECT_EQ(d.read(std::string("ens/") + m + "/surgecast.status"), "done\n");
  // The unperturbed member runs the base case's storm: its tables are the base case's.
  const fs::path expected = fs::path(SURGECAST_TEST_DATA) / "regression" / "small-bay" / "expected" / "output";
  for (const char* f : {"time.csv", "dmax.csv", "Xmax.csv"})
    EXPECT_EQ(d.read(std::string("ens/calm/output/") + f), read_text(expected / f)) << f;
  // A small grid calls for one thread (its cells are far fewer than one
  // thread's share), however many processors the member's slot has.
  for (const char* m : {"calm", "right", "fast"})
    EXPECT_EQ(io::read_run_record(d.path() / "ens" / m).threads, 1) << m;
  RunResult s = ensemble(d.path(), {"status", "ens"});
  EXPECT_NE(s.out.find("done 3, failed 1, running 0, stale 0, not started 0"), std::string::npos) << s.out;

  // A re-run leaves the finished members alone.
  const auto before = fs::last_write_time(d.path() / "ens" / "calm" / "output" / "time.csv");
  ensemble(d.path(), {"run", "ens", "--local"});
  EXPECT_EQ(fs::last_write_time(d.path() / "ens" / "calm" / "output" / "time.csv"), before);

  RunResult sum = ensemble(d.path(), {"summarize", "ens"});
  ASSERT_EQ(sum.status, 0) << sum.err;
  const auto env = lines_of(d.read("ens/summary/envelope.csv"));
  const auto calm_dmax = lines_of(d.read("ens/calm/output/dmax.csv"));
  ASSERT_EQ(env.size(), calm_dmax.size());
  for (size_t n = 1; n < env.size(); ++n)
    EXPECT_GE(std::stod(env[n].substr(env[n].rfind(',') + 1)), std::stod(calm_dmax[n].substr(18)));
  // Hazard maps from the summaries.
  // Maps at a depth carry it in their name (the default depth is 0.5 m).
  for (const auto& [map, file] : {std::pair{"envelope", "map-envelope.png"}, {"exceedance", "map-exceedance-0.5m.png"},
                                  {"earliest", "map-earliest-0.5m.png"}}) {
    RunResult m = run_program(SURGECAST_MAP_EXE, d.path(), {map, "ens"});
    EXPECT_EQ(m.status, 0) << map << ": " << m.err;
    EXPECT_GT(fs::file_size(d.path() / "ens" / "summary" / file), 1000u);
  }
}


// A study written by hand: members.list and, per member, what a completed run
// leaves (status, time.csv, dmax.csv, Xmax.csv and last the run record). Every
// table lists the cells of `xs` at y = -8932.9.
struct HandStudy {
  const ScratchDir& d;
  std::vector<std::string> names;
  void list() const {
    std::string s;
    for (const auto& n : names) s += n + "\n";
    fs::create_directories(d.path() / "ens");
    d.write("ens/members.list", s);
  }
  void member(const std::string& name, const std::vector<std::string>& time, const std::vector<std::string>& dmax,
              const std::vector<std::string>& xs = {"-25999.1", "-24697.0"}) {
    names.push_back(name);
    list();
    fs::create_directories(d.path() / "ens" / name / "output");
    d.write("ens/" + name + "/card.dat", "-\n");
    d.write("ens/" + name + "/surgecast.status", "done\n");
    std::string t = " x,y,t00,t01,t02,t03,t04,t05\n", m = " x,y,dmax\n", x = " x,y,Xmax\n";
    for (size_t k = 0; k < time.size(); ++k) {
      t += "  " + xs[k] + ",   -8932.9," + time[k] + "\n";
      m += xs[k] + ", -8932.9," + dmax[k] + "\n";
      x += xs[k] + ", -8932.9,   0.0\n";
    }
    d.write("ens/" + name + "/output/time.csv", t);
    d.write("ens/" + name + "/output/dmax.csv", m);
    d.write("ens/" + name + "/output/Xmax.csv", x);
    record(name, io::kRunCompleted);
  }
  // `hashed`: with the tables' sizes and hashes, as a run records them.
  void record(const std::string& name, const char* status, bool hashed = false) const {
    io::RunRecord r;
    r.version = "test";
    r.started = r.ended = io::utc_now();
    r.status = status;
    const std::string card = d.read("ens/" + name + "/card.dat");
    r.inputs = {{"card.dat", card.size(), io::sha256_hex(card)}};
    r.files = {"output/time.csv", "output/dmax.csv", "output/Xmax.csv"};
    if (hashed)
      for (const std::string& f : r.files) {
        const std::string text = d.read("ens/" + name + "/" + f);
        r.results.push_back({f, text.size(), io::sha256_hex(text)});
      }
    io::write_run_record(d.path() / "ens" / name, r);
  }
};

const char* const kNever = "   99999.0";
const std::string kAllNever =
    std::string(kNever) + "," + kNever + "," + kNever + "," + kNever + "," + kNever + "," + kNever;

// Two members written by hand: the summaries follow by counting.
TEST(Ensemble, SummariesOfHandMadeMembers) {
  ScratchDir d;
  HandStudy s{d, {}};
  const std::string never = kNever;
  s.member("a", {"      10.0,      20.0," + never + "," + never + "," + never + "," + never, kAllNever},
           {"   0.6", "   0.1"});
  s.member("b", {"       5.0," + never + "," + never + "," + never + "," + never + "," + never, kAllNever},
           {"   0.3", "******"});
  s.member("c", {kAllNever, kAllNever}, {"   9.9", "   0.0"});
  d.write("ens/c/surgecast.status", "failed: surgecast: something\n");  // not counted
  RunResult r = ensemble(d.path(), {"summarize", "ens"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("summarized 2 members, 2 land cells"), std::string::npos) << r.out;
  EXPECT_EQ(d.read("ens/summary/envelope.csv"),
            " x,y,dmax\n  -25999.1,   -8932.9,   0.6\n  -24697.0,   -8932.9,******\n");
  // Shares: t00 reached in a (10.0) and b (5.0) of the 2 members, t01 in a only.
  EXPECT_EQ(d.read("ens/summary/exceedance.csv"),
            " x,y,p00,p01,p02,p03,p04,p05\n"
            "  -25999.1,   -8932.9,     1.000,     0.500,     0.000,     0.000,     0.000,     0.000\n"
            "  -24697.0,   -8932.9,     0.000,     0.000,     0.000,     0.000,     0.000,     0.000\n");
  EXPECT_EQ(d.read("ens/summary/earliest.csv"),
            " x,y,t00,t01,t02,t03,t04,t05\n"
            "  -25999.1,   -8932.9,       5.0,      20.0,   99999.0,   99999.0,   99999.0,   99999.0\n"
            "  -24697.0,   -8932.9,   99999.0,   99999.0,   99999.0,   99999.0,   99999.0,   99999.0\n");
}

// Member tables that summarize must not take: each error names the member's
// file and line.
TEST(Ensemble, SummarizeRefusesTablesItCannotTrust) {
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> spoil;
    std::string error;
  } cases[] = {
      {"a field that is not a number",
       [](const ScratchDir& d) {
         std::string t = d.read("ens/b/output/time.csv");
         t.replace(t.find("      10.0"), 10, "      ab.c");
         d.write("ens/b/output/time.csv", t);
       },
       "ens/b/output/time.csv:2: field 3 (t00): expected a number with 1 decimal right-aligned in 10 characters, "
       "found \"      ab.c\""},
      {"the cells of another map",
       [](const ScratchDir& d) {
         for (const char* f : {"time.csv", "dmax.csv"}) {
           std::string t = d.read(std::string("ens/b/output/") + f);
           t.replace(t.find("-24697.0"), 8, "-23394.8");
           d.write(std::string("ens/b/output/") + f, t);
         }
       },
       "ens/b/output/time.csv:3: cell (x, y) = (-23394.8, -8932.9) differs from (-24697.0, -8932.9) on line 3 of "
       "ens/a/output/time.csv"},
      {"fewer cells",
       [](const ScratchDir& d) {
         for (const char* f : {"time.csv", "dmax.csv"}) {
           auto l = lines_of(d.read(std::string("ens/b/output/") + f));
           d.write(std::string("ens/b/output/") + f, l[0] + "\n" + l[1] + "\n");
         }
       },
       "ens/b/output/time.csv:3: lists 1 land cells, ens/a/output/time.csv lists 2"},
      {"dmax.csv of another map than its time.csv",
       [](const ScratchDir& d) {
         std::string t = d.read("ens/b/output/dmax.csv");
         t.replace(t.find("-24697.0"), 8, "-23394.8");
         d.write("ens/b/output/dmax.csv", t);
       },
       "ens/b/output/dmax.csv:3: cell (x, y) = (-23394.8, -8932.9) differs from (-24697.0, -8932.9) on line 3 of "
       "ens/b/output/time.csv"},
      {"a header of another table",
       [](const ScratchDir& d) {
         std::string t = d.read("ens/b/output/dmax.csv");
         t.replace(0, 10, " x,y,Xmax\n");
         d.write("ens/b/output/dmax.csv", t);
       },
       "ens/b/output/dmax.csv:1: expected the header line \" x,y,dmax\", found \" x,y,Xmax\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    HandStudy s{d, {}};
    s.member("a", {kAllNever, kAllNever}, {"   0.6", "   0.1"});
    s.member("b", {"      10.0," + std::string(kNever) + "," + kNever + "," + kNever + "," + kNever + "," + kNever,
                   kAllNever},
             {"   0.6", "   0.1"});
    fs::create_directories(d.path() / "ens" / "summary");
    d.write("ens/summary/envelope.csv", "old\n");
    c.spoil(d);
    s.record("b", io::kRunCompleted);  // as if the run had written them so
    RunResult r = ensemble(d.path(), {"summarize", "ens"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(d.read("ens/summary/envelope.csv"), "old\n");
  }
}

// A member marked done whose run did not complete, or whose tables are not
// those of its run, is no result: status names it and why, summarize leaves it
// out and says so. One whose inputs are no longer those its run read (by
// content, whatever their times say) is stale: the next run reruns it. Its
// times alone decide nothing: a table or input with a new time and the same
// bytes (as cp -r leaves a copied case) is still its run's.
// A member's table edited by hand after its run, its size and time kept, is
// refused by summarize naming it (its record holds the tables' hashes); the
// study copied whole (new times, the same bytes) summarizes as before.
TEST(Ensemble, SummarizeRefusesATableChangedSinceItsRun) {
  ScratchDir d;
  HandStudy s{d, {}};
  s.member("a", {kAllNever, kAllNever}, {"   0.6", "   0.1"});
  s.member("b", {kAllNever, kAllNever}, {"   0.6", "   0.1"});
  for (const char* m : {"a", "b"}) s.record(m, io::kRunCompleted, true);
  ASSERT_EQ(system(("cp -r '" + (d.path() / "ens").string() + "' '" + (d.path() / "copy").string() + "'").c_str()), 0);
  const RunResult copied = ensemble(d.path(), {"summarize", "copy"});
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_NE(d.read("copy/summary/envelope.csv").find(",   0.6\n"), std::string::npos);
  const fs::path f = d.path() / "ens" / "b" / "output" / "dmax.csv";
  const auto t = fs::last_write_time(f);
  std::string text = d.read("ens/b/output/dmax.csv");
  text.replace(text.find("   0.6"), 6, "   9.6");
  write_text(f, text);
  fs::last_write_time(f, t);
  const RunResult r = ensemble(d.path(), {"summarize", "ens"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "surgecast-ensemble: ens/b/output/dmax.csv: changed since the run on record in "
                   "ens/b/output/run.json wrote it (its content differs); it is not that run's result\n");
  EXPECT_FALSE(fs::exists(d.path() / "ens" / "summary" / "envelope.csv"));
}

TEST(Ensemble, OnlyCompletedRunsCount) {
  auto edit_keeping_time = [](const fs::path& f, const std::string& text) {
    const auto t = fs::last_write_time(f);
    write_text(f, text);
    fs::last_write_time(f, t);  // as touch -r would set it back
  };
  const struct {
    const char* what;
    std::function<void(HandStudy&)> spoil;
    const char* state;  // "failed", "stale" or "done"
    std::string why;
  } cases[] = {
      {"no time.csv", [](HandStudy& s) { fs::remove(s.d.path() / "ens" / "b" / "output" / "time.csv"); }, "failed",
       "marked done, but ens/b/output/time.csv: listed in ens/b/output/run.json but missing"},
      {"no run record", [](HandStudy& s) { fs::remove(s.d.path() / "ens" / "b" / "output" / "run.json"); }, "failed",
       "marked done, but ens/b/output/run.json: run record not found"},
      {"a stopped run", [](HandStudy& s) { s.record("b", io::kRunStopped); }, "failed",
       "marked done, but its last run stopped"},
      {"an input edited after its run, its time set back",
       [&](HandStudy& s) { edit_keeping_time(s.d.path() / "ens" / "b" / "card.dat", "+\n"); }, "stale",
       "its inputs are not those of its run: ens/b/card.dat: changed since the run on record in ens/b/output/run.json"},
      {"an input removed", [](HandStudy& s) { fs::remove(s.d.path() / "ens" / "b" / "card.dat"); }, "stale",
       "its inputs are not those of its run: ens/b/card.dat: an input of the run on record in ens/b/output/run.json, "
       "now unreadable: file not found"},
      {"an input replaced by a FIFO",
       [](HandStudy& s) {
         fs::remove(s.d.path() / "ens" / "b" / "card.dat");
         ASSERT_EQ(mkfifo((s.d.path() / "ens" / "b" / "card.dat").c_str(), 0644), 0);
       },
       "stale",
       "its inputs are not those of its run: ens/b/card.dat: an input of the run on record in ens/b/output/run.json, "
       "now unreadable: is not a regular file (a FIFO)"},
      {"tables and inputs newer than the record, the same bytes",
       [](HandStudy& s) {
         for (const char* f : {"card.dat", "output/time.csv", "output/dmax.csv", "output/Xmax.csv"}) {
           const fs::path p = s.d.path() / "ens" / "b" / f;
           fs::last_write_time(p, fs::last_write_time(p) + std::chrono::hours(1));
         }
       },
       "done", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    HandStudy s{d, {}};
    s.member("a", {kAllNever, kAllNever}, {"   0.6", "   0.1"});
    s.member("b", {kAllNever, kAllNever}, {"   0.9", "   0.1"});
    c.spoil(s);
    RunResult st = ensemble(d.path(), {"status", "ens"});
    const std::string state = c.state;
    if (state == "done") {
      EXPECT_NE(st.out.find("done 2, failed 0, running 0, stale 0,"), std::string::npos) << st.out;
      continue;
    }
    EXPECT_NE(st.out.find("b " + state + ": " + c.why), std::string::npos) << st.out;
    EXPECT_NE(st.out.find(state == "failed" ? "done 1, failed 1," : "done 1, failed 0, running 0, stale 1,"),
              std::string::npos)
        << st.out;
    RunResult r = ensemble(d.path(), {"summarize", "ens"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("summarized 1 members"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("left out, not done: b (" + c.why), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(d.read("ens/summary/envelope.csv"))[1], "  -25999.1,   -8932.9,   0.6");
  }
}

// Member names: each fault names the line of the member list, and nothing is
// prepared.
TEST(Ensemble, PrepareRefusesBadMemberNames) {
  const struct {
    const char* list;
    const char* error;
  } cases[] = {
      {"calm 0 0 0 1\nright 20 0 -10 1\ncalm 0 0 -5 1\n",
       "members.txt:3: member name \"calm\" is already used on line 1"},
      {"calm 0 0 0 1\nmembers.list 0 0 0 1\n", "members.txt:2: member name \"members.list\" is taken by the files"},
      {"slurm-job 0 0 0 1\n", "members.txt:1: member name \"slurm-job\" is taken by the files"},
      {"slurm-array.sh 0 0 0 1\n", "members.txt:1: member name \"slurm-array.sh\" is taken by the files"},
      {"summary 0 0 0 1\n", "members.txt:1: member name \"summary\" is taken by the files"},
      {"a/b 0 0 0 1\n", "members.txt:1: member name \"a/b\": a member name may hold letters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    ScratchDir d;
    d.write("members.txt", c.list);
    RunResult r = ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(d.path() / "ens" / "members.list"));
    EXPECT_FALSE(fs::exists(d.path() / "ens" / "calm"));
  }
}

// Members surgecast could not run are refused by prepare, naming the line;
// nothing is written.
TEST(Ensemble, PrepareChecksEveryMemberAsTheRunWould) {
  // The base track's pressures lie between 950.0 and 955.1 hPa.
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      // 60 min / 1e-300 is no float interval.
      {"slow 0 0 0 1e-300", "members.txt:2: member slow: TyphoonTrack.dat:2:"},
      // 955.1 + 70 = 1025.1 hPa, above the ambient 1013.
      {"weak 0 0 70 1", "members.txt:2: member weak: TyphoonTrack.dat:4: track record 1: central pressure must lie"},
      {"huge 0 0 1e30 1", "members.txt:2: member huge: TyphoonTrack.dat:4: track record 1: central pressure must lie"},
      // 950 - 110 = 840 hPa: the radius 1000 max(0.769 * 840 - 650.55, 1.633 * 840 - 1471.35) = -4590 m.
      {"deep 0 0 -110 1", "members.txt:2: member deep: TyphoonTrack.dat:4: track record 1: central pressure must lie"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ScratchDir d;
    d.write("members.txt", std::string("calm 0 0 0 1\n") + c.line + "\n");
    RunResult r = ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(d.path() / "ens" / "calm"));
    EXPECT_FALSE(fs::exists(d.path() / "ens" / "members.list"));
  }
  // A track file of a directory of tracks, the same way.
  ScratchDir d;
  fs::create_directories(d.path() / "tracks");
  d.write("tracks/hot.dat", "interval\n60\nheader\n0 35.0 139.5 1020 0\n");
  RunResult r = ensemble(d.path(), {"prepare", kBase.string(), "tracks", "ens"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("tracks/hot.dat: member hot: TyphoonTrack.dat:4: track record 1: central pressure must lie"),
            std::string::npos)
      << r.err;
}

// A study of a grid beyond 896 lines (901 x 3 cells, DX = 10 m, DY = 12 m):
// a sea 5 m deep at rest under a storm of no pressure drop standing still,
// and the far corner (line 901, column 3, i = IM + 2, j = JM + 2) land 0.5 m
// under the still water on the open edge, fenced by land 5 m high at line
// 900 and column 2. The edge holds the corner's level at max(0, -0.5) = 0 from
// the first half step: flooded 0.5 m deep at model time 0, in every member,
// wherever its storm is moved (it has no gradient and no wind).
TEST(Ensemble, StudyOfALargeGrid) {
  constexpr int im = 901, jm = 3;
  ScratchDir d;
  CaseFiles c;
  c.card = card_text(0.5f, 10, 12, 0, im, jm, 0, -1, 3);
  std::string depth = "h\n";
  for (int r = 1; r <= im; ++r) {
    const bool high_row = r == im - 1, last = r == im;
    c.map += std::string("0") + (last ? "1" : "0") + (last || high_row ? "1" : "0") + "\n";
    depth += std::string("0 -5 ") + (last ? "5 -0.5" : high_row ? "-5 5" : "-5 -5") + "\n";
  }
  c.depth = depth;
  c.track = "h\n60\nh\n0 35.7 139.7 1013 0\n60 35.7 139.7 1013 0\n";
  c.series = "0 0\n0.0166667 0\n";  // trunc(0.0166667 * 60 / 0.5) + 1 = 3 steps
  fs::create_directories(d.path() / "base");
  for (const auto& [f, text] : {std::pair{"card.dat", c.card}, {"map.dat", c.map}, {"depth.txt", c.depth},
                                {"TyphoonTrack.dat", c.track}, {"e_mon.out", c.series}})
    d.write(std::string("base/") + f, text);
  d.write("members.txt", "still 0 0 0 1\nmoved 20 5 0 2\n");

  // Without the option the grid is refused as the run refuses it, and
  // nothing is prepared.
  RunResult refused = ensemble(d.path(), {"prepare", "base", "members.txt", "ens"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "surgecast-ensemble: base/card.dat:8: IM must lie in 1..896, found 901\n");
  EXPECT_EQ(run_surgecast(d.path() / "base").err, "surgecast: card.dat:8: IM must lie in 1..896, found 901\n");
  EXPECT_FALSE(fs::exists(d.path() / "ens"));

  RunResult p = ensemble(d.path(), {"prepare", "base", "members.txt", "ens", "--large-grid"});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(lines_of(d.read("ens/still/run-options")).back(), "--large-grid");
  // One member as a scheduler's task runs it, the other here.
  RunResult task = ensemble(d.path(), {"run-member", "ens/moved"});
  EXPECT_EQ(task.status, 0) << task.err;
  RunResult r = ensemble(d.path(), {"run", "ens", "--local"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* m : {"still", "moved"}) EXPECT_EQ(d.read(std::string("ens/") + m + "/surgecast.status"), "done\n") << m;
  EXPECT_NE(ensemble(d.path(), {"status", "ens"}).out.find("done 2, failed 0"), std::string::npos);

  // The summaries, with their rasters of 901 x 3 cells. The land cells go
  // column by column (j up), each from south to north: (901, 2), then the
  // corner (901, 3) and (900, 3). In the fixed frame the corner lies at
  // x = (903 - 3) * -29950 / 900 - 25999.082 = -55949.082 and
  // y = (5 - 3) * 14950 / 2 - 8932.932 = 6017.068; both members flood it
  // 0.5 m deep at time 0, past 0.2 m but not 0.5 m; the high land stays dry.
  // Never into a member's directory, whose files are its run's (nothing is
  // made there or written).
  for (const char* inside : {"ens/still/gis", "ens/moved/../still", "ens/moved/output"}) {
    RunResult refused = ensemble(d.path(), {"summarize", "ens", "--rasters", inside});
    EXPECT_EQ(refused.status, 1) << inside;
    EXPECT_NE(refused.err.find(std::string("surgecast-ensemble: ") + inside + ": is inside the directory of member "),
              std::string::npos)
        << refused.err;
  }
  EXPECT_FALSE(fs::exists(d.path() / "ens" / "still" / "gis"));
  EXPECT_FALSE(fs::exists(d.path() / "ens" / "summary"));
  RunResult sum = ensemble(d.path(), {"summarize", "ens", "--rasters", "ens/gis"});
  ASSERT_EQ(sum.status, 0) << sum.err;
  EXPECT_NE(sum.out.find("summarized 2 members, 3 land cells"), std::string::npos) << sum.out;
  const auto env = lines_of(d.read("ens/summary/envelope.csv"));
  const auto exc = lines_of(d.read("ens/summary/exceedance.csv"));
  const auto ear = lines_of(d.read("ens/summary/earliest.csv"));
  ASSERT_EQ(env.size(), 4u);
  EXPECT_EQ(env[2], "  -55949.1,    6017.1,   0.5");
  for (size_t n : {1u, 3u}) EXPECT_EQ(env[n].substr(22), "   0.0") << env[n];
  EXPECT_EQ(exc[2], "  -55949.1,    6017.1,     1.000,     0.000,     0.000,     0.000,     0.000,     0.000");
  EXPECT_EQ(ear[2], "  -55949.1,    6017.1,       0.0,   99999.0,   99999.0,   99999.0,   99999.0,   99999.0");
  EXPECT_GT(fs::file_size(d.path() / "ens" / "gis" / "envelope.tif"), 0u);
}

// A study prepared again: refused, or with --update the new list is the study;
// members left out are reported and no longer counted or summarized.
TEST(Ensemble, PrepareUpdateMakesTheListTheStudy) {
  ScratchDir d;
  d.write("members.txt", "calm 0 0 0 1\nright 20 0 -10 1\nold 0 0 0 2\n");
  ASSERT_EQ(ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens"}).status, 0);
  ASSERT_EQ(ensemble(d.path(), {"run", "ens", "--local", "-j", "3"}).status, 0);
  d.write("members.txt", "calm 0 0 0 1\nright 10 0 -10 1\n");
  RunResult again = ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens"});
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.err.find("ens: is a study already"), std::string::npos) << again.err;
  const auto calm_time = fs::last_write_time(d.path() / "ens" / "calm" / "output" / "time.csv");

  RunResult up = ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens", "--update"});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_NE(up.out.find("prepared 2 members"), std::string::npos) << up.out;
  EXPECT_NE(up.err.find("not part of the study (left alone): old"), std::string::npos) << up.err;
  RunResult st = ensemble(d.path(), {"status", "ens"});
  EXPECT_NE(st.out.find("not part of the study: old"), std::string::npos) << st.out;
  // calm is unchanged and keeps its result; right moved and waits.
  EXPECT_NE(st.out.find("done 1, failed 0, running 0, stale 0, not started 1"), std::string::npos) << st.out;
  ASSERT_EQ(ensemble(d.path(), {"run", "ens", "--local"}).status, 0);
  EXPECT_EQ(fs::last_write_time(d.path() / "ens" / "calm" / "output" / "time.csv"), calm_time);
  RunResult sum = ensemble(d.path(), {"summarize", "ens"});
  ASSERT_EQ(sum.status, 0) << sum.err;
  EXPECT_NE(sum.out.find("summarized 2 members"), std::string::npos) << sum.out;
}

// A member's result is current while its run record's input hashes are those
// of its inputs now: a hand-edited track given back its old time, a new
// series of its own, or a changed base series (taken up by prepare --update)
// make it run again; a copy of the whole study with new times is still done.
TEST(Ensemble, MembersFollowTheirInputsByContent) {
  ScratchDir d;
  fs::create_directories(d.path() / "base");
  for (const char* f : {"card.dat", "map.dat", "depth.txt", "TyphoonTrack.dat", "e_mon.out"})
    fs::copy_file(kBase / f, d.path() / "base" / f);
  d.write("members.txt", "a 0 0 0 1\nb 0 0 -5 1\n");
  ASSERT_EQ(ensemble(d.path(), {"prepare", "base", "members.txt", "ens"}).status, 0);
  ASSERT_EQ(ensemble(d.path(), {"run", "ens", "--local"}).status, 0);
  auto status = [&](const char* study) { return ensemble(d.path(), {"status", study}).out; };
  // A member's record: a run again writes another (its inputs differ).
  auto started = [&](const char* m) { return d.read(std::string("ens/") + m + "/output/run.json"); };
  ASSERT_NE(status("ens").find("done 2, failed 0"), std::string::npos);

  // A copy of the study: every file newer than the records that listed them.
  ASSERT_EQ(std::system(("cp -r '" + (d.path() / "ens").string() + "' '" + (d.path() / "copy").string() + "'").c_str()), 0);
  for (const auto& e : fs::recursive_directory_iterator(d.path() / "copy"))
    if (e.is_regular_file() && e.path().filename() != "run.json")
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_NE(status("copy").find("done 2, failed 0, running 0, stale 0"), std::string::npos) << status("copy");

  // A's track edited by hand, its time set back as touch -r does.
  const fs::path track = d.path() / "ens" / "a" / "TyphoonTrack.dat";
  write_text(track, read_text(track) + "\n");
  fs::last_write_time(track, fs::last_write_time(d.path() / "ens" / "a" / "output" / "run.json") - std::chrono::seconds(1));
  EXPECT_NE(status("ens").find("a stale: its inputs are not those of its run: ens/a/TyphoonTrack.dat: changed since"),
            std::string::npos)
      << status("ens");
  const std::string b_before = started("b");
  std::string a_before = started("a");
  ASSERT_EQ(ensemble(d.path(), {"run", "ens", "--local"}).status, 0);
  EXPECT_NE(started("a"), a_before);  // run again
  EXPECT_EQ(started("b"), b_before);  // left alone

  // B given a series of its own: b runs again, a does not.
  const std::string base_series = read_text(d.path() / "base" / "e_mon.out");
  std::string own = base_series;
  own.replace(own.find("0.0 -0.200"), 10, "0.0 -0.150");
  d.write("ens/b/e_mon.out", own);
  a_before = started("a");
  EXPECT_NE(status("ens").find("b stale: its inputs are not those of its run: ens/b/e_mon.out"), std::string::npos);
  ASSERT_EQ(ensemble(d.path(), {"run", "ens", "--local"}).status, 0);
  EXPECT_EQ(started("a"), a_before);
  ASSERT_NE(status("ens").find("done 2, failed 0"), std::string::npos);

  // The base series changed: prepare --update gives a (the base's copy) the
  // new series and keeps b's own; b keeps its result, a is to run again.
  std::string changed = base_series;
  changed.replace(changed.find("0.0 -0.200"), 10, "0.0 -0.250");
  d.write("base/e_mon.out", changed);
  RunResult up = ensemble(d.path(), {"prepare", "base", "members.txt", "ens", "--update"});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_NE(up.out.find("prepared 2 members in ens (1 unchanged and done)"), std::string::npos) << up.out;
  EXPECT_EQ(d.read("ens/a/e_mon.out"), changed);
  EXPECT_EQ(d.read("ens/b/e_mon.out"), own);
  EXPECT_NE(status("ens").find("done 1, failed 0, running 0, stale 0, not started 1"), std::string::npos)
      << status("ens");
  ASSERT_EQ(ensemble(d.path(), {"run", "ens", "--local"}).status, 0);
  EXPECT_NE(status("ens").find("done 2, failed 0"), std::string::npos);
}

// prepare reads every input with the check of every input, before it creates
// anything: a FIFO or a device is refused at once in one line, and no study
// directory is left behind.
TEST(Ensemble, PrepareRefusesInputsThatAreNoFilesAndCreatesNothing) {
  const struct {
    const char* what;
    const char* base_series;  // a special file for the base's e_mon.out, or nullptr
    const char* members;      // the MEMBERS argument
    const char* says;
  } cases[] = {
      {"a FIFO as the base series", "fifo", "members.txt", "base/e_mon.out: is not a regular file (a FIFO)"},
      {"a device as the base series", "/dev/zero", "members.txt", "base/e_mon.out: is not a regular file (a device)"},
      {"a FIFO as the member list", nullptr, "fifo", "fifo: is not a regular file (a FIFO)"},
      {"a device as the member list", nullptr, "/dev/zero", "/dev/zero: is not a regular file (a device)"},
      {"a FIFO among the track files", nullptr, "tracks", "tracks/b.dat: is not a regular file (a FIFO)"},
      {"a bad member", nullptr, "bad.txt", "bad.txt:1: expected NAME CROSS_KM ALONG_KM DP_HPA SPEED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    fs::create_directories(d.path() / "base");
    for (const char* f : {"card.dat", "map.dat", "depth.txt", "TyphoonTrack.dat", "e_mon.out"})
      fs::copy_file(kBase / f, d.path() / "base" / f);
    ASSERT_EQ(mkfifo((d.path() / "fifo").c_str(), 0644), 0);
    if (c.base_series) {
      fs::remove(d.path() / "base" / "e_mon.out");
      if (std::string(c.base_series) == "fifo")
        ASSERT_EQ(mkfifo((d.path() / "base" / "e_mon.out").c_str(), 0644), 0);
      else
        fs::create_symlink(c.base_series, d.path() / "base" / "e_mon.out");
    }
    d.write("members.txt", "a 0 0 0 1\n");
    d.write("bad.txt", "a 0 0 x 1\n");
    fs::create_directories(d.path() / "tracks");
    fs::copy_file(kBase / "TyphoonTrack.dat", d.path() / "tracks" / "a.dat");
    ASSERT_EQ(mkfifo((d.path() / "tracks" / "b.dat").c_str(), 0644), 0);
    const RunResult r =
        run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"prepare", "base", c.members, "study"}, "timeout 60 ");
    EXPECT_EQ(r.status, 1);
    const auto err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_NE(err[0].find(c.says), std::string::npos) << err[0];
    EXPECT_FALSE(fs::exists(d.path() / "study"));
  }
}

// run-member runs only a member that prepare made: a case of someone else's
// keeps its own transcript and gets no status from the runner.
TEST(Ensemble, RunMemberLeavesACaseThatIsNoMemberAlone) {
  ScratchDir d;
  fs::create_directories(d.path() / "mine" / "output");
  for (const char* f : {"card.dat", "map.dat", "depth.txt", "TyphoonTrack.dat", "e_mon.out"})
    fs::copy_file(kBase / f, d.path() / "mine" / f);
  d.write("mine/transcript.txt", "my own notes\n");
  const RunResult r = ensemble(d.path(), {"run-member", "mine"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "surgecast-ensemble: mine: not a member directory (no run-options: surgecast-ensemble prepare "
                   "writes one into every member)\n");
  EXPECT_EQ(d.read("mine/transcript.txt"), "my own notes\n");
  for (const char* f : {"surgecast.status", "stderr.txt", "output/run.json"})
    EXPECT_FALSE(fs::exists(d.path() / "mine" / f)) << f;
}

// The run options of prepare are refused as every member's run would refuse
// them, before any member is written: a value given twice (usage, 2), a
// gauge interval that is no whole number of steps above 0 and a start that
// is no calendar time (1).
TEST(Ensemble, PrepareRefusesRunOptionsTheRunWouldRefuse) {
  const struct {
    std::vector<std::string> options;
    int status;
    const char* says;
  } cases[] = {
      {{"--gauges", "g.txt", "--gauges", "g.txt"}, 2, "prepare: --gauges given twice"},
      {{"--rasters", "r", "--rasters", "s"}, 2, "prepare: --rasters given twice"},
      {{"--gauges", "g.txt", "--gauge-every", "abc"}, 1, "--gauge-every needs a whole number of steps above 0"},
      {{"--gauges", "g.txt", "--gauge-every", "0"}, 1, "--gauge-every needs a whole number of steps above 0"},
      {{"--gauges", "g.txt", "--gauge-every", "7", "--gauge-every", "7"}, 2, "prepare: --gauge-every given twice"},
      {{"--rasters", "r", "--start", "2019-02-30T00:00"}, 1, "day 30 is not 1 to 28 (month 02 of 2019)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    ScratchDir d;
    d.write("members.txt", "a 0 0 0 1\n");
    d.write("g.txt", "pier cell 2 3\n");
    std::vector<std::string> args = {"prepare", kBase.string(), "members.txt", "study"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = ensemble(d.path(), args);
    EXPECT_EQ(r.status, c.status);
    ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(d.path() / "study"));
  }
}

// The summaries and their maps are of the listed members: directories that
// look done but are not listed count for nothing (the exceedance map of a
// study with two more of them is the same image), and a member directory
// replaced by a link to outside the study is refused, never followed:
// nothing is run or written there.
TEST(Ensemble, OnlyListedMemberDirectoriesOfTheStudyCount) {
  ScratchDir d;
  d.write("members.txt", "a 0 0 0 1\nb 10 0 -5 1\nc -10 0 5 1\n");
  fs::create_directories(d.path() / "one");
  ASSERT_EQ(ensemble(d.path() / "one", {"prepare", kBase.string(), "../members.txt", "ens"}).status, 0);
  ASSERT_EQ(ensemble(d.path() / "one", {"run", "ens", "--local", "-j", "3"}).status, 0);
  ASSERT_EQ(ensemble(d.path() / "one", {"summarize", "ens"}).status, 0);
  EXPECT_EQ(d.read("one/ens/summary/members.list").substr(d.read("one/ens/summary/members.list").find('\n') + 1),
            "a\nb\nc\n");
  ASSERT_EQ(std::system(("cp -r '" + (d.path() / "one").string() + "' '" + (d.path() / "two").string() + "'").c_str()), 0);
  // Two finished members left out of the list (as prepare --update leaves them).
  for (const char* x : {"x", "y"})
    ASSERT_EQ(std::system(("cp -r '" + (d.path() / "two" / "ens" / "a").string() + "' '" +
                           (d.path() / "two" / "ens" / x).string() + "'").c_str()),
              0);
  for (const char* study : {"one", "two"})
    ASSERT_EQ(run_program(SURGECAST_MAP_EXE, d.path() / study, {"exceedance", "ens"}).status, 0) << study;
  EXPECT_EQ(d.read("one/ens/summary/map-exceedance-0.5m.png"), d.read("two/ens/summary/map-exceedance-0.5m.png"));

  // Member b replaced by a link to a copy of it outside the study, its status gone.
  const fs::path outside = d.path() / "outside";
  ASSERT_EQ(std::system(("cp -r '" + (d.path() / "two" / "ens" / "b").string() + "' '" + outside.string() + "'").c_str()), 0);
  for (const char* f : {"surgecast.status", "transcript.txt", "stderr.txt"}) fs::remove(outside / f);
  fs::remove_all(d.path() / "two" / "ens" / "b");
  fs::create_directory_symlink(outside, d.path() / "two" / "ens" / "b");
  const std::string says = "b: is a symbolic link; a member is a directory of its own inside the study, never followed";
  RunResult st = ensemble(d.path() / "two", {"status", "ens"});
  EXPECT_NE(st.out.find("b failed: ens/" + says), std::string::npos) << st.out;
  RunResult run = ensemble(d.path() / "two", {"run", "ens", "--local"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("b failed: ens/" + says), std::string::npos) << run.err;
  RunResult one = ensemble(d.path() / "two", {"run-member", "ens/b"});
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.err.find("ens/" + says), std::string::npos) << one.err;
  for (const char* f : {"surgecast.status", "transcript.txt", "stderr.txt"}) EXPECT_FALSE(fs::exists(outside / f)) << f;
  RunResult sum = ensemble(d.path() / "two", {"summarize", "ens"});
  ASSERT_EQ(sum.status, 0) << sum.err;
  EXPECT_NE(sum.out.find("summarized 2 members"), std::string::npos) << sum.out;
  EXPECT_NE(sum.err.find("left out, not done: b (ens/" + says), std::string::npos) << sum.err;
}

// A member's files get the check of every input: a FIFO as its status file or
// as a table stops status and summarize at once with the file named, instead
// of waiting on it with the study locked.
TEST(Ensemble, MemberFilesThatAreNoFilesAreRefusedAtOnce) {
  const struct {
    const char* file;
    std::vector<std::string> command;
    int status;
    const char* says;  // on stdout for status, on stderr for summarize
  } cases[] = {
      {"surgecast.status", {"status", "ens"}, 0, "b failed: ens/b/surgecast.status: is not a regular file (a FIFO)"},
      {"output/dmax.csv", {"summarize", "ens"}, 1, "ens/b/output/dmax.csv: is not a regular file (a FIFO)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir d;
    HandStudy s{d, {}};
    s.member("a", {kAllNever, kAllNever}, {"   0.6", "   0.1"});
    s.member("b", {kAllNever, kAllNever}, {"   0.9", "   0.1"});
    fs::remove(d.path() / "ens" / "b" / c.file);
    ASSERT_EQ(mkfifo((d.path() / "ens" / "b" / c.file).c_str(), 0644), 0);
    const RunResult r = run_program(SURGECAST_ENSEMBLE_EXE, d.path(), c.command, "timeout 60 ");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
  }
}

// Holds an exclusive lock on a directory, as a runner does.
struct HeldLock {
  int fd;
  explicit HeldLock(const fs::path& dir) : fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY)) {
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { ::close(fd); }
};

// One runner per study: while the study is locked, every command that writes
// to it stops at once naming the study, and runs nothing.
TEST(Ensemble, ASecondRunnerStopsAtOnce) {
  ScratchDir d;
  d.write("members.txt", "calm 0 0 0 1\n");
  ASSERT_EQ(ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens"}).status, 0);
  HeldLock lock(d.path() / "ens");
  const std::vector<std::vector<std::string>> commands = {
      {"run", "ens", "--local"},
      {"run", "ens", "--slurm"},
      {"summarize", "ens"},
      {"prepare", kBase.string(), "members.txt", "ens", "--update"}};
  for (const auto& c : commands) {
    SCOPED_TRACE(c[0] + " " + c.back());
    RunResult r = ensemble(d.path(), c);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("surgecast-ensemble: ens: another surgecast-ensemble is working on this study"),
              std::string::npos)
        << r.err;
  }
  EXPECT_FALSE(fs::exists(d.path() / "ens" / "calm" / "transcript.txt"));
  EXPECT_FALSE(fs::exists(d.path() / "ens" / "slurm-array.sh"));
}

// A member whose directory another runner holds (a Slurm task, say) is
// running: status says so, and neither run --local nor run-member touches it.
TEST(Ensemble, AMemberHeldElsewhereIsLeftAlone) {
  ScratchDir d;
  d.write("members.txt", "calm 0 0 0 1\nright 20 0 -10 1\n");
  ASSERT_EQ(ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens"}).status, 0);
  HeldLock lock(d.path() / "ens" / "calm");
  RunResult st = ensemble(d.path(), {"status", "ens"});
  EXPECT_NE(st.out.find("done 0, failed 0, running 1, stale 0, not started 1"), std::string::npos) << st.out;
  RunResult r = ensemble(d.path(), {"run", "ens", "--local"});
  EXPECT_NE(r.status, 0);  // not every member is done
  EXPECT_NE(r.err.find("calm: running elsewhere"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(d.path() / "ens" / "calm" / "transcript.txt"));
  EXPECT_EQ(d.read("ens/right/surgecast.status"), "done\n");
  RunResult one = ensemble(d.path(), {"run-member", "ens/calm"});
  EXPECT_NE(one.status, 0);
  EXPECT_NE(one.err.find("ens/calm: is being run by another process"), std::string::npos) << one.err;
  EXPECT_FALSE(fs::exists(d.path() / "ens" / "calm" / "transcript.txt"));
  // Nor does prepare --update rewrite its inputs under it.
  const std::string track = d.read("ens/calm/TyphoonTrack.dat");
  d.write("members.txt", "calm 5 0 0 1\nright 20 0 -10 1\n");
  RunResult up = ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens", "--update"});
  EXPECT_NE(up.status, 0);
  EXPECT_NE(up.err.find("ens/calm: is running"), std::string::npos) << up.err;
  EXPECT_EQ(d.read("ens/calm/TyphoonTrack.dat"), track);
}

// A member started by a runner that is gone: status calls it stale, and the
// next run reruns it.
TEST(Ensemble, StaleMembersAreToldFromRunningOnes) {
  ScratchDir d;
  d.write("members.txt", "calm 0 0 0 1\nright 20 0 -10 1\n");
  ASSERT_EQ(ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens"}).status, 0);
  d.write("ens/calm/surgecast.status", "running\n");
  d.write("ens/calm/transcript.txt", " :::CREAD END:::\n");
  RunResult st = ensemble(d.path(), {"status", "ens"});
  EXPECT_NE(st.out.find("calm stale: started, and its runner stopped before it finished"), std::string::npos)
      << st.out;
  EXPECT_NE(st.out.find("done 0, failed 0, running 0, stale 1, not started 1"), std::string::npos) << st.out;
  ASSERT_EQ(ensemble(d.path(), {"run", "ens", "--local"}).status, 0);
  EXPECT_EQ(d.read("ens/calm/surgecast.status"), "done\n");
}

// Processes whose working directory is `dir`.
std::vector<pid_t> processes_in(const fs::path& dir) {
  std::vector<pid_t> v;
  const fs::path want = fs::canonical(dir);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string n = e.path().filename().string();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    const fs::path cwd = fs::read_symlink(e.path() / "cwd", ec2);
    if (!ec2 && cwd == want) v.push_back(static_cast<pid_t>(std::stol(n)));
  }
  return v;
}

// Waits (polling, at most `seconds`) until `done` holds.
bool wait_for(const std::function<bool()>& done, int seconds) {
  for (int n = 0; n < seconds * 10; ++n) {
    if (done()) return true;
    ::usleep(100000);
  }
  return done();
}

// Members die with their runner: killed outright, or stopped by a signal.
TEST(Ensemble, MembersDieWithTheirRunner) {
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(sig == SIGKILL ? "SIGKILL" : "SIGTERM");
    ScratchDir d;
    d.write("members.txt", "long 0 0 0 1\n");
    ASSERT_EQ(ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens"}).status, 0);
    // Nearly 69 days of model time in 1 s steps (5.9 million steps): this
    // member runs for minutes unless it is stopped.
    std::string card = d.read("ens/long/card.dat");
    card.replace(card.find("20.0 1250.0"), 4, "1.0");
    d.write("ens/long/card.dat", card);
    d.write("ens/long/e_mon.out", "0.0 0.0\n99000.0 0.0\n");
    const fs::path member = d.path() / "ens" / "long";
    const pid_t runner = ::fork();
    if (runner == 0) {
      ::chdir(d.path().c_str());
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl(SURGECAST_ENSEMBLE_EXE, SURGECAST_ENSEMBLE_EXE, "run", "ens", "--local", static_cast<char*>(nullptr));
      _exit(127);
    }
    const bool started = wait_for(
        [&] { return read_text(member / "transcript.txt").find(":::CAL START:::") != std::string::npos; }, 60);
    ASSERT_TRUE(started);
    ASSERT_EQ(::kill(runner, sig), 0);
    int st = 0;
    ::waitpid(runner, &st, 0);
    const bool gone = wait_for([&] { return processes_in(member).empty(); }, 30);
    EXPECT_TRUE(gone) << "the member outlived its runner";
    for (pid_t p : processes_in(member)) ::kill(p, SIGKILL);  // the orphans, if any
    wait_for([&] { return processes_in(member).empty(); }, 10);
    RunResult s = ensemble(d.path(), {"status", "ens"});
    EXPECT_NE(s.out.find("long stale:"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("running 0, stale 1"), std::string::npos) << s.out;
  }
}

// Runs the ensemble tool with no room for any file byte (RLIMIT_FSIZE 0, as
// on a full disk: a write fails, with "File too large"); stdout is dropped.
RunResult ensemble_without_room(const fs::path& dir, const std::vector<std::string>& args) {
  int err[2];
  EXPECT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::chdir(dir.c_str());
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_FSIZE, &none);
    ::signal(SIGXFSZ, SIG_IGN);
    std::vector<char*> argv{const_cast<char*>(SURGECAST_ENSEMBLE_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(SURGECAST_ENSEMBLE_EXE, argv.data());
    _exit(127);
  }
  ::close(err[1]);
  RunResult r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
  ::close(err[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// On a full disk the summaries stay as they were, and the error names the
// file and the reason.
TEST(Ensemble, SummariesAreWrittenAllOrNothing) {
  ScratchDir d;
  HandStudy s{d, {}};
  s.member("a", {kAllNever, kAllNever}, {"   0.6", "   0.1"});
  fs::create_directories(d.path() / "ens" / "summary");
  for (const char* f : {"envelope.csv", "exceedance.csv", "earliest.csv"}) d.write(std::string("ens/summary/") + f, "old\n");
  RunResult r = ensemble_without_room(d.path(), {"summarize", "ens"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("ens/summary/envelope.csv: write failed: File too large"), std::string::npos) << r.err;
  for (const char* f : {"envelope.csv", "exceedance.csv", "earliest.csv"})
    EXPECT_EQ(d.read(std::string("ens/summary/") + f), "old\n") << f;
}

// A member on a full disk: its failure keeps its reason, and a status that
// cannot be written is reported with the file and the reason, never left empty.
TEST(Ensemble, AMemberOnAFullDiskKeepsItsReason) {
  ScratchDir d;
  d.write("members.txt", "calm 0 0 0 1\n");
  ASSERT_EQ(ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens"}).status, 0);
  RunResult r = ensemble_without_room(d.path(), {"run", "ens", "--local"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("calm failed: surgecast: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("calm failed: \n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ens/calm/surgecast.status: write failed: File too large"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(d.path() / "ens" / "calm" / "surgecast.status") &&
               fs::file_size(d.path() / "ens" / "calm" / "surgecast.status") == 0);
}


// What a command lacks, it names: a study that is not there, where to run
// the members, and a run with nothing left to do says so.
TEST(Ensemble, CommandsSayWhatIsMissingAndWhenAllIsDone) {
  ScratchDir d;
  for (const std::vector<std::string>& c : std::vector<std::vector<std::string>>{
           {"run", "nowhere", "--local"}, {"summarize", "nowhere"}, {"status", "nowhere"}}) {
    const RunResult r = ensemble(d.path(), c);
    EXPECT_EQ(r.status, 1) << c[0];
    EXPECT_EQ(r.err, "surgecast-ensemble: nowhere: study directory not found\n") << c[0];
  }
  d.write("members.txt", "calm 0 0 0 1\n");
  ASSERT_EQ(ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens"}).status, 0);
  const RunResult where = ensemble(d.path(), {"run", "ens"});
  EXPECT_EQ(where.status, 2);
  EXPECT_NE(where.err.find("run ens needs where: add --local [-j N] to run the members here, or --slurm"),
            std::string::npos)
      << where.err;
  ASSERT_EQ(ensemble(d.path(), {"run", "ens", "--local"}).status, 0);
  const RunResult again = ensemble(d.path(), {"run", "ens", "--local"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "all 1 member done\n");
}

}  // namespace
}  // namespace surgecast
