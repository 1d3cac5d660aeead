#pragma once
// The results for scripts: output/cells.csv, one row per land cell in map
// order (map.dat lines north to south, west to east within a line), plain
// headers (name_unit), every value at full float precision.
#include <filesystem>

#include "io/output_file.h"
#include "results/hazard.h"
#include "results/placement.h"
#include "state/model.h"

namespace surgecast::results {

constexpr const char* kTidyName = "cells.csv";

std::string tidy_table(const Model& m, const Hazard& h, const Frame& frame);
// dir/output/cells.csv, complete in its temporary, for the run's set.
io::StagedFile stage_tidy_table(const std::filesystem::path& dir, const Model& m, const Hazard& h, const Frame& frame);

}  // namespace surgecast::results
