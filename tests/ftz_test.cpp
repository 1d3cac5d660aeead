// Flush-to-zero is on in the test thread as in the program (see
// process_setup.cpp), so kernels run from the tests see the arithmetic of a
// run.
#include <gtest/gtest.h>

#include <cfloat>

#include "driver/driver.h"

namespace {

TEST(FlushToZero, SubnormalResultsBecomeZero) {
  EXPECT_TRUE(surgecast::flush_to_zero_enabled());
  volatile float tiny = FLT_MIN;
  volatile float half = tiny * 0.5f;
  EXPECT_EQ(half, 0.0f);
}

}  // namespace
