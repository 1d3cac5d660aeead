#pragma once
// The case check: reads a case with the run's own readers and looks for the
// readings the run accepts but that are probably not what was meant (rows of
// the wrong length, IM and JM swapped, sea depths written as heights, a time
// step past the stable limit, a storm far from the grid, ...). Nothing is
// written. The run shows the same findings as warnings before its first step.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "input/readers.h"
#include "io/text_file.h"
#include "state/model.h"

namespace surgecast {

struct CaseProblem {
  enum class Severity { kError, kWarning };
  Severity severity = Severity::kWarning;
  std::string file;  // empty when no file is at fault
  int line = 0;      // 0 when no line applies
  std::string message;

  bool is_error() const { return severity == Severity::kError; }
  // "file:line: message" (without the severity).
  std::string where_what() const;
  // "error: file:line: message" or "warning: ...".
  std::string text() const;
};

struct CaseCheck {
  std::vector<std::string> report;  // a few lines describing the case
  std::vector<CaseProblem> problems;
  int errors() const;
  int warnings() const;
};

// A placement of the grid, for the checks: the conversion the run gives the
// track reader (latitude and longitude to the grid frame), the placement
// file's name, and the track records' latitudes and longitudes as read.
struct TrackPlacement {
  TrackPosition position;
  std::string file;
  std::vector<std::pair<float, float>> points;  // filled by reader_hook()
  // The conversion for the track reader, noting each point it is given.
  TrackPosition reader_hook() {
    points.clear();
    return [this](float lat, float lon, float& south, float& east) {
      points.push_back({lat, lon});
      position(lat, lon, south, east);
    };
  }
};

// Reads and checks the case in `dir`, placed by `placement` when given, with
// the grid limit of a run given --large-grid when `large_grid` is set. A
// reader's failure is an error of the check (the run would stop there); the
// checks that need that file are skipped.
CaseCheck check_case(const std::filesystem::path& dir, TrackPlacement* placement = nullptr, bool large_grid = false);

// The input files as the readers read them, each read once: the checks look at
// the very text the model was read from. A file that could not be read is absent.
struct CaseTexts {
  std::optional<io::TextFile> card, map, depth, track, series;
};

// The checks on a case the readers have read into `m` from `files` (their
// layout: rows of map.dat and depth.txt, records of the record files). Adds
// report lines when `report` is given. The closed-cell finding is left out
// unless `closed_cells` is set (the run gives that warning itself).
// With `placement` the grid lies where it says (its points read by the
// track reader through its reader_hook), else in the fixed frame.
std::vector<CaseProblem> check_read_case(const Model& m, const CaseTexts& files, bool closed_cells,
                                         std::vector<std::string>* report = nullptr,
                                         const TrackPlacement* placement = nullptr);

// Largest stable time step of the scheme for the deepest still-water depth
// h_max: the step at which the Courant number sqrt(g h_max) DT / min(DX, DY)
// reaches 1. Runs just past it blow up within a few hundred steps.
float largest_stable_dt(float h_max, float dx, float dy);
float courant_number(float h_max, float dt, float dx, float dy);

}  // namespace surgecast

namespace surgecast {

// The conversion of track positions a placement file gives (through the
// results module, which reads it); throws Error.
using PlacementLoader = std::function<TrackPosition(const std::string& file)>;

// `surgecast check [--place FILE] [DIR]`: the report and one line per problem
// on stdout. Returns 0 without errors, 1 with, 2 for a usage error. args are
// the words after "check".
int check_command(const std::vector<std::string>& args, const PlacementLoader& load_placement = {});

}  // namespace surgecast
