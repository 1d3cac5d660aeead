#include "results/run_info.h"

namespace surgecast::results {

std::string run_record_sha256(const std::filesystem::path&) { return ""; }

}  // namespace surgecast::results
