#pragma once
#include <filesystem>
#include <string>

namespace surgecast::results {

// SHA-256 (hex) of the case's run record output/run.json, which names the
// inputs, the build and the files of the run: it ties the rasters and the
// NetCDF file to that run. "" when there is no record.
std::string run_record_sha256(const std::filesystem::path& dir);

}  // namespace surgecast::results
