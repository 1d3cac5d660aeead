// surgecast: one storm-surge run in the working directory.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "driver/driver.h"
#include "io/error.h"

namespace {

const char* kUsage =
    "Usage: surgecast [--help | --version]\n"
    "\n"
    "Simulates the storm surge of one typhoon on a coastal grid. Run it with no\n"
    "arguments in a case directory holding the five inputs:\n"
    "  card.dat          control parameters (time step, spacings, grid size, output interval)\n"
    "  map.dat           one-digit cell codes per grid row (0 sea, >0 land, 2 closed)\n"
    "  depth.txt         ground and sea-bed elevations per grid row\n"
    "  TyphoonTrack.dat  track interval and storm positions and central pressures\n"
    "  e_mon.out         water-level series at the open edge (also sets the run length)\n"
    "\n"
    "The directory output must exist; the run writes into it\n"
    "  output/outNNN.dat  water-level snapshots every KOUT steps\n"
    "  output/time.csv    arrival times of 0.2, 0.5, 0.7, 1, 2 and 3 m of flood on land\n"
    "  output/dmax.csv    largest flood depth on land\n"
    "  output/Xmax.csv    largest momentum flux on land\n"
    "and tempE.dat (the latest water level, every 500 steps) beside the inputs.\n"
    "\n"
    "Progress markers go to standard output; errors go to standard error as one\n"
    "line naming the file and line, with a non-zero exit status.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::string a = argv[1];
    if (argc == 2 && (a == "--help" || a == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argc == 2 && a == "--version") {
      std::printf("surgecast %s\n", SURGECAST_VERSION);
      return 0;
    }
    std::fprintf(stderr, "surgecast: unknown argument \"%s\"; it takes no arguments (see surgecast --help)\n",
                 argv[1]);
    return 2;
  }
  surgecast::io::Transcript out(std::cout);
  surgecast::Model model;
  try {
    surgecast::run(model, ".", out);
  } catch (const surgecast::Error& e) {
    std::cout.flush();
    std::fprintf(stderr, "surgecast: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::fprintf(stderr, "surgecast: internal error: %s\n", e.what());
    return 3;
  }
  return 0;
}
