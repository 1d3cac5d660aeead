#include "io/text_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "io/error.h"

namespace surgecast::io {

TextFile::TextFile(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {
  std::string_view all(text_);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    size_t end = nl == std::string_view::npos ? all.size() : nl;
    size_t length = end - pos;
    if (length > 0 && all[end - 1] == '\r') --length;
    lines_.push_back({pos, length});
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

TextFile TextFile::open(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::path p = dir / name;
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) {
    const std::string where = dir.empty() || dir == "." ? "the working directory" : dir.string();
    throw Error(name, "file not found (expected in " + where + ")");
  }
  if (std::filesystem::is_directory(p, ec)) throw Error(name, "is a directory, expected a text file");
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Error(name, std::string("cannot open: ") + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw Error(name, "read error");
  return TextFile(name, std::move(ss).str());
}

std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

}  // namespace surgecast::io
