#include "render.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "font.h"

namespace surgecast::map {
namespace {

constexpr Rgb kWhite{255, 255, 255}, kInk{30, 30, 30}, kFrame{90, 90, 90};

struct Canvas {
  int w, h;
  std::vector<uint8_t> px;
  Canvas(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * static_cast<size_t>(h_) * 3, 255) {}
  void set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    size_t o = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
    px[o] = c.r;
    px[o + 1] = c.g;
    px[o + 2] = c.b;
  }
  void rect(int x, int y, int rw, int rh, Rgb c) {
    for (int yy = y; yy < y + rh; ++yy)
      for (int xx = x; xx < x + rw; ++xx) set(xx, yy, c);
  }
  void outline(int x, int y, int rw, int rh, Rgb c) {
    rect(x, y, rw, 1, c);
    rect(x, y + rh - 1, rw, 1, c);
    rect(x, y, 1, rh, c);
    rect(x + rw - 1, y, 1, rh, c);
  }
  // Text with 5 x 7 glyphs magnified s times; returns the width drawn.
  int text(int x, int y, const std::string& s, int scale, Rgb c) {
    int cx = x;
    for (char ch : s) {
      const uint8_t* g = glyph(ch);
      for (int col = 0; col < 5; ++col)
        for (int row = 0; row < 7; ++row)
          if (g[col] & (1u << row)) rect(cx + col * scale, y + row * scale, scale, scale, c);
      cx += 6 * scale;
    }
    return cx - x;
  }
};

int text_width(const std::string& s, int scale) { return static_cast<int>(s.size()) * 6 * scale; }

constexpr int kMargin = 16, kBox = 14, kLegendGap = 24;

}  // namespace

int cell_pixels(int rows, int cols) { return std::max(1, 600 / std::max(rows, cols)); }

Layout layout_of(const MapImage& m) {
  Layout l{};
  l.scale = cell_pixels(m.rows, m.cols);
  l.map_x = kMargin;
  l.map_y = kMargin + 2 * 7 + 8 + (m.subtitle.empty() ? 0 : 7 + 8);
  int legend_w = text_width(m.legend_title, 1);
  for (const auto& e : m.legend) legend_w = std::max(legend_w, kBox + 6 + text_width(e.label, 1));
  legend_w = std::max(legend_w, 40);
  const int map_w = m.cols * l.scale, map_h = m.rows * l.scale;
  l.width = std::max(kMargin + map_w + kLegendGap + legend_w + kMargin, kMargin * 2 + text_width(m.title, 2));
  l.width = std::max(l.width, kMargin * 2 + text_width(m.subtitle, 1));
  const int legend_h = 50 + 12 + static_cast<int>(m.legend.size()) * (kBox + 4);
  l.height = l.map_y + std::max(map_h, legend_h) + kMargin;
  return l;
}

std::vector<uint8_t> render(const MapImage& m, Layout& l) {
  l = layout_of(m);
  Canvas c(l.width, l.height);
  c.text(kMargin, kMargin, m.title, 2, kInk);
  if (!m.subtitle.empty()) c.text(kMargin, kMargin + 14 + 8, m.subtitle, 1, kInk);
  for (int r = 0; r < m.rows; ++r)
    for (int k = 0; k < m.cols; ++k)
      c.rect(l.map_x + k * l.scale, l.map_y + r * l.scale, l.scale, l.scale,
             m.cell[static_cast<size_t>(r) * static_cast<size_t>(m.cols) + static_cast<size_t>(k)]);
  c.outline(l.map_x - 1, l.map_y - 1, m.cols * l.scale + 2, m.rows * l.scale + 2, kFrame);
  // North arrow, then the legend.
  const int lx = l.map_x + m.cols * l.scale + kLegendGap;
  int y = l.map_y;
  const int ax = lx + 8;
  for (int d = 0; d < 8; ++d) c.rect(ax - d, y + d, 2 * d + 1, 1, kInk);  // arrow head
  c.rect(ax - 1, y + 8, 3, 14, kInk);
  c.text(ax + 10, y + 6, "N", 2, kInk);
  y += 50;
  c.text(lx, y, m.legend_title, 1, kInk);
  y += 12;
  for (const auto& e : m.legend) {
    c.rect(lx, y, kBox, kBox, e.colour);
    c.outline(lx, y, kBox, kBox, kFrame);
    c.text(lx + kBox + 6, y + 4, e.label, 1, kInk);
    y += kBox + 4;
  }
  (void)kWhite;
  return std::move(c.px);
}

void write_png(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error(path + ": cannot create file");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    throw std::runtime_error(path + ": PNG write failed");
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) throw std::runtime_error(path + ": write failed");
}

}  // namespace surgecast::map
