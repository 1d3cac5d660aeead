#pragma once
#include <filesystem>
#include <string>

namespace surgecast::results {

// SHA-256 (hex) of the case's run record output/run.json, which identifies
// the inputs and the build of the run in the rasters' and the NetCDF file's
// metadata; "" while the run writes no record.
// TODO(run record): hash dir/output/run.json here once the run writes it.
std::string run_record_sha256(const std::filesystem::path& dir);

}  // namespace surgecast::results
