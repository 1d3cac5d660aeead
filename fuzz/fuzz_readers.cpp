// libFuzzer target for one reader (FUZZ_TARGET names it). Any outcome but a
// clean read or an input error (surgecast::Error) is a bug: a crash, a
// sanitizer report, a hang, or another exception escaping.
#include <cstddef>
#include <cstdint>

#include "io/error.h"
#include "state/parallel.h"
#include "targets.h"
#ifdef FUZZ_RESULTS
#include "results_targets.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  surgecast::set_flush_to_zero();
  try {
    const std::string text(reinterpret_cast<const char*>(data), size);
#ifdef FUZZ_RESULTS
    surgecast::fuzz::one_results_input(FUZZ_TARGET, text);
#else
    surgecast::fuzz::one_input(FUZZ_TARGET, text);
#endif
  } catch (const surgecast::Error&) {
    // an input error, reported as the program would
  }
  return 0;
}
