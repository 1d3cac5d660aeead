#include "driver/driver.h"

#include <xmmintrin.h>

#include "driver/check.h"
#include "driver/readers.h"
#include "io/format.h"
#include "state/parallel.h"

namespace surgecast {

void enable_flush_to_zero() { set_flush_to_zero(); }
bool flush_to_zero_enabled() { return (_mm_getcsr() & 0x8000u) != 0; }

void run(Model& m, const std::filesystem::path& dir, io::Transcript& out, const CalHooks& hooks) {
  enable_flush_to_zero();
  m.p.T0 = 0.0f;
  m.p.WET_DEPTH = 0.2f;
  auto marker = [&](const char* text) { out.line(io::FreeLine().text(text).str()); };
  CREAD(m, dir, out);
  marker(":::CREAD END:::");
  MPREAD(m, dir);
  marker(":::MPREAD END:::");
  DPREAD(m, dir);
  marker(":::DPREAD END:::");
  TYREAD(m, dir, out);
  EMREAD(m, dir, out);
  marker(":::ERIC END:::");
  marker(":::CAL START:::");
  // The case check's findings, as warnings before the first step; they leave
  // the run as it is.
  CalHooks h = hooks;
  if (hooks.warn) {
    std::vector<CaseProblem> found;
    try {
      found = check_read_case(m, dir, false);
    } catch (const std::exception&) {
    }
    h.before_first_step = [&hooks, found] {
      for (const CaseProblem& p : found) hooks.warn(p.where_what());
      if (hooks.before_first_step) hooks.before_first_step();
    };
  }
  CAL(m, dir, out, h);
  marker(":::CAL END:::");
}

}  // namespace surgecast
