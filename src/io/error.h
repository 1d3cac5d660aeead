#pragma once
// Room src/io (floor 0): the file formats and the files themselves - the error
// type, text files and their checks, free-format and fixed-column input, the
// number formats, the one all-or-nothing writer, the strict reader of the
// result tables and their layouts, the run record, the case lock.
// The floors are checked by tools/dev/layers.py.
//
// The one error type of the program: a failure that stops the run. It carries
// the file (or directory) at fault, the line where there is one, and what was
// expected; main prints it as one line on stderr and exits non-zero.
#include <stdexcept>
#include <string>
#include <string_view>

namespace surgecast {

class Error : public std::runtime_error {
 public:
  Error(std::string file, int line, std::string message)
      : std::runtime_error(format(file, line, message)),
        file_(std::move(file)), line_(line), message_(std::move(message)) {}
  Error(std::string file, std::string message) : Error(std::move(file), 0, std::move(message)) {}

  const std::string& file() const { return file_; }
  int line() const { return line_; }  // 0 when no line applies
  const std::string& message() const { return message_; }

 private:
  static std::string format(const std::string& file, int line, const std::string& message) {
    std::string s = file;
    if (line > 0) s += ":" + std::to_string(line);
    if (!s.empty()) s += ": ";
    return s + message;
  }
  std::string file_;
  int line_;
  std::string message_;
};

// A piece of bad input for a message, in double quotes: at most `limit`
// characters of it, then "..." and its length, so that a huge token cannot
// become a huge message; bytes that are not printable ASCII as \xNN.
inline std::string quote_token(std::string_view s, size_t limit = 40) {
  static const char* hex = "0123456789ABCDEF";
  std::string q = "\"";
  for (size_t n = 0; n < s.size() && n < limit; ++n) {
    const auto c = static_cast<unsigned char>(s[n]);
    if (c >= 0x20 && c < 0x7f) {
      q += static_cast<char>(c);
    } else {
      q += "\\x";
      q += hex[c >> 4];
      q += hex[c & 15];
    }
  }
  if (s.size() > limit) q += "...\" (" + std::to_string(s.size()) + " characters)";
  else q += "\"";
  return q;
}

// A message as the one line it is printed as: a control character in it (a
// line end in a file name given on the command line) as \xNN.
inline std::string one_line(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string l;
  l.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) {
      l += ch;
    } else {
      l += "\\x";
      l += hex[c >> 4];
      l += hex[c & 15];
    }
  }
  return l;
}

}  // namespace surgecast
