#include "inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/error.h"

namespace surgecast::casebuild {

void check_input_file(const std::string& path, std::uintmax_t max_bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw Error(path, errno == ENOENT ? "file not found" : std::string("cannot read: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw Error(path, "not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    throw Error(path, "larger than " + std::to_string(max_bytes >> 20) + " MiB");
}

io::TextFile read_text_input(const std::string& path) {
  return io::TextFile(path, io::read_regular_file(path, path, kMaxTextInput));
}

}  // namespace surgecast::casebuild
