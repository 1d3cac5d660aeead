// Set once for every test process, before the tests run.
#include <omp.h>

#include "driver/driver.h"

namespace {

// Flush-to-zero is on in the test thread as in the program, so kernels run
// from the tests see the arithmetic of a run.
const bool kFtz = (surgecast::enable_flush_to_zero(), true);

// Many test processes run at once, each running the program many times; the
// test grids are small, so the program and the kernels run them on one
// thread each unless a test asks for more (OMP_NUM_THREADS is left to the
// tests that are about threads). OpenMP code of the tests themselves gets a
// few threads.
const bool kThreads = [] {
  omp_set_num_threads(2);
  return true;
}();

}  // namespace
