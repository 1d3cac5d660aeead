// Every program's report goes to standard output: when that cannot be
// written (a full disk, here /dev/full), the program says so in one line on
// stderr and ends non-zero, instead of exiting 0 with nothing delivered.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

const fs::path kBase = fs::path(SURGECAST_TEST_DATA) / "regression" / "small-bay" / "case";

TEST(StandardOutput, AFullStandardOutputIsAnError) {
  ScratchDir d;
  // A finished case, and a study of one finished member.
  fs::create_directories(d.path() / "bay" / "output");
  for (const char* f : {"card.dat", "map.dat", "depth.txt", "TyphoonTrack.dat", "e_mon.out"})
    fs::copy_file(kBase / f, d.path() / "bay" / f);
  ASSERT_EQ(run_surgecast(d.path() / "bay").status, 0);
  d.write("members.txt", "calm 0 0 0 1\n");
  ASSERT_EQ(run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"prepare", kBase.string(), "members.txt", "ens"}).status, 0);
  ASSERT_EQ(run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"run", "ens", "--local"}).status, 0);
  const struct {
    const char* exe;
    std::vector<std::string> args;
  } cases[] = {
      {SURGECAST_EXE, {"--help"}},
      {SURGECAST_EXE, {"--version"}},
      {SURGECAST_EXE, {"check", "bay"}},
      {SURGECAST_EXE, {"check", "--help"}},
      {SURGECAST_MAP_EXE, {"--help"}},
      {SURGECAST_MAP_EXE, {"--version"}},
      {SURGECAST_MAP_EXE, {"summary", "bay"}},
      {SURGECAST_ENSEMBLE_EXE, {"--help"}},
      {SURGECAST_ENSEMBLE_EXE, {"--version"}},
      {SURGECAST_ENSEMBLE_EXE, {"status", "--help"}},
      {SURGECAST_ENSEMBLE_EXE, {"status", "ens"}},
      {SURGECAST_ENSEMBLE_EXE, {"summarize", "ens"}},
  };
  for (const auto& c : cases) {
    std::string cmd = "cd '" + d.path().string() + "' && '" + c.exe + "'", shown = fs::path(c.exe).filename().string();
    for (const auto& a : c.args) {
      cmd += " '" + a + "'";
      shown += " " + a;
    }
    // The same command to a file succeeds: only the full device fails it.
    EXPECT_EQ(std::system((cmd + " > out.txt 2> err.txt").c_str()), 0) << shown << ": " << d.read("err.txt");
    const int st = std::system((cmd + " > /dev/full 2> err.txt").c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << shown;
    const auto err = lines_of(d.read("err.txt"));
    ASSERT_EQ(err.size(), 1u) << shown << ": " << d.read("err.txt");
    EXPECT_NE(err[0].find(": standard output: cannot write: No space left on device"), std::string::npos)
        << shown << ": " << err[0];
  }
}

}  // namespace
}  // namespace surgecast
