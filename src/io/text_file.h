#pragma once
// Input text files, read whole and split into lines. A CR just before a line
// end (or before the end of the file) belongs to the line end, so files written
// on Windows read like Unix files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace surgecast::io {

class TextFile {
 public:
  TextFile(std::string name, std::string text);
  // Reads `dir / name` (see read_regular_file). A missing or unreadable file
  // is an error naming it; a missing file is never created.
  static TextFile open(const std::filesystem::path& dir, const std::string& name,
                       std::uintmax_t max_bytes = kDefaultMaxBytes);
  static constexpr std::uintmax_t kDefaultMaxBytes = std::uintmax_t{256} << 20;

  const std::string& name() const { return name_; }
  const std::string& text() const { return text_; }
  int line_count() const { return static_cast<int>(lines_.size()); }
  // Line n, 1-based.
  std::string_view line(int n) const {
    const Span& s = lines_[static_cast<size_t>(n - 1)];
    return std::string_view(text_).substr(s.start, s.length);
  }

 private:
  std::string name_;
  std::string text_;
  struct Span {
    size_t start, length;
  };
  std::vector<Span> lines_;  // offsets, so that a moved TextFile keeps its lines
};

// The whole contents of `path`, named `display` in errors. The file is opened
// without blocking (a FIFO cannot hang the open) and must be a regular file
// once opened (a symlink to one is fine: a device or a FIFO is refused), of at
// most `max_bytes` bytes.
std::string read_regular_file(const std::filesystem::path& path, const std::string& display, std::uintmax_t max_bytes);

// The comma-separated fields of a line of a result table.
std::vector<std::string_view> split_commas(std::string_view line);

}  // namespace surgecast::io
