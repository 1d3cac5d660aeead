#pragma once
// The checks every input of the case builder gets before it is read: a
// regular file (a symlink to one is fine), of a bounded size.
#include <cstdint>
#include <string>

#include "io/text_file.h"

namespace surgecast::casebuild {

constexpr std::uintmax_t kMaxTextInput = std::uintmax_t{256} << 20;   // best tracks, tables, gauges
constexpr std::uintmax_t kMaxRasterInput = std::uintmax_t{64} << 30;  // rasters and polygon files

void check_input_file(const std::string& path, std::uintmax_t max_bytes = kMaxRasterInput);
io::TextFile read_text_input(const std::string& path);

}  // namespace surgecast::casebuild
