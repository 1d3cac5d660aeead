#pragma once
// List-directed ("free-format") input. Values are separated by runs of blanks,
// tabs and line ends, or by one comma with blanks around it. Each read starts
// at the next unread line, takes as many lines as its values need and skips
// the rest of the last line it touched; a read with no values skips one line.
// A slash ends a read and leaves the remaining targets unchanged; a leading
// comma or two commas in a row give a null value (the target keeps its
// value); r*value repeats a value and r* gives r nulls.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "io/text_file.h"

namespace surgecast::io {

struct Target {
  enum class Kind { Real, Integer };
  Kind kind;
  void* ptr;
  std::string_view what;  // the quantity, for error messages

  static Target real(float& v, std::string_view what) { return {Kind::Real, &v, what}; }
  static Target integer(int& v, std::string_view what) { return {Kind::Integer, &v, what}; }
};

// The items of a free-format line, one at a time from `pos`, which moves past
// the item (not past a slash): blanks are skipped; then the line ends, or a
// comma separates, or a slash ends the read, or a token runs to the next
// blank, comma or slash. `star` is where the token's first '*' stands (npos
// when it has none): r*value repeats a value, r* gives r nulls. The reader
// and the case check (which counts the values on each line) both use it.
struct FreeItem {
  enum class Kind { kEnd, kComma, kSlash, kToken };
  Kind kind = Kind::kEnd;
  std::string_view token;
  size_t star = std::string_view::npos;
};
FreeItem next_free_item(std::string_view line, size_t& pos);

// Token conversions, exposed for tests. They return false when the text is not
// a number of that kind; `range_error` is set when it is, but out of range.
bool parse_real(std::string_view s, float& out, bool& range_error);
bool parse_integer(std::string_view s, int& out, bool& range_error);
// A decimal number in double precision, as the option files and the case
// builder's tables write them: an optional sign, digits with an optional
// point, an optional exponent E or e, and nothing else (no blank, no
// hexadecimal, no inf or nan). False otherwise, or beyond the double range.
bool parse_decimal(std::string_view s, double& out);

class FreeFormatReader {
 public:
  // Reads a file it keeps, or one the caller keeps alive for the reader's life.
  explicit FreeFormatReader(TextFile&& file)
      : own_(std::make_shared<const TextFile>(std::move(file))), file_(own_.get()) {}
  explicit FreeFormatReader(const TextFile& file) : file_(&file) {}

  // Reads the targets. Running into the end of the file is an error, except
  // with `record` set when it happens before the first value: then nothing is
  // assigned and the call returns false (the end of a record loop).
  bool read(std::span<const Target> targets, bool record = false);
  bool read(std::initializer_list<Target> targets, bool record = false) {
    return read(std::span<const Target>(targets.begin(), targets.size()), record);
  }
  // A read with an empty list: skips one line; the end of the file is an error.
  void skip_line(std::string_view what);

  // The line on which the last read started (1-based).
  int last_read_line() const { return last_read_line_; }
  const std::string& name() const { return file_->name(); }

 private:
  [[noreturn]] void fail(int line, std::string_view expected, std::string_view found) const;
  void assign(const Target& t, std::string_view token, int line) const;

  std::shared_ptr<const TextFile> own_;
  const TextFile* file_;
  int next_line_ = 1;
  int last_read_line_ = 0;
};

}  // namespace surgecast::io
