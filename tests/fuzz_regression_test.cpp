// Inputs kept from fuzzing: each reader either reads them or stops with an
// input error; nothing else may happen.
#include <gtest/gtest.h>

#include <sstream>

#include "../fuzz/targets.h"
#include "io/error.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

TEST(FuzzRegression, KeptInputsReadOrFailCleanly) {
  int replayed = 0;
  for (const auto& dir : fs::directory_iterator(fs::path(SURGECAST_TEST_DATA) / "fuzz")) {
    // (The results module's option files: tests/results_fuzz_test.cpp.)
    if (dir.path().filename() == "gauges" || dir.path().filename() == "placement") continue;
    for (const auto& f : fs::directory_iterator(dir.path())) {
      try {
        fuzz::one_input(dir.path().filename().string(), read_text(f.path()));
      } catch (const Error& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
      }
      ++replayed;
    }
  }
  EXPECT_GE(replayed, 10);
}

}  // namespace
}  // namespace surgecast
