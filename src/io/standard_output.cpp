#include "io/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace surgecast::io {

int finish_standard_output(const char* program, int status) {
  errno = 0;
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno;
  if (flushed && !std::ferror(stdout) && std::cout.good()) return status;
  if (status == 0)
    std::fprintf(stderr, "%s: standard output: cannot write: %s\n", program,
                 err != 0 ? std::strerror(err) : "an earlier write failed");
  return status == 0 ? 1 : status;
}

}  // namespace surgecast::io
