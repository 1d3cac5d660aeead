#include "io/case_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/error.h"

namespace surgecast::io {
namespace fs = std::filesystem;

namespace {
std::string shown(const fs::path& dir) {
  std::error_code ec;
  const fs::path a = fs::absolute(dir, ec);
  return (ec ? dir : a.lexically_normal()).string();
}
}  // namespace

CaseLock::CaseLock(const fs::path& dir, const char* what) {
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw Error(shown(dir), "cannot open the " + std::string(what) + ": " + std::strerror(errno));
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    if (err == EWOULDBLOCK)
      throw Error(shown(dir), "another surgecast run is using this " + std::string(what) + "; wait until it has ended");
    throw Error(shown(dir), "cannot lock the " + std::string(what) + ": " + std::strerror(err));
  }
}

CaseLock::~CaseLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace surgecast::io
