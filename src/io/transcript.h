#pragma once
// The console transcript: phase markers, echoes and progress lines on standard
// output. Each line is flushed at once, so a run that stops shows how far it
// came, and a watcher on a pipe sees progress as it happens.
#include <functional>
#include <ostream>
#include <string>

namespace surgecast::io {

class Transcript {
 public:
  explicit Transcript(std::ostream& os) : os_(os) {}
  void line(const std::string& s) {
    if (before_line_) before_line_();
    os_ << s << '\n';
    os_.flush();
  }
  // Runs before every line (to clear a live line on a shared terminal).
  void set_before_line(std::function<void()> f) { before_line_ = std::move(f); }

 private:
  std::ostream& os_;
  std::function<void()> before_line_;
};

}  // namespace surgecast::io
