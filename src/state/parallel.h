#pragma once
// Loops over independent grid lines or cells, spread over OpenMP threads.
// Flush-to-zero is a per-thread setting, so every thread that runs model code
// sets it on entry. The arithmetic of an iteration does not depend on which
// thread runs it, so results are the same for any thread count.
#include <xmmintrin.h>

namespace surgecast {

inline void set_flush_to_zero() { _mm_setcsr(_mm_getcsr() | 0x8000u); }

// f(n) for n = lo..hi, each thread taking one contiguous block of n (so that
// neighbouring lines share its cache), or blocks of `chunk` when given.
template <class F>
void parallel_for(int lo, int hi, F&& f, int chunk = 0) {
#pragma omp parallel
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
