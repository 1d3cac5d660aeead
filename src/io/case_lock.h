#pragma once
// An exclusive lock on a case directory for the whole of a run: an flock on
// an open descriptor of the directory itself, so no lock file is left behind
// and the kernel releases the lock when the process ends, however it ends.
#include <filesystem>

namespace surgecast::io {

class CaseLock {
 public:
  // Takes the lock at once or throws Error naming the directory.
  // `what` names the directory's role in the messages.
  explicit CaseLock(const std::filesystem::path& dir, const char* what = "case directory");
  CaseLock(const CaseLock&) = delete;
  CaseLock& operator=(const CaseLock&) = delete;
  ~CaseLock();

 private:
  int fd_ = -1;
};

}  // namespace surgecast::io
