#pragma once
// A tide station of a harmonics file (the TCD format of the xtide-data
// package, read through libtcd), by name: its harmonic constants and the
// file's own constituent speeds, equilibrium arguments and node factors
// (per year) give h(t) = datum offset + sum f A cos(speed t + V0 - epoch),
// t in hours from the start of t's year (UTC). Only reference stations have
// constants of their own; levels are converted to metres.
#include <string>

#include "edge.h"

namespace surgecast::casebuild {

// The default harmonics file: the first .tcd file of /usr/share/xtide, or
// empty when there is none.
std::string default_harmonics_file();

struct StationTide {
  std::string name;      // as the file spells it
  double lat = 0, lon = 0;
  EdgeSeries series;
};

// The station whose name equals `name` (ignoring case), or else the only one
// whose name contains it. Throws Error naming the file.
StationTide station_edge(const std::string& file, const std::string& name, Seconds start, Seconds end);

}  // namespace surgecast::casebuild
