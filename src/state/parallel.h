#pragma once
// Loops over independent grid lines or cells, spread over OpenMP threads.
// Flush-to-zero is a per-thread setting, so every thread that runs model code
// sets it on entry. The arithmetic of an iteration does not depend on which
// thread runs it, so results are the same for any thread count.
#include <omp.h>
#include <xmmintrin.h>

#include <algorithm>

// Before a cell loop whose grids are distinct: the iterations are
// independent, so the compiler may run them in vector lanes without checking
// the pointers for overlap at run time.
// (clang checks at run time by itself.)
#if defined(__GNUC__) && !defined(__clang__)
#define SURGECAST_INDEPENDENT_CELLS _Pragma("GCC ivdep")
#else
#define SURGECAST_INDEPENDENT_CELLS
#endif

namespace surgecast {

inline void set_flush_to_zero() { _mm_setcsr(_mm_getcsr() | 0x8000u); }

// Below this many grid cells a parallel region costs more than it saves, and
// the loops run on the calling thread (SURGECAST_PARALLEL_MIN_CELLS overrides).
int parallel_min_cells();
// The size of the grid being stepped, set when a model is allocated.
int& grid_cells();

// Whether loops over the grid being stepped run on several threads, and on
// how many.
inline bool run_in_parallel() { return grid_cells() >= parallel_min_cells(); }
inline int parallel_threads() { return run_in_parallel() ? omp_get_max_threads() : 1; }

// Width of the blocks of lines that are solved side by side, one block per
// thread: the wider the block, the longer the runs of memory each step of it
// reads. A multiple of `align`, at least `least`.
inline int block_width(int lines, int least, int align) {
  const int threads = parallel_threads();
  const int w = (lines + threads - 1) / threads;
  return std::max(least, (w + align - 1) / align * align);
}

// f(n) for n = lo..hi, each thread taking one contiguous block of n (so that
// neighbouring lines share its cache), or blocks of `chunk` when given.
template <class F>
void parallel_for(int lo, int hi, F&& f, int chunk = 0) {
#pragma omp parallel if (run_in_parallel())
  {
    set_flush_to_zero();
    if (chunk > 0) {
#pragma omp for schedule(static, chunk)
      for (int n = lo; n <= hi; ++n) f(n);
    } else {
#pragma omp for schedule(static)
      for (int n = lo; n <= hi; ++n) f(n);
    }
  }
}

}  // namespace surgecast
