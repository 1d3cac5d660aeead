#pragma once
// Best-track archives and the storm's track for a run. Four layouts are read:
// the RSMC Tokyo best track (a header line "66666 ..." per storm, then fixed
// data lines "yymmddhh 002 grade lat lon pressure ..."), IBTrACS v04 CSV (a
// row of column names, a row of units, then one row per fix), HURDAT2 (a
// header "AL092011, NAME, count," and that many data lines) and ATCF b-decks
// (comma-separated, BEST records, one line per wind-radius threshold).
//
// The track of a run is the selected storm at one fixed interval over the run
// window: positions along the great circle between consecutive fixes (the
// shortest path on the sphere, at constant angular speed in time), central
// pressure linear in time.
#include <cmath>
#include <string>
#include <vector>

#include "io/text_file.h"
#include "times.h"

namespace surgecast::casebuild {

enum class TrackFormat { kJma, kIbtracs, kHurdat2, kAtcf };
const char* format_name(TrackFormat f);
// The layout of a best-track file from its first lines; throws Error naming
// the file when it is none of the four.
TrackFormat detect_format(const io::TextFile& f);

struct Fix {
  Seconds time = 0;
  double lat = 0, lon = 0;     // degrees north and east
  double pressure = NAN;       // hPa; NaN when the archive has none
  int line = 0;                // of the file
};

struct Storm {
  std::string id, name;
  int season = 0;              // the archive's season or year
  std::vector<Fix> fixes;      // in time order
  int line = 0;                // first line of the storm
};

// Every storm of the file. IBTrACS: `pressure_column` names the column of
// central pressures (WMO_PRES by default). Throws Error with file and line.
std::vector<Storm> read_storms(const io::TextFile& f, TrackFormat fmt, const std::string& pressure_column = "WMO_PRES");

// By identifier (case-insensitive), or by name and year (a year of the
// season or of any fix). Throws Error naming the file, listing what it holds
// when nothing matches.
const Storm& select_storm(const std::vector<Storm>& storms, const std::string& file, const std::string& id,
                          const std::string& name, int year);

struct TrackRecord {
  double minutes = 0;          // from the start of the run
  double lat = 0, lon = 0;
  double pressure = 0;
};

struct RunTrack {
  int interval = 0;            // minutes
  std::vector<TrackRecord> records;
};

// The point a fraction w of the way from a to b along the great circle.
void great_circle(double lat_a, double lon_a, double lat_b, double lon_b, double w, double& lat, double& lon);

// The storm over [start, end] at the shortest interval of whole minutes (1,
// 2, 3, 5, 6, 10, 12, 15, 20, 30 or a multiple of 60) with at most
// `max_records` records from start to the first record at or after end, all
// inside the track. Longitudes are given within 180 degrees of `ref_lon`.
// Refuses a window outside the track, a fix without pressure that the
// interpolation needs (unless `bridge` is set: then pressure is linear in time
// between the nearest fixes that have one) and pressures the storm model
// rejects, naming the file and the line.
RunTrack interpolate(const Storm& s, const std::string& file, Seconds start, Seconds end, double ref_lon,
                     bool bridge, int max_records);

// TyphoonTrack.dat of a run track.
std::string track_file_text(const RunTrack& t, const std::string& title);

}  // namespace surgecast::casebuild
