/*
 * Reads a list of gauge places into grid cells and records the water level and depth at those
 * cells as CSV rows. parse_gauges turns each line into a cell, given directly or by latitude and
 * longitude, and the first bad line ends the read with an error naming it. GaugeRecorder then
 * collects rows in a buffer that spills into a staged file. A resumed run calls restore before its
 * first record, and finish comes last because it gives the file away.
 */
#include "results/gauges.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_map>

#include "io/error.h"
#include "io/free_format.h"
#include "io/text_file.h"

namespace surgecast::results {
namespace fs = std::filesystem;

namespace {

// The whole string must be the number: for "12x" stoi stops after 2 of 3 characters, so the result
// is false although v already holds 12. A value too large for int throws and is also refused.
bool parse_int(const std::string& s, int& v) {
  size_t used = 0;
  try {
    v = std::stoi(s, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == s.size();
}

}  // namespace

// Why `name` cannot name a gauge, or "". Its header fields are read as CSV
// and by spreadsheets: a quote would open a quoted field, and a name
// starting with = + - @ would be taken for a formula.
std::string gauge_name_problem(const std::string& name) {
  // An empty name reads as NUL here and is refused by the letter-or-digit test below. The cast
  // keeps bytes from 0x80 up positive, as isalnum requires.
  const auto first = static_cast<unsigned char>(name[0]);
  if (name[0] == '=' || name[0] == '+' || name[0] == '-' || name[0] == '@')
    return "gauge name " + quote_token(name) + " starts with " + quote_token(name.substr(0, 1)) +
           ", which a spreadsheet reads as a formula; expected a letter, a digit or '_' first";
  if (first < 0x80 && !std::isalnum(first) && name[0] != '_')
    return "gauge name " + quote_token(name) + ": expected a letter, a digit or '_' first";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || u < 0x20 || u == 0x7f)
      return "gauge name " + quote_token(name) + " holds " + (c == '"' ? "a quote" : "a control character") +
             "; expected no quotes or control characters in a name";
  }
  return "";
}

std::vector<Gauge> read_gauges(const fs::path& file, const std::string& display, const Frame& frame,
                               const Params& p) {
  return parse_gauges(io::read_regular_file(file, display, kMaxGaugeFileBytes), display, frame, p);
}

std::vector<Gauge> parse_gauges(const std::string& text, const std::string& display, const Frame& frame,
                                const Params& p) {
  std::istringstream in(text);
  std::unique_ptr<Projection> proj;
  std::vector<Gauge> gauges;
  std::unordered_map<std::string, int> first_line;  // of each name
  std::string line;
  // n counts blank and comment lines too, so that errors name the line an editor shows.
  for (int n = 1; std::getline(in, line); ++n) {
    if (const auto h = line.find('#'); h != std::string::npos) line.erase(h);
    // The carriage return is blanked so that files with CRLF line ends do not carry it into the
    // last field.
    for (char& c : line)
      if (c == ',' || c == '\t' || c == '\r') c = ' ';
    std::istringstream ls(line);
    std::vector<std::string> f;
    for (std::string w; ls >> w;) f.push_back(w);
    if (f.empty()) continue;
    Gauge g;
    g.name = f[0];
    if (const std::string why = gauge_name_problem(g.name); !why.empty()) throw Error(display, n, why);
    // emplace leaves an existing entry alone, so on a repeat at->second is still the line of the
    // first use.
    if (const auto [at, fresh] = first_line.emplace(g.name, n); !fresh)
      throw Error(display, n, "gauge \"" + g.name + "\" named twice (first on line " + std::to_string(at->second) + ")");
    if (f.size() == 4 && f[1] == "cell") {
      int line_no = 0, column = 0;
      if (!parse_int(f[2], line_no) || !parse_int(f[3], column))
        throw Error(display, n, "expected NAME cell LINE COLUMN with whole numbers");
      if (line_no < 1 || line_no > p.IM || column < 1 || column > p.JM)
        throw Error(display, n, "cell " + f[2] + " " + f[3] + " lies outside the map of " + std::to_string(p.IM) +
                                    " lines and " + std::to_string(p.JM) + " columns");
      g.i = line_no + 2;
      g.j = column + 2;
    } else if (f.size() == 3) {
      double lat = 0, lon = 0;
      if (!io::parse_decimal(f[1], lat) || !io::parse_decimal(f[2], lon))
        throw Error(display, n, "expected NAME LATITUDE LONGITUDE or NAME cell LINE COLUMN");
      // Built at the first gauge given by latitude and longitude, then reused; a file of cell
      // gauges alone needs no projection.
      if (!proj) proj = std::make_unique<Projection>(frame.crs);
      double north = 0, east = 0;
      proj->to_plane(lat, lon, north, east);
      if (!cell_at(frame, p, north, east, g.i, g.j))
        throw Error(display, n, "gauge \"" + g.name + "\" at " + f[1] + " " + f[2] + " lies outside the grid");
    } else {
      throw Error(display, n, "expected NAME LATITUDE LONGITUDE or NAME cell LINE COLUMN");
    }
    gauges.push_back(g);
  }
  if (gauges.empty()) throw Error(display, "expected at least one gauge");
  return gauges;
}

GaugeRecorder::GaugeRecorder(const fs::path& dir, std::vector<Gauge> gauges, int every)
    : gauges_(std::move(gauges)), every_(every), file_(dir / "output" / "gauges.csv", "output/gauges.csv") {
  file_.create();
  // The header waits in the buffer like any row, which lets restore replace it before it reaches
  // the file.
  buffer_ = "step,minutes";
  for (const Gauge& g : gauges_) buffer_ += "," + g.name + "_level_m," + g.name + "_depth_m";
  buffer_ += '\n';
}

void GaugeRecorder::record(const Model& m, int k) {
  // Step 0 passes for any interval, so the start-up state is recorded. every_ must not be 0.
  if (k % every_ != 0) return;
  // The state at the end of step k, at model time k DT/60 + kStartMinutes.
  const float minutes = static_cast<float>(k) * m.p.DT / 60.0f + kStartMinutes;
  char buf[64];
  // Nine significant digits are enough for a float to read back unchanged.
  std::snprintf(buf, sizeof buf, "%d,%.9g", k, static_cast<double>(minutes));
  buffer_ += buf;
  for (const Gauge& g : gauges_) {
    const float level = m.eta(g.i, g.j), depth = level - m.bed_level(g.i, g.j);
    std::snprintf(buf, sizeof buf, ",%.9g,%.9g", static_cast<double>(level), static_cast<double>(depth));
    buffer_ += buf;
  }
  buffer_ += '\n';
  // Rows go to the file once more than 65536 bytes are waiting, which bounds memory and avoids an
  // append at each step.
  if (buffer_.size() > (1u << 16)) flush();
}

void GaugeRecorder::flush() {
  file_.append(buffer_);
  buffer_.clear();
}

std::string GaugeRecorder::text() const {
  // The file holds the older rows and the buffer the newer ones, so this order keeps the rows in
  // step order.
  return io::read_regular_file(file_.temp_path(), file_.display(), std::numeric_limits<std::uintmax_t>::max()) +
         buffer_;
}

void GaugeRecorder::restore(const std::string& text) {
  // The saved text begins with its own header. Rows already flushed would stay ahead of it, hence
  // the need for a recorder that has recorded nothing.
  buffer_ = text;  // in place of the header
  if (buffer_.size() > (1u << 16)) flush();
}

io::StagedFile GaugeRecorder::finish() {
  // The last rows are still in the buffer and must be appended before the file is closed.
  flush();
  file_.close();
  return std::move(file_);
}

}  // namespace surgecast::results
