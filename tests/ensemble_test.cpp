// surgecast-ensemble: members from perturbations, local runs that survive a
// failing member and resume, and summaries checked on hand-made members.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

// The members' thread count: a user's OMP_NUM_THREADS is passed on as it is;
// without one the cores are shared out between the members run at once. A
// stand-in simulator beside a copy of the runner records what it was given.
TEST(Ensemble, LocalRunsKeepTheUsersThreadCount) {
  ScratchDir d;
  d.write("members.txt", "a 0 0 0 1\nb 0 0 -5 1\n");
  ASSERT_EQ(ensemble(d.path(), {"prepare", kBase.string(), "members.txt", "ens"}).status, 0);
  fs::create_directories(d.path() / "bin");
  fs::copy_file(SURGECAST_ENSEMBLE_EXE, d.path() / "bin" / "surgecast-ensemble");
  d.write("bin/surgecast", "#!/bin/sh\necho \"${OMP_NUM_THREADS:-unset}\" > threads.txt\n");
  fs::permissions(d.path() / "bin" / "surgecast", fs::perms::owner_all);
  const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  const struct {
    const char* env;
    std::string expected;
  } cases[] = {{"OMP_NUM_THREADS=3", "3\n"}, {"-u OMP_NUM_THREADS", std::to_string(std::max(1L, cores / 2)) + "\n"}};
  for (const auto& c : cases) {
    for (const char* m : {"a", "b"}) fs::remove(d.path() / "ens" / m / "surgecast.status");
    const std::string cmd = "cd '" + d.path().string() + "' && env " + c.env +
                            " bin/surgecast-ensemble run ens --local -j 2 > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << c.env;
    for (const char* m : {"a", "b"}) EXPECT_EQ(d.read(std::string("ens/") + m + "/threads.txt"), c.expected) << c.env;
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
    EXPECT_NEAR(calm[k][0], base[k][0], 1e-5);
    // The storm heads north-east: to its right lies south-east, 20 km away.
    const double dn = (right[k][0] - base[k][0]) * 110.57;
    const double de = (right[k][1] - base[k][1]) * 111.32 * std::cos(base[k][0] * M_PI / 180.0);
    EXPECT_NEAR(std::hypot(dn, de), 20.0, 0.05);
    EXPECT_LT(dn, 0.0);
    EXPECT_GT(de, 0.0);
    EXPECT_NEAR(right[k][2], base[k][2] - 10.0, 1e-3);
  }
  EXPECT_NE(read_text(d.path() / "ens" / "fast" / "TyphoonTrack.dat").find("\n30\n"), std::string::npos);
  d.write("ens/broken/depth.txt", "header only\n");

  RunResult r = ensemble(d.path(), {"run", "ens", "--local", "-j", "2"});
  EXPECT_NE(r.status, 0);  // one member failed
  EXPECT_NE(r.err.find("broken failed: surgecast: depth.txt:2: expected a real number (elevation), found end of file"),
            std::string::npos)
      << r.err;
  for (const char* m : {"calm", "right", "fast"}) EXPECT_EQ(d.read(std::string("ens/") + m + "/surgecast.status"), "done\n");
  RunResult s = ensemble(d.path(), {"status", "ens"});
  EXPECT_NE(s.out.find("done 3, failed 1, running 0, not started 0"), std::string::npos) << s.out;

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
  for (const char* map : {"envelope", "exceedance", "earliest"}) {
    RunResult m = run_program(SURGECAST_MAP_EXE, d.path(), {map, "ens"});
    EXPECT_EQ(m.status, 0) << map << ": " << m.err;
    EXPECT_GT(fs::file_size(d.path() / "ens" / "summary" / (std::string("map-") + map + ".png")), 1000u);
  }
}

// Two members written by hand: the summaries follow by counting.
TEST(Ensemble, SummariesOfHandMadeMembers) {
  ScratchDir d;
  const char* never = "   99999.0";
  auto member = [&](const std::string& name, const std::vector<std::string>& time, const std::vector<std::string>& dmax) {
    fs::create_directories(d.path() / "ens" / name / "output");
    d.write("ens/" + name + "/card.dat", "-\n");
    d.write("ens/" + name + "/surgecast.status", "done\n");
    std::string t = " x,y,t00,t01,t02,t03,t04,t05\n", m = " x,y,dmax\n";
    for (size_t k = 0; k < time.size(); ++k) {
      t += "  -25999.1,   -8932.9," + time[k] + "\n";
      m += "-25999.1, -8932.9," + dmax[k] + "\n";
    }
    d.write("ens/" + name + "/output/time.csv", t);
    d.write("ens/" + name + "/output/dmax.csv", m);
  };
  const std::string all_never = std::string(never) + "," + never + "," + never + "," + never + "," + never + "," + never;
  member("a", {"      10.0,      20.0," + std::string(never) + "," + never + "," + never + "," + never, all_never},
         {"   0.6", "   0.1"});
  member("b", {"       5.0," + std::string(never) + "," + never + "," + never + "," + never + "," + never, all_never},
         {"   0.3", "******"});
  member("c", {all_never, all_never}, {"   9.9", "   0.0"});
  d.write("ens/c/surgecast.status", "failed: surgecast: something\n");  // not counted
  ASSERT_EQ(ensemble(d.path(), {"summarize", "ens"}).status, 0);
  EXPECT_EQ(d.read("ens/summary/envelope.csv"),
            " x,y,dmax\n  -25999.1,   -8932.9,   0.6\n  -25999.1,   -8932.9,******\n");
  EXPECT_EQ(d.read("ens/summary/exceedance.csv"),
            " x,y,p00,p01,p02,p03,p04,p05\n"
            "  -25999.1,   -8932.9,     1.000,     0.500,     0.000,     0.000,     0.000,     0.000\n"
            "  -25999.1,   -8932.9,     0.000,     0.000,     0.000,     0.000,     0.000,     0.000\n");
  EXPECT_EQ(d.read("ens/summary/earliest.csv"),
            " x,y,t00,t01,t02,t03,t04,t05\n"
            "  -25999.1,   -8932.9,       5.0,      20.0,   99999.0,   99999.0,   99999.0,   99999.0\n"
            "  -25999.1,   -8932.9,   99999.0,   99999.0,   99999.0,   99999.0,   99999.0,   99999.0\n");
}

}  // namespace
}  // namespace surgecast
