// Help and messages of the tools through their executables: per-command help,
// --opt=value, and errors that say where they looked.
#include <gtest/gtest.h>

#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

TEST(Messages, EnsembleCommandHelpAndAMissingStudy) {
  ScratchDir d;
  RunResult prepare = run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"prepare", "--help"});
  EXPECT_EQ(prepare.status, 0);
  EXPECT_NE(prepare.out.find("  prepare BASE_CASE MEMBERS OUTDIR"), std::string::npos) << prepare.out;
  EXPECT_NE(prepare.out.find("NAME CROSS_KM ALONG_KM DP_HPA SPEED"), std::string::npos);
  EXPECT_EQ(prepare.out.find("summarize"), std::string::npos);  // only that command
  RunResult run = run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"run", "-h"});
  EXPECT_NE(run.out.find("run OUTDIR --local [-j N]"), std::string::npos);
  EXPECT_NE(run.out.find("run OUTDIR --slurm"), std::string::npos);
  // -j=N is -j N: a count that is not one is refused as such.
  RunResult j = run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"run", "study", "--local", "-j=x"});
  EXPECT_EQ(j.status, 2);
  EXPECT_NE(j.err.find("-j needs a count of 1 or more"), std::string::npos) << j.err;
  RunResult status = run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"status", "no-such-study"});
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.err, "surgecast-ensemble: no-such-study: study directory not found\n");
}

}  // namespace
}  // namespace surgecast
