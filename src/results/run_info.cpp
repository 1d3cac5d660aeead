#include "results/run_info.h"

#include <fstream>
#include <sstream>

#include "io/run_record.h"

namespace surgecast::results {

std::string run_record_sha256(const std::filesystem::path& dir) {
  std::ifstream in(dir / io::kRunRecordPath, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return io::sha256_hex(text.str());
}

}  // namespace surgecast::results
