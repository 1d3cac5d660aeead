#pragma once
// Water level and depth over time at chosen cells: output/gauges.csv, one
// row per recorded step (step 0 is the start-up state), written as the run
// goes into a temporary that becomes output/gauges.csv only when the run has
// finished, with the run's other results.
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
std::vector<Gauge> read_gauges(const std::filesystem::path& file, const std::string& display, const Frame& frame,
                               const Params& p);

class GaugeRecorder {
 public:
  // Records every `every` steps into dir/output/gauges.csv.
  GaugeRecorder(const std::filesystem::path& dir, std::vector<Gauge> gauges, int every);
  // The state after step k (0: before the first step).
  void record(const Model& m, int k);
  // Completes the file, for the run's set.
  io::StagedFile finish();

 private:
  void flush();
  std::vector<Gauge> gauges_;
  int every_;
  io::StagedFile file_;
  std::string buffer_;
};

}  // namespace surgecast::results
