#pragma once
// Input text files, read whole and split into lines. A CR just before a line
// end (or before the end of the file) belongs to the line end, so files written
// on Windows read like Unix files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace surgecast::io {

class TextFile {
 public:
  TextFile(std::string name, std::string text);
  // Reads `dir / name`. A missing or unreadable file is an error naming it; a
  // missing file is never created.
  static TextFile open(const std::filesystem::path& dir, const std::string& name);

  const std::string& name() const { return name_; }
  int line_count() const { return static_cast<int>(lines_.size()); }
  // Line n, 1-based.
  std::string_view line(int n) const { return lines_[static_cast<size_t>(n - 1)]; }

 private:
  std::string name_;
  std::string text_;
  std::vector<std::string_view> lines_;
};

}  // namespace surgecast::io
