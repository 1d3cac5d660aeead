#pragma once
// Wall-clock time of the phases of the time loop, for PhaseTimes.
#include <chrono>

#include "solver/step.h"

namespace surgecast {

// Adds the time until the next mark to a phase (nothing without times).
class Stopwatch {
 public:
  explicit Stopwatch(PhaseTimes* t) : t_(t), last_(t ? Clock::now() : Clock::time_point{}) {}
  void mark(PhaseTimes::Phase p) {
    if (!t_) return;
    const auto now = Clock::now();
    t_->seconds[p] += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

 private:
  using Clock = std::chrono::steady_clock;
  PhaseTimes* t_;
  Clock::time_point last_;
};

}  // namespace surgecast
