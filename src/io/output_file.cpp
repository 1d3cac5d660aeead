#include "io/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "io/error.h"
#include "io/format.h"

namespace surgecast::io {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPartial = ".partial-";
constexpr const char* kKept = ".old-";
constexpr size_t kSuffixDigits = 16;
constexpr size_t kFewFiles = 8;

// 16 hex digits no other process can predict or share (a PID is neither:
// two runs in separate PID namespaces can both be PID 1).
std::string random_suffix() { return random_hex(kSuffixDigits, "a temporary file name"); }

fs::path beside(const fs::path& target, const char* kind) {
  return target.parent_path() / ("." + target.filename().string() + kind + random_suffix());
}

std::string errno_text(int err) { return std::strerror(err); }

std::string hex_of(const unsigned char* d, unsigned int n) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned int k = 0; k < n; ++k) {
    s += hex[d[k] >> 4];
    s += hex[d[k] & 15];
  }
  return s;
}

evp_md_ctx_st* new_sha256(const std::string& display) {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  if (!c || EVP_DigestInit_ex(c, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(c);
    throw Error(display, "SHA-256 failed");
  }
  return c;
}

std::string final_sha256(evp_md_ctx_st* c, const std::string& display) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(c, d, &n) != 1) throw Error(display, "SHA-256 failed");
  return hex_of(d, n);
}

// Size and SHA-256 of the whole file open at fd, read from its start.
FileDigest digest_of_fd(int fd, const std::string& display) {
  FileDigest f;
  f.display = display;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha(new_sha256(display), EVP_MD_CTX_free);
  std::vector<char> buf(std::size_t{1} << 20);
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(display, "cannot read back what was written: " + errno_text(errno));
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(sha.get(), buf.data(), static_cast<size_t>(n)) != 1) throw Error(display, "SHA-256 failed");
    at += n;
  }
  f.size = static_cast<std::uintmax_t>(at);
  f.sha256 = final_sha256(sha.get(), display);
  return f;
}

}  // namespace

StagedFile::StagedFile(fs::path target, std::string display) : target_(std::move(target)), display_(std::move(display)) {}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      display_(std::move(o.display_)),
      pending_(o.pending_),
      fd_(o.fd_),
      sha_(o.sha_),
      appended_(o.appended_),
      in_order_(o.in_order_.load()),
      digest_kind_(o.digest_kind_),
      digest_(std::move(o.digest_)) {
  o.pending_ = false;
  o.fd_ = -1;
  o.sha_ = nullptr;
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (pending_) ::unlink(temp_.c_str());
  EVP_MD_CTX_free(sha_);
}

void StagedFile::create(Digest digest) {
  // A fresh name, created exclusively: an existing file or symlink of that
  // name is never opened. Mode 0666 less the umask, as for any new file.
  for (int attempt = 0;; ++attempt) {
    temp_ = beside(target_, kPartial);
    fd_ = ::open(temp_.c_str(), (digest == Digest::kReadBack ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0666);
    if (fd_ >= 0) break;
    if (errno != EEXIST || attempt == 8) throw Error(display_, "cannot create file: " + errno_text(errno));
  }
  pending_ = true;
  EVP_MD_CTX_free(sha_);
  sha_ = digest == Digest::kAppended ? new_sha256(display_) : nullptr;
  appended_ = 0;
  in_order_ = true;
  digest_kind_ = digest;
  digest_ = {};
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
      throw Error(display_, "write failed: " + errno_text(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (sha_ && in_order_.load(std::memory_order_relaxed) && EVP_DigestUpdate(sha_, data.data(), data.size()) != 1)
    throw Error(display_, "SHA-256 failed");
  appended_ += data.size();
}

void StagedFile::write_at(std::string_view data, std::uint64_t offset) const {
  in_order_.store(false, std::memory_order_relaxed);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::pwrite(fd_, p, left, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(display_, "write failed: " + errno_text(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
}

void StagedFile::close(bool sync) {
  const int fd = fd_;
  fd_ = -1;
  if (fd < 0) return;
  try {
    if (digest_kind_ == Digest::kReadBack)
      digest_ = digest_of_fd(fd, display_);
    else if (sha_ && in_order_)
      digest_ = {display_, appended_, final_sha256(sha_, display_)};
  } catch (const Error&) {
    ::close(fd);
    throw;
  }
  // The data must be on the disk before the rename makes it the file: else a
  // power cut can leave a renamed but empty file.
  if (sync && ::fsync(fd) != 0 && errno != EINVAL) {
    const int err = errno;
    ::close(fd);
    throw Error(display_, "write failed: " + errno_text(err));
  }
  if (::close(fd) != 0) throw Error(display_, "write failed: " + errno_text(errno));
}

void StagedFile::write(const std::string& contents) {
  create();
  append(contents);
  close();
}

FileDigest StagedFile::digest() const {
  if (digest_.sha256.empty()) throw Error(display_, "no digest of the file was kept");
  return digest_;
}

void StagedFile::commit() {
  if (::rename(temp_.c_str(), target_.c_str()) != 0)
    throw Error(display_, "cannot replace file: " + errno_text(errno));
  pending_ = false;
}

void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // nothing to flush that we could reach
  ::fsync(fd);         // some file systems cannot flush a directory: no harm
  ::close(fd);
}

void write_file(const fs::path& target, const std::string& display, const std::string& contents) {
  StagedFile f(target, display);
  f.write(contents);
  f.commit();
  sync_directory(target.parent_path());
}

namespace {

// Before a set is renamed: every destination must be replaceable. An existing
// one is kept under a second (hard-linked) name until the set is complete;
// that also proves that it can be replaced (an immutable file cannot be
// linked). A directory in the way is refused here too.
class KeptOld {
 public:
  KeptOld(const fs::path& target, const std::string& display) : target_(target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno == ENOENT) return;  // nothing to keep
      throw Error(display, "cannot replace file: " + errno_text(errno));
    }
    if (S_ISDIR(st.st_mode)) throw Error(display, "cannot replace file: it is a directory");
    for (int attempt = 0;; ++attempt) {
      kept_ = beside(target, kKept);
      if (::link(target.c_str(), kept_.c_str()) == 0) break;
      if (errno != EEXIST || attempt == 8) {
        const int err = errno;
        kept_.clear();
        throw Error(display, "cannot replace file: " + errno_text(err));
      }
    }
  }
  KeptOld(KeptOld&& o) noexcept : target_(std::move(o.target_)), kept_(std::move(o.kept_)) { o.kept_.clear(); }
  ~KeptOld() {
    if (!kept_.empty()) ::unlink(kept_.c_str());
  }
  // Puts the old file back under its name (or removes the new one, when
  // there was no old file). The kept name goes in any case: when both names
  // are links to one file, rename() leaves both and succeeds.
  void restore() {
    if (kept_.empty()) {
      ::unlink(target_.c_str());
    } else {
      ::rename(kept_.c_str(), target_.c_str());
      ::unlink(kept_.c_str());
      kept_.clear();
    }
  }

 private:
  fs::path target_, kept_;
};

}  // namespace

NamedTemp::NamedTemp(fs::path target, std::string display) : target_(std::move(target)), display_(std::move(display)) {
  for (int attempt = 0;; ++attempt) {
    dir_ = beside(target_, kPartial);
    if (::mkdir(dir_.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt == 8) {
      const int err = errno;
      dir_.clear();
      throw Error(display_, "cannot create file: " + errno_text(err));
    }
  }
  file_ = dir_ / target_.filename();
}

NamedTemp::NamedTemp(NamedTemp&& o) noexcept
    : target_(std::move(o.target_)),
      dir_(std::move(o.dir_)),
      file_(std::move(o.file_)),
      display_(std::move(o.display_)),
      digest_(std::move(o.digest_)) {
  o.dir_.clear();
}

NamedTemp::~NamedTemp() {
  if (dir_.empty()) return;
  ::unlink(file_.c_str());
  ::rmdir(dir_.c_str());
}

void NamedTemp::commit() {
  // Only a regular file (no symlink is followed) reaches the target.
  const int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = fd < 0 ? errno : EINVAL;
    if (fd >= 0) ::close(fd);
    throw Error(display_, "cannot replace file: the temporary is not a regular file: " + errno_text(err));
  }
  try {
    digest_ = digest_of_fd(fd, display_);
  } catch (const Error&) {
    ::close(fd);
    throw;
  }
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int err = errno;
    ::close(fd);
    throw Error(display_, "write failed: " + errno_text(err));
  }
  ::close(fd);
  if (::rename(file_.c_str(), target_.c_str()) != 0) throw Error(display_, "cannot replace file: " + errno_text(errno));
  ::rmdir(dir_.c_str());
  dir_.clear();
}

struct OutputSet::Entry {
  std::optional<StagedFile> staged;
  std::optional<NamedTemp> named;
  FileDigest staged_digest;  // of a staged file, taken when it is added
  const FileDigest& digest() const { return staged ? staged_digest : named->digest(); }
  const fs::path& target() const { return staged ? staged->target() : named->target(); }
  const std::string& display() const { return staged ? staged->display() : named->display(); }
  void commit() { staged ? staged->commit() : named->commit(); }
};

OutputSet::OutputSet() = default;
OutputSet::~OutputSet() = default;

void OutputSet::add(StagedFile file) {
  entries_.push_back(std::make_unique<Entry>());
  entries_.back()->staged_digest = file.digest();
  entries_.back()->staged.emplace(std::move(file));
}

void OutputSet::add(NamedTemp file) {
  entries_.push_back(std::make_unique<Entry>());
  entries_.back()->named.emplace(std::move(file));
}

std::vector<std::string> OutputSet::displays() const {
  std::vector<std::string> v;
  for (const auto& e : entries_) v.push_back(e->display());
  return v;
}

std::vector<FileDigest> OutputSet::digests() const {
  std::vector<FileDigest> v;
  for (const auto& e : entries_) v.push_back(e->digest());
  return v;
}

void OutputSet::commit() {
  std::vector<KeptOld> kept;
  kept.reserve(entries_.size());
  for (const auto& e : entries_) kept.emplace_back(e->target(), e->display());
  for (size_t n = 0; n < entries_.size(); ++n) {
    try {
      entries_[n]->commit();
    } catch (const Error&) {
      for (size_t b = n; b-- > 0;) kept[b].restore();
      throw;
    }
  }
  std::vector<fs::path> dirs;
  for (const auto& e : entries_)
    if (std::find(dirs.begin(), dirs.end(), e->target().parent_path()) == dirs.end())
      dirs.push_back(e->target().parent_path());
  for (const auto& d : dirs) sync_directory(d);
  // The kept names go once the whole set is in place (the destructors of kept).
}

void write_files_together(const std::vector<fs::path>& targets, const std::vector<std::string>& displays,
                          const std::function<void(size_t, StagedFile&)>& fill) {
  std::vector<StagedFile> files;
  files.reserve(targets.size());
  for (size_t n = 0; n < targets.size(); ++n) files.emplace_back(targets[n], displays[n]);
  for (auto& f : files) f.create();
  for (size_t n = 0; n < files.size(); ++n) fill(n, files[n]);
  for (auto& f : files) f.close();
  OutputSet set;
  for (auto& f : files) set.add(std::move(f));
  set.commit();
}

void write_files_together(const std::vector<fs::path>& targets, const std::vector<std::string>& displays,
                          const std::vector<std::string>& contents) {
  write_files_together(targets, displays, [&](size_t n, StagedFile& f) { f.append(contents[n]); });
}

DeferredCommits::DeferredCommits(std::function<void(const std::string&)> committed)
    : committed_(std::move(committed)) {}

DeferredCommits::~DeferredCommits() {
  try {
    flush();
  } catch (const Error&) {
    // The run is failing for a reason of its own; a snapshot left unrenamed
    // is only missing.
  }
}

void DeferredCommits::write(const fs::path& target, const std::string& display, const std::string& contents) {
  // What cannot be replaced at all fails now, not at the batch's rename.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw Error(display, "cannot replace file: it is a directory");
  StagedFile f(target, display);
  f.create(StagedFile::Digest::kNone);
  f.append(contents);
  // The first few stay open, to be flushed one by one; beyond them the
  // batch is flushed with the whole file system.
  if (files_.size() >= kFewFiles) f.close(false);
  files_.push_back(std::move(f));
  // At most one flush a second: the disk flush costs milliseconds, a snapshot
  // of a small grid microseconds. Files written seldom are renamed at once.
  if (std::chrono::steady_clock::now() - last_flush_ >= std::chrono::seconds(1)) flush();
}

void DeferredCommits::flush() {
  if (files_.empty()) return;
  last_flush_ = std::chrono::steady_clock::now();
  std::vector<StagedFile> files = std::move(files_);
  files_.clear();
  if (files.size() > kFewFiles) {
    const fs::path dir = files.front().target().parent_path();
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int err = fd < 0 || ::syncfs(fd) != 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    if (err != 0) throw Error(files.front().display(), "write failed: " + errno_text(err));
    for (auto& f : files) f.close(false);
  } else {
    for (auto& f : files) f.close(true);
  }
  fs::path last_dir;
  for (auto& f : files) {
    f.commit();
    if (committed_) committed_(f.display());
    if (f.target().parent_path() != last_dir) {
      if (!last_dir.empty()) sync_directory(last_dir);
      last_dir = f.target().parent_path();
    }
  }
  sync_directory(last_dir);
}

namespace {
// A NamedTemp directory left by a killed run: its regular files and then itself.
void remove_private_directory(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(entry.path().c_str());
  }
  ::rmdir(dir.c_str());
}

bool all_of(const std::string& s, const char* chars) { return s.find_first_not_of(chars) == std::string::npos; }
}  // namespace

void remove_stale_partials(const fs::path& dir, bool restore_kept) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[0] != '.') continue;
    for (const char* kind : {kPartial, kKept}) {
      const size_t at = name.rfind(kind);
      if (at == std::string::npos || at < 2) continue;
      std::string suffix = name.substr(at + std::strlen(kind));
      // What a raster library made beside its temporary (its overviews).
      bool beside_temp = false;
      for (const char* extra : {".ovr.tmp", ".ovr", ".tmp", ".aux.xml"}) {
        const size_t n = std::strlen(extra);
        if (kind == kPartial && suffix.size() > n && suffix.compare(suffix.size() - n, n, extra) == 0) {
          suffix.resize(suffix.size() - n);
          beside_temp = true;
          break;
        }
      }
      bool ours = false;
      if (suffix.size() == kSuffixDigits && all_of(suffix, "0123456789abcdef")) {
        ours = true;  // under the lock, no live run owns it
      } else if (kind == kPartial && !suffix.empty() && suffix.size() < kSuffixDigits && all_of(suffix, "0123456789")) {
        // A temporary named by process id, of an earlier version: if its process is gone.
        const long pid = std::strtol(suffix.c_str(), nullptr, 10);
        ours = pid != getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM;
      }
      struct stat st {};
      if (!ours || ::lstat(entry.path().c_str(), &st) != 0) continue;
      if (kind == kPartial && !beside_temp && S_ISDIR(st.st_mode)) {
        remove_private_directory(entry.path());
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      if (kind == kKept && restore_kept) {
        // A set of files was being replaced when its run was killed: put the
        // old one back, so that the set is the old one throughout.
        const fs::path original = dir / name.substr(1, at - 1);
        ::rename(entry.path().c_str(), original.c_str());
      }
      ::unlink(entry.path().c_str());
    }
  }
}

std::string random_hex(size_t digits, const std::string& what) {
  std::vector<unsigned char> bytes((digits + 1) / 2);
  size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + have, bytes.size() - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error("", "no random numbers for " + what + ": " + std::strerror(errno));
    }
    have += static_cast<size_t>(n);
  }
  return hex_digits(bytes.data(), bytes.size()).substr(0, digits);
}

}  // namespace surgecast::io
