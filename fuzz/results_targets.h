#pragma once
// One input for a fuzz target of the results module's option files:
// "gauges" (a --gauges file, on a small grid in the fixed frame) or
// "placement" (a --place file). Throws surgecast::Error for an input error,
// as the program would report it.
#include <string>

#include "results/gauges.h"
#include "results/placement.h"
#include "targets.h"

namespace surgecast::fuzz {

inline void one_results_input(const std::string& target, const std::string& text) {
  if (target == "gauges") {
    const Model m = small_grid();
    (void)results::parse_gauges(text, "gauges.txt", results::fixed_frame(m.p), m.p);
  }
  if (target == "placement") (void)results::parse_placement(text, "place.txt");
}

}  // namespace surgecast::fuzz
