#include "io/fixed_columns.h"

#include <cstdio>
#include <string>

#include "io/error.h"

namespace surgecast::io {

void read_digit_columns(const TextFile& file, int line, int count, int* out) {
  std::string_view text = file.line(line);
  for (int k = 0; k < count; ++k) {
    char c = k < static_cast<int>(text.size()) ? text[static_cast<size_t>(k)] : ' ';
    if (c == ' ') {
      out[k] = 0;
    } else if (c >= '0' && c <= '9') {
      out[k] = c - '0';
    } else {
      std::string shown;
      if (c == '\t') {
        shown = "a tab";
      } else if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "byte 0x%02X", static_cast<unsigned char>(c));
        shown = buf;
      } else {
        shown = std::string("\"") + c + "\"";
      }
      throw Error(file.name(), line,
                  "column " + std::to_string(k + 1) + ": expected a digit 0-9 or a blank, found " + shown);
    }
  }
}

}  // namespace surgecast::io
