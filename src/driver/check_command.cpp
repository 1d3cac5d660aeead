#include <cstdio>
#include <optional>

#include "io/error.h"

#include "driver/check.h"

namespace surgecast {

namespace {
const char* kCheckUsage =
    "Usage: surgecast check [--place FILE] [--large-grid] [DIR]\n"
    "\n"
    "Reads the case in DIR (default: the working directory) with the run's own\n"
    "readers, writes nothing, and prints a short report of the case, then one line\n"
    "per problem naming the file and line:\n"
    "  error:    the run would stop (or blow up)\n"
    "  warning:  the run would go on, but probably not as meant\n"
    "It looks at the shape of map.dat and depth.txt against IM and JM, sea cells\n"
    "above and land cells below the still water, the Courant number of the time\n"
    "step, the storm track against the grid and the formulas' range of pressures,\n"
    "the boundary series and the closed cells below the open edge's highest level.\n"
    "With --place FILE the grid lies where the placement file puts it (as with\n"
    "surgecast --place FILE): the track is placed as the run places it, and\n"
    "distances are true ones. With --large-grid the grid may be as large as\n"
    "surgecast --large-grid takes.\n"
    "\n"
    "Exit status: 0 without errors, 1 with errors, 2 for a usage error.\n";
}  // namespace

int check_command(const std::vector<std::string>& args, const PlacementLoader& load_placement) {
  std::string dir, place;
  bool large_grid = false;
  for (size_t n = 0; n < args.size(); ++n) {
    const std::string& a = args[n];
    if (a == "--help" || a == "-h") {
      std::fputs(kCheckUsage, stdout);
      return 0;
    }
    if (a == "--place") {
      if (!place.empty() || n + 1 >= args.size() || args[n + 1].empty()) {
        std::fprintf(stderr, "surgecast check: --place needs one placement file (see surgecast check --help)\n");
        return 2;
      }
      place = args[++n];
      continue;
    }
    if (a == "--large-grid") {
      large_grid = true;
      continue;
    }
    if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "surgecast check: unknown option \"%s\" (see surgecast check --help)\n",
                   one_line(a).c_str());
      return 2;
    }
    if (!dir.empty()) {
      std::fprintf(stderr, "surgecast check: one case directory at most, found \"%s\" after \"%s\"\n",
                   one_line(a).c_str(), one_line(dir).c_str());
      return 2;
    }
    dir = a;
  }
  if (dir.empty()) dir = std::string(".");
  std::optional<TrackPlacement> placement;
  if (!place.empty()) {
    try {
      if (!load_placement) throw Error(place, "this program cannot read placement files");
      placement.emplace(TrackPlacement{load_placement(place), place, {}});
    } catch (const Error& e) {
      std::fprintf(stderr, "surgecast check: %s\n", one_line(e.what()).c_str());
      return 1;
    }
  }
  const CaseCheck c = check_case(dir, placement ? &*placement : nullptr, large_grid);
  for (const std::string& l : c.report) std::printf("%s\n", one_line(l).c_str());
  for (const CaseProblem& p : c.problems) std::printf("%s\n", one_line(p.text()).c_str());
  std::printf("%d error%s, %d warning%s\n", c.errors(), c.errors() == 1 ? "" : "s", c.warnings(),
              c.warnings() == 1 ? "" : "s");
  return c.errors() > 0 ? 1 : 0;
}

}  // namespace surgecast
