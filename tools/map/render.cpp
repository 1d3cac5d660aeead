#include "render.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "io/output_file.h"

namespace surgecast::map {
namespace {

constexpr Rgb kInk{30, 30, 30}, kFrame{90, 90, 90}, kTrack{190, 20, 120}, kWhite{255, 255, 255};
constexpr double kMargin = 16, kLeftLabels = 44, kRightLabels = 58, kGap = 20, kLegendW = 210;
constexpr double kTitleSize = 20, kTextSize = 12, kSmallSize = 10;
constexpr double kBarH = 6;
constexpr const char* kFont = "DejaVu Sans";

double header_height(const MapImage& m) {
  return kMargin + kTitleSize + 8 + 16.0 * static_cast<double>(m.subtitle.size()) + 6;
}

double legend_height(const MapImage& m) {
  double h = 44;  // north arrow
  for (const auto& b : m.bars)
    h += 16.0 * static_cast<double>(1 + std::count(b.title.begin(), b.title.end(), '\n')) + 2 + 160 + 18;
  if (!m.legend.empty()) h += 18 + 18.0 * static_cast<double>(m.legend.size());
  if (!m.track.empty()) h += 10 + 18 * 2;
  return h;
}

void set(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha); }

void font(cairo_t* cr, double size, bool bold = false) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

double text_width(cairo_t* cr, const std::string& s) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  return e.x_advance;
}

// Text with its baseline at y; `align` 0 left, 0.5 centre, 1 right.
void text(cairo_t* cr, double x, double y, const std::string& s, double align = 0) {
  cairo_move_to(cr, x - align * text_width(cr, s), y);
  cairo_show_text(cr, s.c_str());
}

// Text with a white outline, readable over any colour.
void haloed_text(cairo_t* cr, double x, double y, const std::string& s, Rgb c) {
  cairo_move_to(cr, x, y);
  cairo_text_path(cr, s.c_str());
  set(cr, kWhite, 0.9);
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
  set(cr, c);
  text(cr, x, y, s);
}

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Ticks of a nice step within [lo, hi] at least `min_step` apart.
std::vector<double> ticks_between(double lo, double hi, double min_step) {
  if (hi < lo) std::swap(lo, hi);
  const double step = nice_length(std::max(min_step, 1e-9) * 1.0001);
  double s = step;
  // nice_length rounds to the nearest nice value; make sure it is not below min_step.
  while (s < min_step) s *= 2;
  std::vector<double> v;
  for (double t = std::ceil(lo / s) * s; t <= hi + 1e-9 * s; t += s) v.push_back(std::fabs(t) < 1e-9 * s ? 0.0 : t);
  return v;
}

// Ticks of grid numbers 1..n: 1 and multiples of a nice step at least `min` apart.
std::vector<int> number_ticks(int n, double px_each, double min_px) {
  int step = 1;
  const int candidates[] = {1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000};
  for (int c : candidates) {
    step = c;
    if (c * px_each >= min_px) break;
  }
  std::vector<int> v;
  if (step * px_each >= min_px || n == 1) v.push_back(1);
  for (int k = step; k <= n; k += step)
    if (k != 1 && (v.empty() || (k - v.back()) * px_each >= min_px * 0.8)) v.push_back(k);
  return v;
}

void draw(cairo_t* cr, const MapImage& m, const Layout& l) {
  // Background.
  set(cr, kWhite);
  cairo_paint(cr);
  // Title and subtitle.
  set(cr, kInk);
  font(cr, kTitleSize, true);
  text(cr, kMargin, kMargin + kTitleSize, m.title);
  font(cr, kTextSize);
  double y = kMargin + kTitleSize + 8;
  for (const auto& s : m.subtitle) {
    y += 16;
    text(cr, kMargin, y - 3, s);
  }

  // The cells, one pixel each in a small image scaled up without smoothing.
  cairo_surface_t* cells = cairo_image_surface_create(CAIRO_FORMAT_RGB24, m.cols, m.rows);
  cairo_surface_flush(cells);
  unsigned char* data = cairo_image_surface_get_data(cells);
  const int stride = cairo_image_surface_get_stride(cells);
  for (int r = 0; r < m.rows; ++r) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(r) * static_cast<size_t>(stride));
    for (int k = 0; k < m.cols; ++k) {
      const Rgb c = m.cell[static_cast<size_t>(r) * static_cast<size_t>(m.cols) + static_cast<size_t>(k)];
      row[k] = (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | uint32_t{c.b};
    }
  }
  cairo_surface_mark_dirty(cells);
  cairo_save(cr);
  cairo_rectangle(cr, l.map_x, l.map_y, l.map_w, l.map_h);
  cairo_clip(cr);
  cairo_translate(cr, l.map_x, l.map_y);
  cairo_scale(cr, l.map_w / m.cols, l.map_h / m.rows);
  cairo_set_source_surface(cr, cells, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(cells);

  // The storm track, clipped to the map.
  if (!m.track.empty()) {
    // Clipped a little outside the map, so that a storm passing just off
    // the grid still shows.
    constexpr double kOff = 14;
    cairo_save(cr);
    cairo_rectangle(cr, l.map_x - kOff, l.map_y - kOff, l.map_w + 2 * kOff, l.map_h + 2 * kOff);
    cairo_clip(cr);
    auto px = [&](const TrackPoint& p) { return l.map_x + static_cast<double>(p.east + m.dy / 2) * l.per_metre; };
    auto py = [&](const TrackPoint& p) { return l.map_y + static_cast<double>(p.south + m.dx / 2) * l.per_metre; };
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t k = 0; k < m.track.size(); ++k) {
        if (k == 0)
          cairo_move_to(cr, px(m.track[k]), py(m.track[k]));
        else
          cairo_line_to(cr, px(m.track[k]), py(m.track[k]));
      }
      if (pass == 0) {
        set(cr, kWhite, 0.8);
        cairo_set_line_width(cr, 6);
      } else {
        set(cr, kTrack);
        cairo_set_line_width(cr, 2.5);
      }
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_stroke(cr);
    }
    font(cr, kSmallSize + 1, true);
    double last_x = -1e9, last_y = -1e9;
    for (const auto& p : m.track) {
      const double x = px(p), yy = py(p);
      set(cr, kTrack);
      cairo_arc(cr, x, yy, 3.5, 0, 2 * M_PI);
      cairo_fill(cr);
      const bool inside = x >= l.map_x - kOff && x <= l.map_x + l.map_w && yy >= l.map_y && yy <= l.map_y + l.map_h;
      if (!p.label.empty() && inside && std::hypot(x - last_x, yy - last_y) >= 30) {
        haloed_text(cr, x + 6, yy + 4, p.label, kTrack);
        last_x = x;
        last_y = yy;
      }
    }
    cairo_restore(cr);
  }

  // Frame and its numbers.
  set(cr, kFrame);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, l.map_x - 0.5, l.map_y - 0.5, l.map_w + 1, l.map_h + 1);
  cairo_stroke(cr);
  const double col_px = l.map_w / m.cols, row_px = l.map_h / m.rows;
  font(cr, kSmallSize);
  set(cr, kInk);
  for (int k : number_ticks(m.cols, col_px, 34)) {
    const double x = l.map_x + (k - 0.5) * col_px;
    cairo_move_to(cr, x, l.map_y - 4);
    cairo_line_to(cr, x, l.map_y);
    cairo_stroke(cr);
    text(cr, x, l.map_y - 7, std::to_string(k), 0.5);
  }
  for (int r : number_ticks(m.rows, row_px, 20)) {
    const double yy = l.map_y + (r - 0.5) * row_px;
    cairo_move_to(cr, l.map_x - 4, yy);
    cairo_line_to(cr, l.map_x, yy);
    cairo_stroke(cr);
    text(cr, l.map_x - 7, yy + 3.5, std::to_string(r), 1);
  }
  text(cr, l.map_x - 7, l.map_y - 7, "line", 1);
  text(cr, l.map_x + l.map_w, l.map_y - 18, "column", 1);
  // Map coordinates of the tables: y along the bottom, x along the right edge (km).
  if (static_cast<int>(m.coord_y.size()) == m.cols && m.cols > 1) {
    const double y0 = m.coord_y.front(), y1 = m.coord_y.back();
    for (double t : ticks_between(y0 / 1000, y1 / 1000, 60 * std::fabs(y1 - y0) / 1000 / (l.map_w - col_px))) {
      const double x = l.map_x + ((t * 1000 - y0) / (y1 - y0) * (m.cols - 1) + 0.5) * col_px;
      cairo_move_to(cr, x, l.map_y + l.map_h);
      cairo_line_to(cr, x, l.map_y + l.map_h + 4);
      cairo_stroke(cr);
      text(cr, x, l.map_y + l.map_h + 14, fmt("%g", t), 0.5);
    }
    text(cr, l.map_x + l.map_w / 2, l.map_y + l.map_h + 27, m.east_label, 0.5);
  }
  if (static_cast<int>(m.coord_x.size()) == m.rows && m.rows > 1) {
    const double x0 = m.coord_x.front(), x1 = m.coord_x.back();
    for (double t : ticks_between(x0 / 1000, x1 / 1000, 24 * std::fabs(x1 - x0) / 1000 / (l.map_h - row_px))) {
      const double yy = l.map_y + ((t * 1000 - x0) / (x1 - x0) * (m.rows - 1) + 0.5) * row_px;
      cairo_move_to(cr, l.map_x + l.map_w, yy);
      cairo_line_to(cr, l.map_x + l.map_w + 4, yy);
      cairo_stroke(cr);
      text(cr, l.map_x + l.map_w + 7, yy + 3.5, fmt("%g", t));
    }
    // Along the right edge, reading upward, beyond the numbers.
    cairo_save(cr);
    cairo_translate(cr, l.map_x + l.map_w + kRightLabels - 4, l.map_y + l.map_h / 2);
    cairo_rotate(cr, -M_PI / 2);
    text(cr, 0, 0, m.north_label, 0.5);
    cairo_restore(cr);
  }

  // Scale bar.
  set(cr, kInk);
  cairo_rectangle(cr, l.bar_x, l.bar_y, l.bar_len, kBarH);
  cairo_fill(cr);
  cairo_rectangle(cr, l.bar_x + l.bar_len / 2, l.bar_y + 1, l.bar_len / 2 - 1, kBarH - 2);
  set(cr, kWhite);
  cairo_fill(cr);
  set(cr, kInk);
  font(cr, kSmallSize);
  text(cr, l.bar_x, l.bar_y + kBarH + 12, "0", 0.5);
  const std::string len =
      l.bar_metres >= 1000 ? fmt("%g km", l.bar_metres / 1000) : fmt("%g m", l.bar_metres);
  text(cr, l.bar_x + l.bar_len, l.bar_y + kBarH + 12, len, 0.5);

  // A note across the map.
  if (!m.note.empty()) {
    font(cr, 15, true);
    const double w = text_width(cr, m.note);
    const double cx = l.map_x + l.map_w / 2, cy = l.map_y + l.map_h / 2;
    set(cr, kWhite, 0.9);
    cairo_rectangle(cr, cx - w / 2 - 10, cy - 16, w + 20, 26);
    cairo_fill(cr);
    set(cr, kInk);
    text(cr, cx, cy + 2, m.note, 0.5);
  }

  // North arrow, colour bars, legend.
  const double lx = l.map_x + l.map_w + kRightLabels + kGap;
  y = l.map_y;
  set(cr, kInk);
  cairo_move_to(cr, lx + 8, y);
  cairo_line_to(cr, lx + 15, y + 14);
  cairo_line_to(cr, lx + 1, y + 14);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_rectangle(cr, lx + 6.5, y + 14, 3, 14);
  cairo_fill(cr);
  font(cr, 15, true);
  text(cr, lx + 22, y + 20, "N");
  y += 44;
  for (const auto& b : m.bars) {
    font(cr, kTextSize, true);
    for (size_t a = 0, e; a <= b.title.size(); a = e + 1) {
      e = std::min(b.title.find('\n', a), b.title.size());
      text(cr, lx, y + 12, b.title.substr(a, e - a));
      y += 16;
    }
    y += 2;
    const double bh = 160, bw = 16;
    // Top of the bar is hi, bottom lo.
    cairo_pattern_t* g = cairo_pattern_create_linear(0, y + bh, 0, y);
    const size_t n = b.stops.size();
    for (size_t k = 0; k < n; ++k) {
      const Rgb c = b.stops[k];
      cairo_pattern_add_color_stop_rgb(g, n > 1 ? static_cast<double>(k) / static_cast<double>(n - 1) : 0.0, c.r / 255.0,
                                       c.g / 255.0, c.b / 255.0);
    }
    cairo_rectangle(cr, lx, y, bw, bh);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    set(cr, kFrame);
    cairo_rectangle(cr, lx + 0.5, y + 0.5, bw - 1, bh - 1);
    cairo_stroke(cr);
    font(cr, kSmallSize);
    set(cr, kInk);
    for (float t : b.ticks) {
      if (b.hi <= b.lo) break;
      const double ty = y + bh - static_cast<double>((t - b.lo) / (b.hi - b.lo)) * bh;
      cairo_move_to(cr, lx + bw, ty);
      cairo_line_to(cr, lx + bw + 4, ty);
      cairo_stroke(cr);
      text(cr, lx + bw + 7, ty + 3.5, fmt("%g", static_cast<double>(t)));
    }
    y += bh + 18;
  }
  if (!m.legend.empty()) {
    font(cr, kTextSize, true);
    set(cr, kInk);
    text(cr, lx, y + 12, m.legend_title);
    y += 18;
    font(cr, kTextSize);
    for (const auto& e : m.legend) {
      set(cr, e.colour);
      cairo_rectangle(cr, lx, y + 2, 14, 14);
      cairo_fill(cr);
      set(cr, kFrame);
      cairo_rectangle(cr, lx + 0.5, y + 2.5, 13, 13);
      cairo_stroke(cr);
      set(cr, kInk);
      text(cr, lx + 20, y + 13, e.label);
      y += 18;
    }
  }
  if (!m.track.empty()) {
    y += 10;
    set(cr, kTrack);
    cairo_set_line_width(cr, 2.5);
    cairo_move_to(cr, lx, y + 9);
    cairo_line_to(cr, lx + 14, y + 9);
    cairo_stroke(cr);
    cairo_arc(cr, lx + 7, y + 9, 3.5, 0, 2 * M_PI);
    cairo_fill(cr);
    set(cr, kInk);
    font(cr, kTextSize);
    text(cr, lx + 20, y + 13, "storm track, with the");
    text(cr, lx + 20, y + 29, "model time of its points");
  }
}

void check(cairo_status_t s, const std::string& path) {
  if (s != CAIRO_STATUS_SUCCESS) throw std::runtime_error(path + ": cannot write the map: " + cairo_status_to_string(s));
}

}  // namespace

Rgb ColourBar::at(float v) const {
  if (stops.empty()) return kWhite;
  if (stops.size() == 1 || !(hi > lo)) return stops.front();
  float f = (v - lo) / (hi - lo);
  f = std::min(1.0f, std::max(0.0f, f));
  const float pos = f * static_cast<float>(stops.size() - 1);
  const size_t k = std::min(static_cast<size_t>(pos), stops.size() - 2);
  const float w = pos - static_cast<float>(k);
  auto mix = [&](uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(std::lround(static_cast<float>(a) + w * (static_cast<float>(b) - static_cast<float>(a))));
  };
  return {mix(stops[k].r, stops[k + 1].r), mix(stops[k].g, stops[k + 1].g), mix(stops[k].b, stops[k + 1].b)};
}

std::optional<Format> format_of(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "png") return Format::kPng;
  if (ext == "pdf") return Format::kPdf;
  if (ext == "svg") return Format::kSvg;
  return std::nullopt;
}

double nice_length(double target) {
  if (!(target > 0)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(target)));
  const double f = target / p;
  return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * p;
}

Layout layout_of(const MapImage& m, int width) {
  Layout l{};
  l.rows = m.rows;
  l.cols = m.cols;
  const double wm = static_cast<double>(m.cols) * static_cast<double>(m.dy),
               hm = static_cast<double>(m.rows) * static_cast<double>(m.dx);
  l.map_x = kMargin + kLeftLabels;
  l.map_y = header_height(m) + 28;
  const double fixed_w = l.map_x + kRightLabels + kGap + kLegendW + kMargin;
  if (width > 0) {
    const double map_w = width - fixed_w;
    if (map_w < 40)
      throw std::invalid_argument("--width " + std::to_string(width) + " leaves no room for the map; at least " +
                                  std::to_string(static_cast<int>(fixed_w + 40)) + " is needed");
    l.per_metre = map_w / wm;
  } else {
    l.per_metre = std::min(700.0 / wm, 800.0 / hm);
  }
  l.map_w = wm * l.per_metre;
  l.map_h = hm * l.per_metre;
  l.width = width > 0 ? width : std::ceil(l.map_w + fixed_w);
  l.bar_metres = nice_length(wm / 4);
  l.bar_len = l.bar_metres * l.per_metre;
  l.bar_x = l.map_x;
  l.bar_y = std::round(l.map_y + l.map_h + 40);  // below the easting label, on whole pixels: a crisp bar
  l.height = std::ceil(std::max(l.bar_y + kBarH + 16 + kMargin, l.map_y + legend_height(m) + kMargin));
  return l;
}

namespace {
// Cairo's stream writer: the picture's bytes go into the one writer's
// temporary as cairo makes them, so that the map is put in place whole and
// never opened by its name. A failure is kept for after cairo has returned.
struct Sink {
  io::StagedFile file;
  std::exception_ptr failed;
};
cairo_status_t gather(void* into, const unsigned char* data, unsigned int length) {
  Sink& sink = *static_cast<Sink*>(into);
  try {
    sink.file.append(std::string_view(reinterpret_cast<const char*>(data), length));
  } catch (...) {
    if (!sink.failed) sink.failed = std::current_exception();
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

Layout render_file(const MapImage& m, const std::string& path, Format f, int width) {
  const Layout l = layout_of(m, width);
  Sink sink{io::StagedFile(path, path), nullptr};
  sink.file.create();
  cairo_surface_t* s = nullptr;
  if (f == Format::kPng)
    s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(l.width), static_cast<int>(l.height));
  else if (f == Format::kPdf)
    s = cairo_pdf_surface_create_for_stream(gather, &sink, l.width, l.height);
  else
    s = cairo_svg_surface_create_for_stream(gather, &sink, l.width, l.height);
  check(cairo_surface_status(s), path);
  cairo_t* cr = cairo_create(s);
  draw(cr, m, l);
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  cairo_status_t written = CAIRO_STATUS_SUCCESS;
  if (f == Format::kPng) written = cairo_surface_write_to_png_stream(s, gather, &sink);
  cairo_surface_finish(s);
  const cairo_status_t finished = cairo_surface_status(s);
  cairo_surface_destroy(s);
  if (sink.failed) std::rethrow_exception(sink.failed);
  check(drawn, path);
  check(written, path);
  check(finished, path);
  sink.file.close();
  sink.file.commit();
  io::sync_directory(std::filesystem::path(path).parent_path());
  return l;
}

std::vector<uint8_t> render_rgb(const MapImage& m, int width, Layout& l) {
  l = layout_of(m, width);
  const int w = static_cast<int>(l.width), h = static_cast<int>(l.height);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  draw(cr, m, l);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t v = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride))[x];
      uint8_t* o = &px[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
      o[0] = static_cast<uint8_t>(v >> 16);
      o[1] = static_cast<uint8_t>(v >> 8);
      o[2] = static_cast<uint8_t>(v);
    }
  cairo_surface_destroy(s);
  return px;
}

}  // namespace surgecast::map
