#pragma once
// Water level and depth over time at chosen cells: output/gauges.csv, one
// row per recorded step (step 0 is the start-up state), written as the run
// goes into a temporary that becomes output/gauges.csv only when the run has
// finished, with the run's other results.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/output_file.h"
#include "results/placement.h"
#include "state/model.h"

namespace surgecast::results {

struct Gauge {
  std::string name;
  int i = 0, j = 0;  // the cell
};

// A gauge file: one gauge a line, "#" starts a comment, fields separated by
// blanks or commas:
//   NAME LATITUDE LONGITUDE      placed on the nearest cell centre of `frame`
//   NAME cell LINE COLUMN        map.dat line (1 = north) and column (1 = west)
// A gauge's name heads two columns of output/gauges.csv (NAME_level_m,
// NAME_depth_m): it starts with a letter, a digit, '_' or a non-ASCII byte
// (so that no spreadsheet takes it for a formula) and holds no quote or
// control character (so that the header needs no CSV quoting).
std::vector<Gauge> read_gauges(const std::filesystem::path& file, const std::string& display, const Frame& frame,
                               const Params& p);
// The same from the file's text.
std::vector<Gauge> parse_gauges(const std::string& text, const std::string& display, const Frame& frame,
                                const Params& p);
// Why `name` (not empty) cannot name a gauge, or "".
std::string gauge_name_problem(const std::string& name);
// A gauge file of far more lines than a grid has cells is no gauge file.
inline constexpr std::uintmax_t kMaxGaugeFileBytes = std::uintmax_t{64} << 20;

class GaugeRecorder {
 public:
  // Records every `every` steps into dir/output/gauges.csv.
  GaugeRecorder(const std::filesystem::path& dir, std::vector<Gauge> gauges, int every);
  // The state after step k (0: before the first step).
  void record(const Model& m, int k);
  // Completes the file, for the run's set.
  io::StagedFile finish();
  // The rows recorded so far (with the header), for a checkpoint; and, on a
  // recorder that has recorded nothing, those of the run a resumed run goes
  // on from.
  // The rows in the file are read back from its temporary: a table of many
  // gauges over many steps is never held in memory whole.
  std::string text() const;
  void restore(const std::string& text);

 private:
  void flush();
  std::vector<Gauge> gauges_;
  int every_;
  io::StagedFile file_;
  std::string buffer_;  // not yet in the file
};

}  // namespace surgecast::results
