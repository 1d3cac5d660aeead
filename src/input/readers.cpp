#include "input/readers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "io/error.h"
#include "io/fixed_columns.h"
#include "io/format.h"
#include "io/free_format.h"
#include "threads/threads.h"

namespace surgecast {
namespace fs = std::filesystem;
using io::FreeFormatReader;
using io::FreeLine;
using io::Target;
using io::TextFile;

std::uintmax_t input_size_limit(const Params& p, const std::string& name) {
  constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20;
  // Room for comments, long numbers and blanks: 64 bytes for each value.
  const std::uintmax_t cells = static_cast<std::uintmax_t>(std::max(p.IM, 1)) *
                               static_cast<std::uintmax_t>(std::max(p.JM, 1) + 1);
  if (name == "map.dat" || name == "depth.txt") return kMiB + 64 * cells;
  // Records beyond the limits are counted (and reported), so these files may
  // be longer than what is read of them.
  if (name == "TyphoonTrack.dat" || name == "e_mon.out") return 64 * kMiB;
  return kMiB;  // card.dat: 14 short lines
}

TextFile open_input(const Params& p, const fs::path& dir, const std::string& name) {
  return TextFile::open(dir, name, input_size_limit(p, name));
}

void CREAD(Model& m, const fs::path& dir, io::Transcript& out) { CREAD(m, open_input(m.p, dir, "card.dat"), out); }
void MPREAD(Model& m, const fs::path& dir) { MPREAD(m, open_input(m.p, dir, "map.dat")); }
void DPREAD(Model& m, const fs::path& dir) { DPREAD(m, open_input(m.p, dir, "depth.txt")); }
void TYREAD(Model& m, const fs::path& dir, io::Transcript& out, const Warn& warn, const TrackPosition& position) {
  TYREAD(m, open_input(m.p, dir, "TyphoonTrack.dat"), out, warn, position);
}
void EMREAD(Model& m, const fs::path& dir, io::Transcript& out, const Warn& warn) {
  EMREAD(m, open_input(m.p, dir, "e_mon.out"), out, warn);
}

namespace {

// The lowest central pressure with a radius of maximum wind above 0 (the
// first of the two lines of track_rmax crosses 0 there; exact test: track_rmax).
constexpr float kLowestTrackPressure = 650.55f / 0.769f;

// The records of a file beyond the ones read: how many more there are (up to
// a malformed one, after which none are counted) and the first value (the
// time) of the last of them.
struct Rest {
  int records = 0;
  bool whole = true;  // false when counting stopped at a malformed record
  float last_time = 0;
};

Rest count_rest(FreeFormatReader& in, int values) {
  Rest r;
  std::vector<float> v(static_cast<size_t>(values), 0.0f);
  std::vector<Target> targets;
  for (auto& x : v) targets.push_back(Target::real(x, "value"));
  try {
    while (in.read(targets, true)) {
      ++r.records;
      r.last_time = v[0];
    }
  } catch (const Error&) {
    r.whole = false;  // records beyond the limit are not read: no error
  }
  return r;
}

// A value for a message: up to 7 significant digits, no trailing zeros.
std::string shown_real(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return buf;
}

std::string records_in_file(int read, const Rest& rest) {
  // A malformed record still is one.
  return rest.whole ? std::to_string(read + rest.records) + " records"
                    : "at least " + std::to_string(read + rest.records + 1) + " records";
}

}  // namespace

float track_rmax(float p) { return 1000.0f * std::max(0.769f * p - 650.55f, 1.633f * p - 1471.35f); }

namespace {

// The lines of card.dat that its checks name.
struct CardLines {
  int dt = 0, im = 0, kout = 0;
};

// The values of card.dat into `p`; IREG is echoed to `out` when given.
CardLines read_card(Params& p, FreeFormatReader& in, io::Transcript* out) {
  CardLines at;
  in.skip_line("a header line (line 1)");
  in.read({Target::real(p.DT, "DT"), Target::real(p.DX, "DX"), Target::real(p.DY, "DY")});
  at.dt = in.last_read_line();
  in.skip_line("a header line (line 3)");
  in.read({Target::integer(p.IREG, "IREG")});
  if (out) out->line(FreeLine().text("IREG=").integer(p.IREG).str());
  in.skip_line("a header line (line 5)");
  in.read({Target::real(p.HWAVE, "HWAVE"), Target::real(p.TWAVE, "TWAVE"), Target::real(p.TIDE, "TIDE")});
  in.skip_line("a header line (line 7)");
  in.read({Target::integer(p.KMAX, "KMAX"), Target::integer(p.IM, "IM"), Target::integer(p.JM, "JM")});
  at.im = in.last_read_line();
  in.skip_line("a header line (line 9)");
  in.read({Target::integer(p.KDEF1, "KDEF1"), Target::integer(p.KDEF2, "KDEF2")});
  in.skip_line("a header line (line 11)");
  in.read({Target::integer(p.KOUT, "KOUT")});
  at.kout = in.last_read_line();
  in.skip_line("a header line (line 13)");
  int ignored = 0;
  in.read({Target::integer(ignored, "the last integer")});
  return at;
}

}  // namespace

void CREAD(Model& m, const TextFile& file, io::Transcript& out) {
  Params& p = m.p;
  FreeFormatReader in(file);
  const CardLines at = read_card(p, in, &out);
  const int dt_line = at.dt, im_line = at.im, kout_line = at.kout;

  // Limits of the data model: the grids hold at most max_cells x max_cells
  // interior cells, KOUT divides the step number, and the spacings and step divide.
  auto check = [&](bool ok, int line, const std::string& what) {
    if (!ok) throw Error(in.name(), line, what);
  };
  const int most = max_cells(m.large_grid);
  const std::string range = "must lie in 1.." + std::to_string(most) + ", found ";
  check(p.IM >= 1 && p.IM <= most, im_line, "IM " + range + std::to_string(p.IM));
  check(p.JM >= 1 && p.JM <= most, im_line, "JM " + range + std::to_string(p.JM));
  check(p.KOUT >= 1, kout_line, "KOUT must be at least 1, found " + std::to_string(p.KOUT));
  auto positive = [](float v) { return std::isfinite(v) && v > 0.0f; };
  check(positive(p.DT), dt_line, "DT must be a finite time step above 0, found " + io::list_real_shown(p.DT));
  check(positive(p.DX), dt_line, "DX must be a finite spacing above 0, found " + io::list_real_shown(p.DX));
  check(positive(p.DY), dt_line, "DY must be a finite spacing above 0, found " + io::list_real_shown(p.DY));
  // The grids are sized by IM and JM alone: a grid the memory limit of the
  // process (ulimit -v, a batch system's share) cannot hold is this line's fault.
  try {
    m.allocate();
  } catch (const std::bad_alloc&) {
    throw Error(in.name(), im_line,
                "a grid of " + std::to_string(p.IM) + " x " + std::to_string(p.JM) +
                    " cells (IM x JM) needs more memory than the run may have");
  }
}

int planned_threads(const fs::path& dir, std::optional<TextFile>* card, bool large_grid) {
  if (const int requested = requested_threads(std::getenv("OMP_NUM_THREADS")); requested > 0) return requested;
  try {
    Params p;
    TextFile text = open_input(p, dir, "card.dat");
    FreeFormatReader in(text);
    // Kept for the run even when it does not read as a card: the run's own
    // reader then names the fault.
    if (card) card->emplace(text);
    read_card(p, in, nullptr);
    const int most = max_cells(large_grid);
    if (p.IM < 1 || p.IM > most || p.JM < 1 || p.JM > most) return 1;
    return thread_policy(static_cast<long>(p.IM) * p.JM).count;
  } catch (const std::exception&) {
    return 1;  // the run stops at card.dat, before any parallel work
  }
}

void fill_cell_code_halo(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
  Grid<CellCode>& c = m.cell_code;
  for (int j = 1; j <= JM + 4; ++j)
    for (int i = 1; i <= IM + 4; ++i) {
      if (i < 3) c(i, j) = c(3, j);
      if (j < 3) c(i, j) = c(i, 3);
      if (i > IM + 2) c(i, j) = c(IM + 2, j);
      if (j > JM + 2) c(i, j) = c(i, JM + 2);
    }
}

void MPREAD(Model& m, const TextFile& in) {
  const int IM = m.p.IM, JM = m.p.JM;
  constexpr int kPerLine = 800;
  std::vector<int> row(static_cast<size_t>(JM));
  int line = 0;
  for (int r = 1; r <= IM; ++r) {
    // A row of more than 800 codes continues on the following lines.
    for (int done = 0; done < JM; done += kPerLine) {
      ++line;
      if (line > in.line_count())
        throw Error(in.name(), line,
                    "expected the codes of row " + std::to_string(r) + " of " + std::to_string(IM) +
                        ", found end of file");
      io::read_digit_columns(in, line, std::min(kPerLine, JM - done), row.data() + done);
    }
    for (int k = 1; k <= JM; ++k) m.cell_code(r + 2, k + 2) = static_cast<CellCode>(row[static_cast<size_t>(k - 1)]);
  }
  fill_cell_code_halo(m);
}

void fill_still_depth_halo(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
  Grid<float>& h = m.still_depth;
  for (int i = 3; i <= IM + 2; ++i) {
    h(i, 1) = h(i, 3);
    h(i, 2) = h(i, 3);
    h(i, JM + 3) = h(i, JM + 2);
    h(i, JM + 4) = h(i, JM + 2);
  }
  for (int j = 3; j <= JM + 2; ++j) {
    h(1, j) = h(3, j);
    h(2, j) = h(3, j);
    h(IM + 3, j) = h(IM + 2, j);
    h(IM + 4, j) = h(IM + 2, j);
  }
}

void DPREAD(Model& m, const TextFile& file) {
  const int IM = m.p.IM, JM = m.p.JM;
  const float TIDE = m.p.TIDE;
  FreeFormatReader in(file);
  in.skip_line("a header line (line 1)");
  std::vector<Target> row(static_cast<size_t>(JM) + 1);
  for (int r = 1; r <= IM; ++r) {
    // The first value of a row lands in the halo column j = 2, which nothing reads.
    for (int k = 0; k <= JM; ++k)
      row[static_cast<size_t>(k)] = Target::real(m.elevation_before(r + 2, k + 2), "elevation");
    in.read(row);
    for (int j = 3; j <= JM + 2; ++j) m.elevation_after(r + 2, j) = m.elevation_before(r + 2, j);
  }
  // The sea bed lies no deeper than 500 m below the datum, and the bed level
  // no higher than 100 m above the still water.
  constexpr float kDeepestElevation = -500.0f, kHighestBedLevel = 100.0f;
  for (int j = 3; j <= JM + 2; ++j)
    for (int i = 3; i <= IM + 2; ++i) {
      m.elevation_before(i, j) = std::max(m.elevation_before(i, j), kDeepestElevation);
      m.elevation_after(i, j) = std::max(m.elevation_after(i, j), kDeepestElevation);
      m.still_depth(i, j) = TIDE - m.elevation_before(i, j);
      m.bed_level(i, j) = std::min(m.elevation_before(i, j) - TIDE, kHighestBedLevel);
    }
  fill_still_depth_halo(m);
}

void TYREAD(Model& m, const TextFile& file, io::Transcript& out, const Warn& warn, const TrackPosition& position) {
  Track& tr = m.track;
  const Params& p = m.p;
  const std::string name = file.name();
  FreeFormatReader in(file);
  in.skip_line("a header line (line 1)");
  in.read({Target::real(tr.TRACK_DT, "TRACK_DT")});
  if (!std::isfinite(tr.TRACK_DT) || !(tr.TRACK_DT > 0.0f))
    throw Error(name, in.last_read_line(), "TRACK_DT must be a finite interval above 0 minutes");
  in.skip_line("a header line (line 3)");
  // A null value keeps the previous record's value: the record is read into
  // variables that persist from one record to the next.
  float t = 0, lat = 0, lon = 0, pc = 0, fifth = 0;
  int k = 0;
  while (k < kMaxTrack) {
    if (!in.read({Target::real(t, "time"), Target::real(lat, "latitude"), Target::real(lon, "longitude"),
                  Target::real(pc, "central pressure"), Target::real(fifth, "fifth value")},
                 true))
      break;
    // Beyond this range the storm formulas are not defined: above the ambient
    // pressure the gradient wind takes the root of a negative number, and at
    // low pressures the radius of maximum wind is not positive.
    if (!(track_rmax(pc) > 0.0f) || !(pc <= kAmbientPressure))
      throw Error(name, in.last_read_line(),
                  "track record " + std::to_string(k + 1) + ": central pressure must lie above " +
                      shown_real(kLowestTrackPressure) + " hPa (a radius of maximum wind above 0) and at most " +
                      shown_real(kAmbientPressure) + " hPa (the ambient pressure), found " + shown_real(pc));
    ++k;
    if (position) {
      position(lat, lon, tr.track_i[k], tr.track_j[k]);
    } else {
      tr.track_j[k] = (((lon - kTrackRefLon) * p.DY) * static_cast<float>(p.JM)) / kTrackLonSpan;
      tr.track_i[k] = (((kTrackRefLat - lat) * p.DX) * static_cast<float>(p.IM)) / kTrackLatSpan;
    }
    tr.track_t[k] = t;
    tr.track_pc[k] = pc;
    tr.track_rmax[k] = track_rmax(pc);
  }
  tr.NTRACK = k;
  if (k == 0) throw Error(name, in.last_read_line(), "expected at least one track record, found end of file");
  if (k == kMaxTrack && warn) {
    const Rest rest = count_rest(in, 5);
    if (rest.records > 0 || !rest.whole)
      warn(name + ": " + records_in_file(k, rest) + ", the first " + std::to_string(kMaxTrack) +
           " read; the storm stays at point " + std::to_string(kMaxTrack) + " from model time " +
           shown_real(static_cast<float>(kMaxTrack - 1) * tr.TRACK_DT) + " min on");
  }
  for (int n = 1; n <= tr.NTRACK; ++n)
    out.line(FreeLine()
                 .real(tr.track_t[n])
                 .real(tr.track_j[n])
                 .real(tr.track_i[n])
                 .real(tr.track_pc[n])
                 .real(tr.track_rmax[n])
                 .str());
}

void EMREAD(Model& m, const TextFile& file, io::Transcript& out, const Warn& warn) {
  Series& s = m.series;
  const std::string name = file.name();
  s.NST = 1;
  s.STSPACE = 1844.14f;
  FreeFormatReader in(file);
  std::array<int, kMaxSeries + 2> record_line{};
  int n = 0;
  while (n < kMaxSeries) {
    // A null value keeps the array element's value.
    if (!in.read({Target::real(s.eta_series_time[static_cast<size_t>(n + 1)], "time"),
                  Target::real(s.eta_series[static_cast<size_t>(n + 1)], "water level")},
                 true))
      break;
    ++n;
    record_line[static_cast<size_t>(n)] = in.last_read_line();
    out.line(io::fixed(s.eta_series_time[static_cast<size_t>(n)], 10, 2) +
             io::fixed(s.eta_series[static_cast<size_t>(n)], 10, 2));
    s.eta_series[static_cast<size_t>(n)] = s.eta_series[static_cast<size_t>(n)] - m.p.TIDE;
  }
  s.records = n;
  if (n == kMaxSeries && warn) {
    const Rest rest = count_rest(in, 2);
    if (rest.records > 0 || !rest.whole)
      warn(name + ": " + records_in_file(n, rest) + ", the first " + std::to_string(kMaxSeries) +
           " read; the run ends at model time " + shown_real(s.eta_series_time[static_cast<size_t>(n)]) +
           " min (the time of record " + std::to_string(kMaxSeries) + ")" +
           (rest.whole ? " instead of " + shown_real(rest.last_time) + " min" : ""));
  }
  out.line(FreeLine().text("iteta=").integer(s.records).str());
  if (n == 0) throw Error(name, in.last_read_line(), "expected at least one record (time, level), found none");
  // Interpolation in time divides by the record intervals.
  for (int r = 2; r <= n; ++r) {
    const float tr = s.eta_series_time[static_cast<size_t>(r)];
    const float before = s.eta_series_time[static_cast<size_t>(r - 1)];
    const int line = record_line[static_cast<size_t>(r)];
    const std::string shown = io::list_real_shown(tr);
    if (!(tr < 99999.0f))
      throw Error(name, line, "record " + std::to_string(r) + ": time must be below 99999 minutes, found " + shown);
    if (r == 2 && !(tr > 0.0f))
      throw Error(name, line, "record 2: time must be above 0 minutes, found " + shown);
    if (r > 2 && !(tr > before))
      throw Error(name, line,
                  "record " + std::to_string(r) + ": times must increase strictly, found " + shown +
                      " after the previous record's time");
  }
  const size_t it = static_cast<size_t>(s.records);
  s.eta_series_time[1] = 0.0f;
  s.eta_series[1] = s.eta_series[2];
  s.eta_series[it + 1] = s.eta_series[it];
  s.eta_series_time[it + 1] = 99999.0f;
}

}  // namespace surgecast
