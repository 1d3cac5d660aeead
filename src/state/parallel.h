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

// Before a function of cell loops that the step runs over every cell: built
// also for AVX2 and AVX-512, the widest the processor runs is picked when the
// program starts (the build itself runs on any x86-64). The lanes do the
// operations of the scalar loop, and neither set enables FMA, so every
// version gives the same bits.
#if defined(__x86_64__) && defined(__GNUC__)
#define SURGECAST_WIDE_CELLS __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define SURGECAST_WIDE_CELLS
#endif

namespace surgecast {

inline void set_flush_to_zero() { _mm_setcsr(_mm_getcsr() | 0x8000u); }

// f(n) for n = lo..hi on `threads` threads (no more than there are blocks),
// each taking one contiguous block of n (so that neighbouring lines share its
// cache), or blocks of `chunk` when given. Outside the time step's own region
// (see the step schedule).
template <class F>
void parallel_for(int threads, int lo, int hi, F&& f, int chunk = 0) {
  threads = std::max(1, std::min(threads, chunk > 0 ? (hi - lo + chunk) / chunk : hi - lo + 1));
  if (threads == 1) {  // no region: the runtime would still wake a barrier by a system call
    for (int n = lo; n <= hi; ++n) f(n);
    return;
  }
#pragma omp parallel num_threads(threads) if (threads > 1)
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

// A barrier of the calling region's team. A team of one has nothing to wait
// for, and the runtime's barrier would still cost a system call.
inline void team_barrier(int threads) {
  if (threads > 1) {
#pragma omp barrier
  }
}

}  // namespace surgecast
