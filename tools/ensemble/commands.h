#pragma once
// The commands of surgecast-ensemble, one source each: members.cpp (prepare),
// local.cpp (run --local, run-member, status), slurm.cpp (run --slurm) and
// summaries.cpp (summarize).
#include <filesystem>
#include <string>
#include <vector>

namespace surgecast::ensemble {

namespace fs = std::filesystem;

// The options of surgecast that every member's run gets, as prepare was
// given them: the files are copied into every member (kPlaceFile,
// kGaugesFile), the rest passed on as they are.
struct MemberOptions {
  std::string place, gauges;  // files, as given to prepare
  std::string rasters;        // a directory inside each member
  std::string start;
  std::string gauge_every;
  bool tables_csv = false;
  bool large_grid = false;  // grids up to max_cells(true): the run's --large-grid
};

int prepare(const fs::path& base, const fs::path& members, const fs::path& out, bool update,
            const MemberOptions& options = {});
int run_local(const fs::path& study, int jobs);
int run_member(const fs::path& dir);
int status(const fs::path& study);
int run_slurm(const fs::path& study, const std::vector<std::string>& sbatch_options);
// `rasters` empty: the tables alone.
int summarize(const fs::path& study, const fs::path& rasters);

}  // namespace surgecast::ensemble
