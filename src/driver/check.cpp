#include "driver/check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "cal/cal.h"
#include "frame/frame.h"
#include "input/readers.h"
#include "io/error.h"
#include "io/free_format.h"
#include "io/text_file.h"
#include "io/transcript.h"
#include "state/wall.h"

namespace surgecast {
namespace fs = std::filesystem;
using io::TextFile;

std::string CaseProblem::where_what() const {
  std::string s = file;
  if (line > 0) s += ":" + std::to_string(line);
  if (!s.empty()) s += ": ";
  return s + message;
}

std::string CaseProblem::text() const { return std::string(is_error() ? "error: " : "warning: ") + where_what(); }

int CaseCheck::errors() const {
  return static_cast<int>(std::count_if(problems.begin(), problems.end(), [](const CaseProblem& p) { return p.is_error(); }));
}
int CaseCheck::warnings() const { return static_cast<int>(problems.size()) - errors(); }

float largest_stable_dt(float h_max, float dx, float dy) { return std::min(dx, dy) / std::sqrt(kG * h_max); }
float courant_number(float h_max, float dt, float dx, float dy) {
  return std::sqrt(kG * h_max) * dt / std::min(dx, dy);
}

namespace {

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}
std::string num(float v, int decimals = 1) {
  char f[8];
  std::snprintf(f, sizeof f, "%%.%df", decimals);
  return fmt(f, static_cast<double>(v));
}
std::string plural(int n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
std::string cell_at(int i, int j) { return "map " + map_line_column(i, j); }

// Values on one line of a free-format file, counted the way the reader takes
// them: blanks and commas separate, a leading or doubled comma is a null
// value, r*value and r* stand for r values, a slash ends the read.
struct LineValues {
  int values = 0;
  bool slash = false;
};

LineValues count_values(std::string_view s) {
  LineValues r;
  size_t i = 0;
  bool at_field_start = true;  // at the line start or just after a separating comma
  while (true) {
    const io::FreeItem item = io::next_free_item(s, i);
    if (item.kind == io::FreeItem::Kind::kEnd) break;
    if (item.kind == io::FreeItem::Kind::kSlash) {
      r.slash = true;
      break;
    }
    if (item.kind == io::FreeItem::Kind::kComma) {
      if (at_field_start) ++r.values;  // a null value
      at_field_start = true;
      continue;
    }
    const std::string_view token = item.token;
    const size_t star = item.star;
    int n = 1;
    if (star != std::string_view::npos && star > 0) {
      int rep = 0;
      bool digits = true;
      for (size_t k = 0; k < star; ++k) {
        if (token[k] < '0' || token[k] > '9') digits = false;
        else rep = std::min(rep * 10 + (token[k] - '0'), 1000000);
      }
      if (digits && rep > 0) n = rep;
    }
    r.values += n;
    at_field_start = false;  // a comma after it only separates
  }
  return r;
}

// Where the reads of a free-format file fall: record n takes the lines
// first..last, which hold `available` values from its first value on (more
// than it needs when its last line carries values it ignores).
struct Placed {
  int first = 0, last = 0;
  int on_first = 0;  // values on its first line
  int available = 0;
  int blank_lines = 0;  // lines without a value inside it
  bool slash = false;
};

class Layout {
 public:
  explicit Layout(const TextFile& f) : f_(f), counts_(static_cast<size_t>(f.line_count()) + 1) {
    for (int n = 1; n <= f.line_count(); ++n) counts_[static_cast<size_t>(n)] = count_values(f.line(n));
  }
  const LineValues& at(int line) const { return counts_[static_cast<size_t>(line)]; }
  int lines() const { return f_.line_count(); }
  // A read of `need` values starting at line `from`; false at the end of the file.
  bool place(int from, int need, Placed& p) const {
    p = Placed{};
    p.first = from;
    int got = 0;
    for (int n = from; n <= lines(); ++n) {
      const LineValues& c = at(n);
      if (n == from) p.on_first = c.values;
      if (c.values == 0 && !c.slash) ++p.blank_lines;
      got += c.values;
      if (got >= need || c.slash) {
        p.last = n;
        p.available = got;
        p.slash = c.slash;
        return true;
      }
    }
    return false;
  }
  // Records of `need` values from line `from` on, at most `limit`.
  std::vector<Placed> records(int from, int need, int limit) const {
    std::vector<Placed> v;
    Placed p;
    int line = from;
    while (static_cast<int>(v.size()) < limit && line <= lines()) {
      // A record loop ends at the end of the file, blank lines before it included.
      bool any = false;
      for (int n = line; n <= lines() && !any; ++n) any = at(n).values > 0 || at(n).slash;
      if (!any || !place(line, need, p)) break;
      v.push_back(p);
      line = p.last + 1;
    }
    return v;
  }

 private:
  const TextFile& f_;
  std::vector<LineValues> counts_;
};

// The most common value of a list (the smallest on a tie), 0 for an empty list.
int most_common(const std::vector<int>& v) {
  std::map<int, int> n;
  for (int x : v) ++n[x];
  int best = 0, count = 0;
  for (auto [x, c] : n)
    if (c > count) best = x, count = c;
  return best;
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

class Checker {
 public:
  Checker(const Model& m, const CaseTexts& files, std::vector<std::string>* report, const TrackPlacement* placement)
      : m_(m), p_(m.p), files_(files), report_(report), placement_(placement) {}

  std::vector<CaseProblem> problems;

  void note(const std::string& s) {
    if (report_) report_->push_back(s);
  }
  void warn(const std::string& file, int line, const std::string& what) {
    problems.push_back({CaseProblem::Severity::kWarning, file, line, what});
  }
  void error(const std::string& file, int line, const std::string& what) {
    problems.push_back({CaseProblem::Severity::kError, file, line, what});
  }

  // The IM x JM of card.dat against the rows and row lengths a file seems to
  // have; `cells` converts a row length into cells.
  void shape_hint(const std::string& file, int line, int rows, int width, int cells_per_row,
                  const std::string& unit) {
    const int IM = p_.IM, JM = p_.JM;
    if (rows == IM && cells_per_row == JM) return;
    std::string what = file + " holds " + plural(rows, "row", "rows") + " of " + std::to_string(width) + " " + unit +
                       ", card.dat gives IM = " + std::to_string(IM) + ", JM = " + std::to_string(JM);
    if (rows == JM && cells_per_row == IM)
      what += ": IM and JM seem swapped (line 8 of card.dat should read KMAX " + std::to_string(JM) + " " +
              std::to_string(IM) + ")";
    else if (cells_per_row == JM)
      what += ": IM seems to be " + std::to_string(rows) + (rows > IM ? " (the last rows are never read)" : "");
    else if (rows == IM)
      what += ": JM seems to be " + std::to_string(cells_per_row);
    else
      what += ": both IM and JM seem wrong";
    warn(file, line, what);
  }

  void map_shape() {
    if (!files_.map) return;
    const TextFile& f = *files_.map;
    const int IM = p_.IM, JM = p_.JM;
    constexpr int kPerLine = 800;
    const int lines_per_row = (JM + kPerLine - 1) / kPerLine;
    int line = 0;
    int short_n = 0, short_first = 0, short_len = 0, blank_n = 0, blank_first = 0, long_n = 0, long_first = 0,
        long_len = 0;
    for (int r = 1; r <= IM && line < f.line_count(); ++r)
      for (int done = 0; done < JM && line < f.line_count(); done += kPerLine) {
        ++line;
        const std::string_view s = f.line(line);
        const int want = std::min(kPerLine, JM - done);
        const size_t end = s.find_last_not_of(" \t");
        const int used = end == std::string_view::npos ? 0 : static_cast<int>(end) + 1;
        if (used == 0) {
          if (blank_n++ == 0) blank_first = line;
        } else if (static_cast<int>(s.size()) < want) {
          if (short_n++ == 0) short_first = line, short_len = static_cast<int>(s.size());
        } else if (used > want) {
          if (long_n++ == 0) long_first = line, long_len = used;
        }
      }
    // The file's own shape: its non-blank lines and their usual length.
    std::vector<int> widths;
    int last_text = 0;
    for (int n = 1; n <= f.line_count(); ++n)
      if (!is_blank(f.line(n))) last_text = n;
    for (int n = 1; n <= last_text; ++n) {
      const std::string_view s = f.line(n);
      const size_t end = s.find_last_not_of(" \t");
      widths.push_back(end == std::string_view::npos ? 0 : static_cast<int>(end) + 1);
    }
    const bool extra = last_text > line && line == IM * lines_per_row;
    const bool too_few = line < IM * lines_per_row;
    if (lines_per_row == 1 && last_text > 0 && (short_n || long_n || blank_n || extra || too_few)) {
      const int width = most_common(widths);
      shape_hint("map.dat", 1, last_text, width, width, "codes");
    }
    if (short_n > 0)
      warn("map.dat", short_first,
           plural(short_n, "line holds", "lines hold") + " fewer than JM = " + std::to_string(JM) +
               " codes (line " + std::to_string(short_first) + " holds " + std::to_string(short_len) +
               "): the missing cells at the east end read as sea (0)");
    if (long_n > 0)
      warn("map.dat", long_first,
           plural(long_n, "line holds", "lines hold") + " more than JM = " + std::to_string(JM) + " codes (line " +
               std::to_string(long_first) + " holds " + std::to_string(long_len) +
               "): the codes past column " + std::to_string(std::min(JM, kPerLine)) + " are ignored");
    if (blank_n > 0)
      warn("map.dat", blank_first,
           plural(blank_n, "blank line", "blank lines") + " among the rows (the first is line " +
               std::to_string(blank_first) + "): each reads as a row of sea, and the rows after it move one row south");
    if (extra)
      warn("map.dat", line + 1,
           plural(last_text - line, "line", "lines") + " after the " + plural(IM, "row", "rows") +
               " of IM = " + std::to_string(IM) + " (from line " + std::to_string(line + 1) +
               ") are never read");
  }

  void depth_shape() {
    if (!files_.depth) return;
    const TextFile& f = *files_.depth;
    const int IM = p_.IM, JM = p_.JM;
    Layout lay(f);
    const std::vector<Placed> rows = lay.records(2, JM + 1, IM);
    row_line_.assign(static_cast<size_t>(IM) + 3, 0);
    int long_n = 0, long_first = 0, long_len = 0, short_n = 0, short_first = 0, short_len = 0, blank_n = 0,
        blank_first = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
      const Placed& p = rows[r];
      row_line_[r + 1] = p.first;
      const int surplus = p.available - (JM + 1);
      const int spanned = p.last - p.first + 1 - p.blank_lines;
      if (p.blank_lines > 0 && blank_n++ == 0) blank_first = p.first;
      if (surplus > 0 && spanned <= 1) {
        if (long_n++ == 0) long_first = p.last, long_len = lay.at(p.last).values;
      } else if (surplus > 0 || (p.slash && p.available < JM + 1)) {
        const int first_values = lay.at(p.first + p.blank_lines).values;
        if (short_n++ == 0) short_first = p.first + p.blank_lines, short_len = first_values;
      }
    }
    int last_text = 0;
    std::vector<int> counts;
    for (int n = 1; n <= lay.lines(); ++n)
      if (lay.at(n).values > 0) last_text = n;
    for (int n = 2; n <= last_text; ++n)
      if (lay.at(n).values > 0) counts.push_back(lay.at(n).values);
    const int read_to = rows.empty() ? 1 : rows.back().last;
    const bool extra = static_cast<int>(rows.size()) == IM && last_text > read_to;
    const bool too_few = static_cast<int>(rows.size()) < IM;
    if (!counts.empty() && (long_n || short_n || extra || too_few)) {
      const int width = most_common(counts);
      const int regular = static_cast<int>(std::count(counts.begin(), counts.end(), width));
      // Only a file whose lines are rows can say what IM and JM should be.
      if (regular * 10 >= static_cast<int>(counts.size()) * 9)
        shape_hint("depth.txt", 2, static_cast<int>(counts.size()), width, width - 1, "values");
    }
    if (long_n > 0)
      warn("depth.txt", long_first,
           plural(long_n, "row holds", "rows hold") + " more than JM + 1 = " + std::to_string(JM + 1) +
               " values (line " + std::to_string(long_first) + " holds " + std::to_string(long_len) +
               "): the values after value " + std::to_string(JM + 1) + " are ignored");
    if (short_n > 0)
      warn("depth.txt", short_first,
           plural(short_n, "row holds", "rows hold") + " fewer than JM + 1 = " + std::to_string(JM + 1) +
               " values on a line (line " + std::to_string(short_first) + " holds " + std::to_string(short_len) +
               "): the row takes the rest from the next line and ignores what is left there");
    if (blank_n > 0)
      warn("depth.txt", blank_first,
           plural(blank_n, "row starts", "rows start") + " with a blank line (the first on line " +
               std::to_string(blank_first) + "): the read skips it and takes the next line");
    if (extra) {
      int extra = 0;
      for (int n = read_to + 1; n <= last_text; ++n) extra += lay.at(n).values > 0;
      warn("depth.txt", read_to + 1,
           plural(extra, "line", "lines") + " with values after the " + plural(IM, "row", "rows") + " of IM = " +
               std::to_string(IM) + " (from line " + std::to_string(read_to + 1) + ") are never read");
    }
  }

  int row_line(int i) const {
    const size_t r = static_cast<size_t>(i - 2);
    return r < row_line_.size() ? row_line_[r] : 0;
  }

  // A list of the first few cells, "map line 3, column 4 (2.5 m), ...".
  template <class Pred, class Value>
  // The cells are listed map line by map line (i, then j); they are counted
  // in memory order (j, then i), and listed only when there are any.
  void cells_where(Pred pred, Value value, int& count, std::string& first, int& first_i) const {
    count = 0;
    first.clear();
    for (int j = 3; j <= p_.JM + 2; ++j)
      for (int i = 3; i <= p_.IM + 2; ++i) count += pred(i, j) ? 1 : 0;
    int listed = 0;
    for (int i = 3; i <= p_.IM + 2 && listed < std::min(count, 3); ++i)
      for (int j = 3; j <= p_.JM + 2 && listed < 3; ++j)
        if (pred(i, j)) {
          if (listed == 0) first_i = i;
          first += (listed ? "; " : "") + cell_at(i, j) + " (" + num(value(i, j), 2) + " m)";
          ++listed;
        }
  }

  void cells() {
    const float TIDE = p_.TIDE;
    int sea = 0, land = 0, closed = 0, walls = 0;
    float h_max = 0;
    int hi = 0, hj = 0;
    // In memory order; of equal depths the one first on the map (the
    // smallest i, then j) is the deepest.
    for (int j = 3; j <= p_.JM + 2; ++j)
      for (int i = 3; i <= p_.IM + 2; ++i) {
        const int c = m_.cell_code(i, j);
        if (c == 0) {
          ++sea;
          const float h = m_.still_depth(i, j);
          if (h > h_max || (hi != 0 && h == h_max && i < hi)) h_max = h, hi = i, hj = j;
        } else {
          ++land;
          closed += c == 2;
        }
        walls += is_wall(m_.still_depth(i, j));
      }
    note("map: " + plural(sea, "sea cell", "sea cells") + ", " + plural(land, "land cell", "land cells") + " (" +
         std::to_string(closed) + " closed), " + plural(walls, "wall", "walls") + " (ground more than 500 m above the still water)");

    auto elevation = [&](int i, int j) { return m_.elevation_before(i, j); };
    int n = 0, first_i = 0;
    std::string first;
    cells_where([&](int i, int j) { return m_.cell_code(i, j) == 0 && m_.bed_level(i, j) > 0.0f; }, elevation, n,
                first, first_i);
    if (n > 0) {
      std::string what = plural(n, "sea cell", "sea cells") + " (code 0) " + (n == 1 ? "has" : "have") +
                         " a bed above the still water (elevation above TIDE = " + num(TIDE, 2) + " m): " + first +
                         (n > 3 ? "; ..." : "") + "; they start dry";
      if (n * 2 > sea) what += "; sea depths written as positive numbers? Sea-bed elevations are negative";
      warn("depth.txt", row_line(first_i), what);
    }
    cells_where(
        [&](int i, int j) {
          const int c = m_.cell_code(i, j);
          return c > 0 && c != 2 && m_.bed_level(i, j) < 0.0f;
        },
        elevation, n, first, first_i);
    if (n > 0)
      warn("depth.txt", row_line(first_i),
           plural(n, "land cell", "land cells") + " (code 1, 3 to 9) " + (n == 1 ? "lies" : "lie") +
               " below the still water (elevation below TIDE = " + num(TIDE, 2) + " m): " + first +
               (n > 3 ? "; ..." : "") + "; they start dry below the sea level");

    // Stability of the time step at the deepest sea.
    if (h_max > 0.0f) {
      const float cr = courant_number(h_max, p_.DT, p_.DX, p_.DY);
      const float dt_max = largest_stable_dt(h_max, p_.DX, p_.DY);
      const std::string what = "Courant number " + num(cr, 2) + " = sqrt(g * " + num(h_max) + " m) * DT " +
                               num(p_.DT, 2) + " s / " + num(std::min(p_.DX, p_.DY)) +
                               " m at the deepest sea (" + cell_at(hi, hj) + "); the largest stable DT is " +
                               num(dt_max, 2) + " s";
      note("time step: " + what);
      if (cr > 1.0f)
        error("card.dat", 2, what + ": the run will blow up; take DT below " + num(dt_max, 2) + " s");
      else if (cr > 0.9f)
        warn("card.dat", 2, what + ": close to the limit, where wetting and a rising open edge can blow the run up");
    } else {
      note("time step: no sea below the still water");
    }
  }

  void track() {
    const Track& tr = m_.track;
    if (!files_.track) return;
    const TextFile& f = *files_.track;
    Layout lay(f);
    Placed dt_read;
    if (!lay.place(2, 1, dt_read)) return;
    const std::vector<Placed> recs = lay.records(dt_read.last + 2, 5, kMaxTrack);
    auto rec_line = [&](int k) { return k - 1 < static_cast<int>(recs.size()) ? recs[static_cast<size_t>(k - 1)].first : 0; };
    const float ext_i = p_.DX * static_cast<float>(p_.IM), ext_j = p_.DY * static_cast<float>(p_.JM);
    // Distance (m) from a point of the grid frame to the grid's rectangle.
    auto distance = [&](float i, float j) {
      const float di = std::max({0.0f, -i, i - ext_i}), dj = std::max({0.0f, -j, j - ext_j});
      return std::sqrt(di * di + dj * dj);
    };
    // Closest approach of the track (its points and the straight legs between them).
    auto closest = [&](auto pos, float& at_t) {
      float best = INFINITY;
      for (int k = 1; k <= tr.NTRACK; ++k) {
        const int steps = k < tr.NTRACK ? 20 : 1;
        for (int s = 0; s < steps; ++s) {
          const float w = static_cast<float>(s) / static_cast<float>(steps);
          float ai, aj, bi, bj;
          pos(k, ai, aj);
          pos(std::min(k + 1, tr.NTRACK), bi, bj);
          const float d = distance(ai + w * (bi - ai), aj + w * (bj - aj));
          if (d < best) best = d, at_t = (static_cast<float>(k - 1) + w) * tr.TRACK_DT;
        }
      }
      return best;
    };
    auto as_read = [&](int k, float& i, float& j) {
      i = tr.track_i[static_cast<size_t>(k)];
      j = tr.track_j[static_cast<size_t>(k)];
    };
    // The latitude and longitude of record k: as read for a placed grid, else
    // back from the fixed scaling.
    const bool placed = placement_ && placement_->points.size() >= static_cast<size_t>(tr.NTRACK);
    auto geographic = [&](int k, float& lat, float& lon) {
      if (placed) {
        lat = placement_->points[static_cast<size_t>(k - 1)].first;
        lon = placement_->points[static_cast<size_t>(k - 1)].second;
        return;
      }
      lat = kTrackRefLat - tr.track_i[static_cast<size_t>(k)] * kTrackLatSpan / ext_i;
      lon = kTrackRefLon + tr.track_j[static_cast<size_t>(k)] * kTrackLonSpan / ext_j;
    };
    // The same records with latitude and longitude exchanged, placed as the
    // run would place them (a point the placement cannot project is taken as
    // farther off than any on the earth: finite, so that the legs between
    // points stay far too).
    auto swapped = [&](int k, float& i, float& j) {
      constexpr float kNowhere = 1e30f;  // m
      float lat, lon;
      geographic(k, lat, lon);
      if (placed) {
        if (std::fabs(lon) > 90.0f) {
          i = j = kNowhere;
          return;
        }
        placement_->position(lon, lat, i, j);
        if (!std::isfinite(i) || !std::isfinite(j)) i = j = kNowhere;
        return;
      }
      i = (kTrackRefLat - lon) * ext_i / kTrackLatSpan;
      j = (lat - kTrackRefLon) * ext_j / kTrackLonSpan;
    };
    int over = 0;
    float pmin = INFINITY, pmax = -INFINITY;
    for (int k = 1; k <= tr.NTRACK; ++k) {
      float i, j;
      as_read(k, i, j);
      over += distance(i, j) == 0.0f;
      pmin = std::min(pmin, tr.track_pc[static_cast<size_t>(k)]);
      pmax = std::max(pmax, tr.track_pc[static_cast<size_t>(k)]);
    }
    float t_near = 0, t_swap = 0;
    const float near = closest(as_read, t_near);
    const float near_swapped = closest(swapped, t_swap);
    note("track: " + plural(tr.NTRACK, "point", "points") + " every " + num(tr.TRACK_DT) + " min, " +
         std::to_string(over) + " over the grid; " +
         (near == 0.0f ? "it crosses the grid at " + num(t_near / 60.0f) + " h"
                       : "closest approach " + num(near / 1000.0f) + " km at " + num(t_near / 60.0f) + " h") +
         "; central pressures " + num(pmin) + " to " + num(pmax) + " hPa");

    constexpr float kFar = 300000.0f;  // m: a storm this far off hardly forces the grid
    // A latitude beyond the poles or a longitude beyond a second turn of the
    // globe is no position on the earth (the fixed scaling's round trip
    // carries a little rounding). The check calls it an error; the run reads
    // it as written.
    const float slack = placed ? 0.0f : 1e-3f;
    int beyond = 0;
    float beyond_lat = 0, beyond_lon = 0;
    for (int k = 1; k <= tr.NTRACK && beyond == 0; ++k) {
      float lat, lon;
      geographic(k, lat, lon);
      if (std::fabs(lat) > 90.0f + slack || std::fabs(lon) > 360.0f + slack) beyond = k, beyond_lat = lat, beyond_lon = lon;
    }
    if (beyond > 0) {
      const bool lat_off = std::fabs(beyond_lat) > 90.0f + slack;
      error("TyphoonTrack.dat", rec_line(beyond),
            "record " + std::to_string(beyond) + " has a " +
                (lat_off ? "latitude of " + num(beyond_lat, 2) + " degrees, beyond the poles"
                         : "longitude of " + num(beyond_lon, 2) + " degrees, beyond -360..360") +
                (lat_off && std::fabs(beyond_lon) <= 90.0f ? ": latitude and longitude swapped?" : "") +
                " (each record is time, latitude, longitude, pressure, unused)");
    } else if (near_swapped < near / 10.0f && near > kFar)
      warn("TyphoonTrack.dat", rec_line(1),
           "latitude and longitude seem swapped (each record is time, latitude, longitude, pressure, unused): as "
           "written the storm comes no closer than " + num(near / 1000.0f, 0) + " km to the grid, swapped it would pass within " +
               num(near_swapped / 1000.0f, 0) + " km");
    else if (near > kFar)
      warn("TyphoonTrack.dat", rec_line(1),
           "the storm comes no closer than " + num(near / 1000.0f, 0) + " km to the grid (at " + num(t_near / 60.0f) +
               " h): it will hardly force the run; " +
               (placed ? "the grid lies where " + placement_->file + " puts it"
                       : "the grid's north-west corner is at " + num(kTrackRefLat, 4) + " N, " +
                             num(kTrackRefLon, 4) + " E (without --place)"));
    int off = 0, off_k = 0;
    for (int k = 1; k <= tr.NTRACK; ++k) {
      const float at = static_cast<float>(k - 1) * tr.TRACK_DT;
      if (std::fabs(tr.track_t[static_cast<size_t>(k)] - at) > 0.5f && off++ == 0) off_k = k;
    }
    if (off > 0)
      warn("TyphoonTrack.dat", rec_line(off_k),
           plural(off, "record's time differs", "records' times differ") + " from the interval on line 2 (record " +
               std::to_string(off_k) + " says " + num(tr.track_t[static_cast<size_t>(off_k)]) +
               " min, the forcing places it at " + num(static_cast<float>(off_k - 1) * tr.TRACK_DT) +
               " min): the times are only echoed, point k is at (k - 1) * " + num(tr.TRACK_DT) + " min");
    track_end_ = static_cast<float>(tr.NTRACK - 1) * tr.TRACK_DT;
  }

  void series(bool track_read) {
    const Series& s = m_.series;
    if (!files_.series) return;
    const TextFile& f = *files_.series;
    Layout lay(f);
    const std::vector<Placed> recs = lay.records(1, 2, 1);  // the first record
    int kmax = 0;
    try {
      kmax = compute_kmax(m_);
    } catch (const Error& e) {
      error(e.file(), e.line(), e.message());
      return;
    }
    const float t_last = s.eta_series_time[static_cast<size_t>(s.records)];
    const float run_minutes = static_cast<float>(kmax - 1) * p_.DT / 60.0f;
    float lo = INFINITY, hi = -INFINITY;
    for (int n = std::min(2, s.records); n <= s.records; ++n) {
      lo = std::min(lo, s.eta_series[static_cast<size_t>(n)]);
      hi = std::max(hi, s.eta_series[static_cast<size_t>(n)]);
    }
    highest_edge_ = 2.0f * hi;
    note("boundary: " + plural(s.records, "record", "records") + " to " + num(t_last) + " min: " +
         std::to_string(kmax) + " steps of " + num(p_.DT, 2) + " s, " + num(run_minutes / 60.0f, 2) +
         " h; levels " + num(lo + p_.TIDE, 2) + " to " + num(hi + p_.TIDE, 2) +
         " m above the datum; the open edge is held at twice the level above the still water, " + num(2.0f * lo, 2) +
         " to " + num(2.0f * hi, 2) + " m");
    // The first record only has to exist: its time becomes 0 and its level the second record's.
    if (!recs.empty() && recs[0].first == recs[0].last && s.records >= 2) {
      const std::string_view l = f.line(recs[0].first);
      std::istringstream in{std::string(l)};
      std::string a, b;
      in >> a >> b;
      float t1 = 0, z1 = 0;
      bool range = false;
      if (io::parse_real(a, t1, range) && io::parse_real(b, z1, range)) {
        const float z2 = s.eta_series[2] + p_.TIDE;
        if (t1 != 0.0f || std::fabs(z1 - z2) > 0.05f)
          warn("e_mon.out", recs[0].first,
               "the first record (" + num(t1) + " min, " + num(z1, 2) + " m) is replaced by 0 min with the second "
               "record's level (" + num(z2, 2) + " m); the series starts at 0 with the second record");
      }
    }
    constexpr float kHighEdge = 10.0f;  // m above the still water
    if (highest_edge_ > kHighEdge)
      warn("e_mon.out", 0,
           "the open edge will be held up to " + num(highest_edge_, 2) + " m above the still water (twice the "
           "highest level " + num(hi, 2) + " m above TIDE): levels are metres above the datum of depth.txt");
    if (track_read && run_minutes > track_end_ + m_.track.TRACK_DT)
      warn("TyphoonTrack.dat", 0,
           "the run lasts " + num(run_minutes / 60.0f) + " h but the track ends at " + num(track_end_ / 60.0f) +
               " h: from then on the storm stands still at its last point");
  }

  // The run's own warning (cal/cal.h), on the map line of the first cell.
  void closed_cells() {
    const ClosedCells c = closed_cells_below_edge(m_);
    if (c.count > 0) warn("map.dat", c.first_i - 2, closed_cell_warning(c));
  }

 private:
  const Model& m_;
  const Params& p_;
  const CaseTexts& files_;
  std::vector<std::string>* report_;
  const TrackPlacement* placement_;
  std::vector<int> row_line_;
  float track_end_ = 0;
  float highest_edge_ = 0;
};

struct ReadState {
  bool map = false, depth = false, track = false, series = false;
};

std::vector<CaseProblem> run_checks(const Model& m, const CaseTexts& files, const ReadState& read, bool closed,
                                    std::vector<std::string>* report, const TrackPlacement* placement) {
  Checker c(m, files, report, placement);
  const Params& p = m.p;
  c.note("grid: " + std::to_string(p.IM) + " x " + std::to_string(p.JM) + " cells of " + num(p.DX) + " x " +
         num(p.DY) + " m (" + num(p.DX * static_cast<float>(p.IM) / 1000.0f, 2) + " km north-south, " +
         num(p.DY * static_cast<float>(p.JM) / 1000.0f, 2) + " km west-east); DT " + num(p.DT, 2) + " s; TIDE " +
         num(p.TIDE, 2) + " m");
  if (placement) {
    c.note("place: " + placement->file);
  } else if (const std::string w = fixed_frame_stretch_warning(p); !w.empty()) {
    c.warn("card.dat", 0, w);
  }
  // A file that could not be read has its reader's error already, and no checks.
  auto guarded = [&](auto f) {
    try {
      f();
    } catch (const Error&) {
    }
  };
  guarded([&] { c.map_shape(); });
  guarded([&] { c.depth_shape(); });
  if (read.map && read.depth) c.cells();
  if (read.track) guarded([&] { c.track(); });
  if (read.series) guarded([&] { c.series(read.track); });
  if (closed && read.map && read.depth && read.series) c.closed_cells();
  return c.problems;
}

}  // namespace

std::vector<CaseProblem> check_read_case(const Model& m, const CaseTexts& files, bool closed_cells,
                                         std::vector<std::string>* report, const TrackPlacement* placement) {
  return run_checks(m, files, ReadState{true, true, true, true}, closed_cells, report, placement);
}

CaseCheck check_case(const fs::path& dir, TrackPlacement* placement, bool large_grid) {
  CaseCheck r;
  r.report.push_back("case: " + dir.string());
  Model m;
  m.large_grid = large_grid;
  std::ostringstream sink;
  io::Transcript out(sink);
  auto attempt = [&](auto f) {
    try {
      f();
      return true;
    } catch (const Error& e) {
      r.problems.push_back({CaseProblem::Severity::kError, e.file(), e.line(), e.message()});
      return false;
    }
  };
  // Each file is read once, for its reader and for the checks of its layout.
  CaseTexts files;
  auto input = [&](std::optional<TextFile>& f, const char* name) -> const TextFile& {
    f = open_input(m.p, dir, name);
    return *f;
  };
  if (!attempt([&] { CREAD(m, input(files.card, "card.dat"), out); })) return r;
  ReadState read;
  read.map = attempt([&] { MPREAD(m, input(files.map, "map.dat")); });
  read.depth = attempt([&] { DPREAD(m, input(files.depth, "depth.txt")); });
  // The readers' own warnings (records beyond what they read) come first.
  const Warn collect = [&](const std::string& w) {
    r.problems.push_back({CaseProblem::Severity::kWarning, "", 0, w});
  };
  read.track = attempt([&] {
    TYREAD(m, input(files.track, "TyphoonTrack.dat"), out, collect, placement ? placement->reader_hook() : TrackPosition{});
  });
  read.series = attempt([&] { EMREAD(m, input(files.series, "e_mon.out"), out, collect); });
  std::vector<CaseProblem> found = run_checks(m, files, read, true, &r.report, placement);
  r.problems.insert(r.problems.end(), found.begin(), found.end());
  std::error_code ec;
  const fs::path output = dir / "output";
  if (!fs::is_directory(output, ec))
    r.problems.push_back({CaseProblem::Severity::kError, "output", 0,
                          fs::exists(output, ec) ? "is not a directory; the run writes its results into output/"
                                                 : "directory not found; the run stops before its first step "
                                                   "without it (mkdir " + output.string() + ")"});
  return r;
}

}  // namespace surgecast
