// Results do not depend on the number of threads, and every thread that runs
// model code flushes subnormal results to zero.
#include <gtest/gtest.h>
#include <omp.h>
#include <xmmintrin.h>

#include <cfloat>
#include <cstdlib>

#include "state/parallel.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

std::map<std::string, std::string> outputs_of(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = read_text(e.path());
  // The run record holds the times and the thread count of its run.
  files.erase("output/run.json");
  return files;
}

// 0 stands for every processor the test may run on.
int thread_count(int n) { return n > 0 ? n : omp_get_num_procs(); }

RunResult run_with_threads(const fs::path& dir, int threads) {
  // Small grids run on one thread unless told otherwise; OMP_NUM_THREADS tells.
  return run_program("env", dir, {"OMP_NUM_THREADS=" + std::to_string(thread_count(threads)), SURGECAST_EXE});
}

// One ctest entry per thread count, so that the counts run side by side with
// the rest of the suite (each entry takes the processors its run keeps busy;
// see tests/schedule.cmake).
std::string count_name(const testing::TestParamInfo<int>& info) {
  if (info.param == 1) return "1Thread";
  return info.param > 0 ? std::to_string(info.param) + "Threads" : "AllProcessors";
}

// The stored small-bay results (made by the one-line-after-another solver)
// come out of every thread count.
class StoredResults : public testing::TestWithParam<int> {};

TEST_P(StoredResults, ComeOutOf) {
  const fs::path kCase = fs::path(SURGECAST_TEST_DATA) / "regression" / "small-bay";
  const int threads = thread_count(GetParam());
  ScratchDir d;
  for (const auto& e : fs::directory_iterator(kCase / "case")) fs::copy_file(e.path(), d.path() / e.path().filename());
  fs::create_directories(d.path() / "output");
  RunResult r = run_with_threads(d.path(), threads);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, read_text(kCase / "expected" / "stdout.txt")) << threads;
  for (const auto& e : fs::directory_iterator(kCase / "expected" / "output"))
    EXPECT_EQ(d.read("output/" + e.path().filename().string()), read_text(e.path()))
        << e.path().filename() << " with " << threads << " threads";
  EXPECT_EQ(d.read("tempE.dat"), read_text(kCase / "expected" / "tempE.dat"));
}

INSTANTIATE_TEST_SUITE_P(Threads, StoredResults, testing::Values(1, 2, 3, 8, 0), count_name);

// Odd sizes (partial blocks of lines, tails of four-face groups), walls and
// closed cells, a storm and a surge that floods the low land while the run
// lasts (cells turning wet): the same files for a thread count as for one
// thread.
class OddGrids : public testing::TestWithParam<int> {};

TEST_P(OddGrids, AgreeWithOneThread) {
  ScratchDir base;
  // 61 x 37 cells, 2 hours of 10 s steps; the surge peaks at 1.5 h.
  const std::string gen = std::string("python3 '") + SURGECAST_SOURCE_DIR +
                          "/examples/bay/make_case.py' --im 61 --jm 37 --dt 10 --hours 2 --closest-hour 1 "
                          "--surge 1.5 --out '" + base.path().string() + "' > /dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  std::map<std::string, std::string> first;
  for (int threads : {1, GetParam()}) {
    ScratchDir d;
    // The generator's files; it makes an empty output/ too.
    for (const auto& e : fs::directory_iterator(base.path()))
      if (e.is_regular_file()) fs::copy_file(e.path(), d.path() / e.path().filename());
    fs::create_directories(d.path() / "output");
    RunResult r = run_with_threads(d.path(), threads);
    ASSERT_EQ(r.status, 0) << r.err;
    auto files = outputs_of(d.path());
    files["stdout"] = r.out;
    if (first.empty())
      first = files;
    else
      EXPECT_TRUE(files == first) << thread_count(threads) << " threads differ from 1";
  }
  EXPECT_GT(first.size(), 8u);
  // The surge reaches the land: land cells with an arrival time at 0.2 m.
  const auto times = lines_of(first["output/time.csv"]);
  int flooded = 0;
  for (size_t n = 1; n < times.size(); ++n)
    if (std::stof(times[n].substr(22, 10)) < 99999.0f) ++flooded;
  EXPECT_GT(flooded, 100);
}

INSTANTIATE_TEST_SUITE_P(Threads, OddGrids, testing::Values(2, 3, 8, 0), count_name);

TEST(Threads, FlushToZeroInEveryThread) {
  const int all = omp_get_num_procs();
  const unsigned saved = _mm_getcsr();
  // Start from threads without it.
  _mm_setcsr(saved & ~0x8000u);
#pragma omp parallel num_threads(all)
  _mm_setcsr(_mm_getcsr() & ~0x8000u);
  const int n = 4 * all;
  std::vector<int> ftz(static_cast<size_t>(n), 0), flushed(static_cast<size_t>(n), 0), threads(static_cast<size_t>(n));
  parallel_for(all, 0, n - 1, [&](int k) {
    ftz[static_cast<size_t>(k)] = flush_to_zero_enabled();
    volatile float tiny = FLT_MIN;
    flushed[static_cast<size_t>(k)] = tiny * 0.5f == 0.0f;
    threads[static_cast<size_t>(k)] = omp_get_thread_num();
  }, 1);
  _mm_setcsr(saved);
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(ftz[static_cast<size_t>(k)], 1) << "thread " << threads[static_cast<size_t>(k)];
    EXPECT_EQ(flushed[static_cast<size_t>(k)], 1);
  }
}

}  // namespace
}  // namespace surgecast
