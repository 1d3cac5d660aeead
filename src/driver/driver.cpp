#include "driver/driver.h"

#include <xmmintrin.h>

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
  TYREAD(m, dir, out, hooks.track_position);
  EMREAD(m, dir, out);
  marker(":::ERIC END:::");
  marker(":::CAL START:::");
  CAL(m, dir, out, hooks);
  marker(":::CAL END:::");
}

}  // namespace surgecast
