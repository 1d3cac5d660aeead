// libFuzzer targets for the input readers and the free-format parser. Any
// outcome but a clean read or an input error (surgecast::Error) is a bug: a
// crash, a sanitizer report, a hang, or another exception escaping.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "driver/readers.h"
#include "io/error.h"
#include "io/free_format.h"
#include "state/parallel.h"

using namespace surgecast;

namespace {

Model small_grid() {
  Model m;
  m.p.IM = 5;
  m.p.JM = 7;
  m.p.DX = 250;
  m.p.DY = 250;
  m.p.TIDE = 0.5f;
  m.allocate();
  return m;
}

void one_input(const std::string& text) {
  std::ostringstream sink;
  io::Transcript out(sink);
#if defined(FUZZ_CARD)
  Model m;
  CREAD(m, io::TextFile("card.dat", text), out);
#elif defined(FUZZ_MAP)
  Model m = small_grid();
  MPREAD(m, io::TextFile("map.dat", text));
#elif defined(FUZZ_DEPTH)
  Model m = small_grid();
  DPREAD(m, io::TextFile("depth.txt", text));
#elif defined(FUZZ_TRACK)
  Model m = small_grid();
  TYREAD(m, io::TextFile("TyphoonTrack.dat", text), out);
#elif defined(FUZZ_SERIES)
  Model m = small_grid();
  EMREAD(m, io::TextFile("e_mon.out", text), out);
#elif defined(FUZZ_FREE_FORMAT)
  // The first byte picks a list of up to eight integers and reals; records
  // are read until the end of the file.
  if (text.empty()) return;
  const unsigned char pick = static_cast<unsigned char>(text[0]);
  const int n = 1 + (pick & 7);
  float reals[8] = {};
  int ints[8] = {};
  Target targets[8];
  for (int k = 0; k < n; ++k)
    targets[k] = (pick >> (k % 5 + 3)) & 1 ? Target::integer(ints[k], "i") : Target::real(reals[k], "r");
  io::FreeFormatReader in(io::TextFile("f.dat", text.substr(1)));
  for (int rec = 0; rec < 1000; ++rec)
    if (!in.read(std::span<const Target>(targets, static_cast<size_t>(n)), true)) break;
#else
#error "define one FUZZ_ target"
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_flush_to_zero();
  try {
    one_input(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const Error&) {
    // an input error, reported as the program would
  }
  return 0;
}
