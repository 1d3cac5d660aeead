#pragma once
// Raster maps of a case: one colour per grid cell, a title, a legend of
// colour classes with units, and a north arrow; written as PNG.
#include <cstdint>
#include <string>
#include <vector>

namespace surgecast::map {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

struct LegendEntry {
  Rgb colour;
  std::string label;
};

struct MapImage {
  int rows = 0, cols = 0;         // rows north to south, columns west to east
  std::vector<Rgb> cell;          // rows * cols, row-major from the north-west corner
  std::string title, subtitle;
  std::string legend_title;       // e.g. "flood depth (m)"
  std::vector<LegendEntry> legend;
  bool has_wall = false;          // wall cells shown
};

// Pixels per cell for a grid, so that the map is a few hundred pixels across.
int cell_pixels(int rows, int cols);

// Geometry of the rendered picture, so tests can find a cell's pixels.
struct Layout {
  int width, height, scale, map_x, map_y;
};
Layout layout_of(const MapImage& m);

// Renders into RGB pixels (width * height * 3) and writes a PNG.
std::vector<uint8_t> render(const MapImage& m, Layout& layout);
void write_png(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height);

}  // namespace surgecast::map
