// Inputs kept for fuzzing the results module's option files: the gauge and
// placement readers either read them or stop with an input error.
#include <gtest/gtest.h>

#include "../fuzz/results_targets.h"
#include "io/error.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

TEST(FuzzRegression, KeptOptionFilesReadOrFailCleanly) {
  int replayed = 0;
  for (const char* target : {"gauges", "placement"})
    for (const auto& f : fs::directory_iterator(fs::path(SURGECAST_TEST_DATA) / "fuzz" / target)) {
      try {
        fuzz::one_results_input(target, read_text(f.path()));
      } catch (const Error& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
      }
      ++replayed;
    }
  EXPECT_GE(replayed, 4);
}

}  // namespace
}  // namespace surgecast
