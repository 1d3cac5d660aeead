#pragma once
// The one error type of the program: a failure that stops the run. It carries
// the file (or directory) at fault, the line where there is one, and what was
// expected; main prints it as one line on stderr and exits non-zero.
#include <stdexcept>
#include <string>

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

}  // namespace surgecast
