#include "io/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/error.h"

namespace surgecast::io {

TextFile::TextFile(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {
  std::string_view all(text_);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    size_t end = nl == std::string_view::npos ? all.size() : nl;
    size_t length = end - pos;
    if (length > 0 && all[end - 1] == '\r') --length;
    lines_.push_back({pos, length});
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

std::string read_regular_file(const std::filesystem::path& path, const std::string& display, std::uintmax_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) {
      const std::filesystem::path dir = path.parent_path();
      throw Error(display, "file not found (expected in " +
                               (dir.empty() || dir == "." ? std::string("the working directory") : dir.string()) + ")");
    }
    throw Error(display, std::string("cannot open: ") + std::strerror(err));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw Error(display, std::string("cannot open: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw Error(display, "is a directory, expected a text file");
  if (!S_ISREG(st.st_mode))
    throw Error(display, std::string("is not a regular file (") +
                             (S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                              : S_ISSOCK(st.st_mode) ? "a socket" : "a special file") +
                             "), expected a text file");
  auto too_large = [&](std::uintmax_t size) {
    return Error(display, "is too large: " + std::to_string(size) + " bytes, at most " + std::to_string(max_bytes) +
                              " are valid here");
  };
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) throw too_large(static_cast<std::uintmax_t>(st.st_size));
  // A regular file never blocks; reading clears nothing else.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // One byte beyond the size, so that reading to the end of an unchanged file
  // needs no second buffer.
  std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t have = 0;
  while (true) {
    if (have == text.size()) {
      // The file may have grown since fstat: read on, within the bound.
      if (text.size() > max_bytes) throw too_large(text.size());
      text.resize(std::max<size_t>(4096, text.size() * 2));
    }
    const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(display, std::string("read error: ") + std::strerror(errno));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (have > max_bytes) throw too_large(have);
  text.resize(have);
  return text;
}

TextFile TextFile::open(const std::filesystem::path& dir, const std::string& name, std::uintmax_t max_bytes) {
  return TextFile(name, read_regular_file(dir / name, name, max_bytes));
}

std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

}  // namespace surgecast::io
