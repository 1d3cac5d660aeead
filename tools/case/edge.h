#pragma once
// The level series of the open edge (e_mon.out): levels in metres above the
// datum of depth.txt, times in minutes from the start of the run, at one
// interval over the run window, at most 800 records. The level is a constant,
// a gauge record (CSV rows "time,level", time in UTC, linear between rows) or
// a tide predicted from harmonic constituents, plus an optional surge offset.
//
// Tide: h(t) = Z0 + sum over constituents of f A cos(V(t) + u - g), with A
// the amplitude (m), g the Greenwich phase lag (degrees, UTC), V the
// equilibrium argument from the Doodson numbers of the constituent and the
// mean longitudes of the moon, the sun, the lunar perigee and node at t (so
// that each constituent turns at its standard speed), f and u the nodal
// factor and angle of the moon's node at t.
#include <string>
#include <vector>

#include "io/text_file.h"
#include "times.h"

namespace surgecast::casebuild {

struct EdgeSeries {
  int interval = 0;                 // minutes
  std::vector<double> level;        // record n at n * interval minutes
};

struct Constituent {
  std::string name;
  double amplitude = 0, phase = 0;  // m, degrees
};

struct TideTable {
  double z0 = 0;                    // mean level above the datum, m
  std::vector<Constituent> constituents;
};

// "NAME AMPLITUDE PHASE" lines and an optional "Z0 LEVEL" line; "#" starts a
// comment. Unknown constituents are refused with their line.
TideTable read_tide_table(const io::TextFile& f);
// The constituents the predictor knows.
std::vector<std::string> known_constituents();
// The predicted level at t.
double tide_level(const TideTable& t, Seconds at);
// Speed of a constituent, degrees per hour.
double constituent_speed(const std::string& name);

EdgeSeries constant_edge(double level, Seconds window);
EdgeSeries gauge_edge(const io::TextFile& csv, Seconds start, Seconds end);
EdgeSeries tide_edge(const TideTable& t, Seconds start, Seconds end);

// The interval of whole minutes (1, 2, 3, 5, 6, 10, 12, 15, 20, 30 or a
// multiple of 60) at which records from 0 to the first at or after `window`
// number at most `max_records`, the last one no later than `limit` (seconds
// from the start); 0 when none does.
int fitting_interval(Seconds window, int max_records, Seconds limit);

std::string edge_file_text(const EdgeSeries& s, double surge_offset);

}  // namespace surgecast::casebuild
