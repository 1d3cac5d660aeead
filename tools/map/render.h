#pragma once
// Maps of a case for a report, drawn with cairo: one colour per grid cell at
// the cells' true shape (DY wide, DX tall), a title and subtitle, map line and
// column numbers and the map coordinates on the frame, a scale bar, a north
// arrow, the storm track with the times of its points, and a legend of colour
// classes or a labelled colour bar. PNG, PDF or SVG by the file's extension.
#include <cstdint>
#include <optional>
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

// A continuous scale: colours interpolated between evenly spaced stops from lo
// to hi, with labelled ticks.
struct ColourBar {
  std::string title;
  std::vector<Rgb> stops;
  float lo = 0, hi = 1;
  std::vector<float> ticks;
  Rgb at(float v) const;
};

// A point of the storm track in the grid frame of the forcing: metres south
// (along i) and east (along j) of the centre of the first cell.
struct TrackPoint {
  float south, east;
  std::string label;  // e.g. "13 h"; empty: no label
};

struct MapImage {
  int rows = 0, cols = 0;   // rows north to south, columns west to east
  std::vector<Rgb> cell;    // rows * cols, row-major from the north-west corner
  float dx = 1, dy = 1;     // cell size north-south (along rows) and west-east, m
  std::string title;
  std::vector<std::string> subtitle;  // lines under the title
  std::string note;                   // said across the map, e.g. "nothing flooded"
  std::vector<ColourBar> bars;        // continuous scales, above the legend
  std::string legend_title;           // e.g. "flood depth (m)"
  std::vector<LegendEntry> legend;
  std::vector<TrackPoint> track;
  // Map coordinates of the result tables (m) for the frame: x per row, y per column.
  std::vector<float> coord_x, coord_y;
  // What they are: the labels of the right (x, northing) and bottom (y,
  // easting) axes.
  std::string north_label = "x (km)", east_label = "y (km)";
  bool has_wall = false;  // wall cells shown
};

enum class Format { kPng, kPdf, kSvg };
// The format of a file name's extension (.png, .pdf, .svg, any case); none
// for any other.
std::optional<Format> format_of(const std::string& path);

// Geometry of the picture (pixels for PNG, points for PDF and SVG).
struct Layout {
  double width, height;
  double map_x, map_y, map_w, map_h;  // the map's rectangle
  double per_metre;                   // pixels per metre, the same along both axes
  double bar_x, bar_y, bar_len;       // the scale bar: left end, top, length
  double bar_metres;
  // Pixel centre of cell (i, j) of the grid (i, j from 3).
  double cell_x(int j) const { return map_x + (j - 2.5) * map_w / cols; }
  double cell_y(int i) const { return map_y + (i - 2.5) * map_h / rows; }
  int rows, cols;
};
// `width` 0: the map fits a box of about 700 x 800.
Layout layout_of(const MapImage& m, int width);

// Draws the map into a file of the given format.
Layout render_file(const MapImage& m, const std::string& path, Format f, int width);
// Draws into RGB pixels (width * height * 3), for tests.
std::vector<uint8_t> render_rgb(const MapImage& m, int width, Layout& layout);

// A "nice" length for a scale bar about `target` metres long: 1, 2 or 5 times
// a power of ten.
double nice_length(double target);

}  // namespace surgecast::map
