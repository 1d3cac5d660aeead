#include "io/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "io/error.h"

namespace surgecast::io {
namespace fs = std::filesystem;

StagedFile::StagedFile(fs::path target, std::string display) : target_(std::move(target)), display_(std::move(display)) {
  temp_ = target_.parent_path() / ("." + target_.filename().string() + ".partial-" + std::to_string(getpid()));
}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      display_(std::move(o.display_)),
      pending_(o.pending_),
      fd_(o.fd_) {
  o.pending_ = false;
  o.fd_ = -1;
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (pending_) ::unlink(temp_.c_str());
}

void StagedFile::create() {
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) throw Error(display_, std::string("cannot create file: ") + std::strerror(errno));
  pending_ = true;
}

void StagedFile::append(std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd_);
      fd_ = -1;
      throw Error(display_, std::string("write failed: ") + std::strerror(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void StagedFile::close() {
  const int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) throw Error(display_, std::string("write failed: ") + std::strerror(errno));
}

void StagedFile::write(const std::string& contents) {
  create();
  append(contents);
  close();
}

void StagedFile::commit() {
  if (::rename(temp_.c_str(), target_.c_str()) != 0)
    throw Error(display_, std::string("cannot replace file: ") + std::strerror(errno));
  pending_ = false;
}

void write_file(const fs::path& target, const std::string& display, const std::string& contents) {
  StagedFile f(target, display);
  f.write(contents);
  f.commit();
}

void write_files_together(const std::vector<fs::path>& targets, const std::vector<std::string>& displays,
                          const std::function<void(size_t, StagedFile&)>& fill) {
  std::vector<StagedFile> files;
  files.reserve(targets.size());
  for (size_t n = 0; n < targets.size(); ++n) files.emplace_back(targets[n], displays[n]);
  for (auto& f : files) f.create();
  for (size_t n = 0; n < files.size(); ++n) fill(n, files[n]);
  for (auto& f : files) f.close();
  for (auto& f : files) f.commit();
}

void write_files_together(const std::vector<fs::path>& targets, const std::vector<std::string>& displays,
                          const std::vector<std::string>& contents) {
  write_files_together(targets, displays, [&](size_t n, StagedFile& f) { f.append(contents[n]); });
}

void remove_stale_partials(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[0] != '.') continue;
    size_t at = name.rfind(".partial-");
    if (at == std::string::npos) continue;
    std::string pid_text = name.substr(at + 9);
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    long pid = std::strtol(pid_text.c_str(), nullptr, 10);
    bool alive = pid == getpid() || (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    if (!alive) fs::remove(entry.path(), ec);
  }
}

}  // namespace surgecast::io
