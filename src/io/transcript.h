#pragma once
// The console transcript: phase markers, echoes and progress lines on standard
// output. Each line is flushed at once, so a run that stops shows how far it
// came, and a watcher on a pipe sees progress as it happens.
#include <ostream>
#include <string>

namespace surgecast::io {

class Transcript {
 public:
  explicit Transcript(std::ostream& os) : os_(os) {}
  void line(const std::string& s) {
    os_ << s << '\n';
    os_.flush();
  }

 private:
  std::ostream& os_;
};

}  // namespace surgecast::io
