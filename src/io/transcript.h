#pragma once
// The console transcript: phase markers, echoes and progress lines on standard
// output. Each line is flushed at once, so a run that stops shows how far it
// came, and a watcher on a pipe sees progress as it happens.
#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "io/error.h"

namespace surgecast::io {

class Transcript {
 public:
  explicit Transcript(std::ostream& os) : os_(os) {}
  // A line that cannot be written (a full disk, a closed stream) stops the
  // run: its transcript would be lost.
  void line(const std::string& s) {
    if (holding_) {
      held_ += s + '\n';
      return;
    }
    if (before_line_) before_line_();
    errno = 0;
    os_ << s << '\n';
    os_.flush();
    if (!os_) {
      const int err = errno;
      throw Error("standard output",
                  std::string("cannot write the transcript") + (err != 0 ? std::string(": ") + std::strerror(err) : ""));
    }
  }
  // Runs before every line (to clear a live line on a shared terminal).
  void set_before_line(std::function<void()> f) { before_line_ = std::move(f); }
  // Keeps the lines from here on until release writes them (a run that may
  // still refuse to go on prints nothing).
  void hold() { holding_ = true; }
  void release() {
    holding_ = false;
    std::string lines;
    lines.swap(held_);
    size_t at = 0;
    for (size_t end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) line(lines.substr(at, end - at));
  }

 private:
  std::ostream& os_;
  std::function<void()> before_line_;
  bool holding_ = false;
  std::string held_;
};

}  // namespace surgecast::io
