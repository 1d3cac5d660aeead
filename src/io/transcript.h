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

 private:
  std::ostream& os_;
  std::function<void()> before_line_;
};

}  // namespace surgecast::io
