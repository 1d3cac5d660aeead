#pragma once
// The run record output/run.json: which program run wrote the files of a case
// directory, from which inputs, and how it ended. It is written last, in one
// piece, also when a run fails or is stopped; the tools that read a case's
// results use the files it lists and no others.
//
// {
//   "format": "surgecast-run/1", "program": "surgecast", "version": "0.1.0",
//   "commit": "<git commit or \"unknown\">",
//   "started": "2026-12-20T13:16:25Z", "ended": "...",
//   "status": "completed" | "failed" | "stopped",
//   "message": "<the error line, or empty>",
//   "inputs": [{"name": "card.dat", "size": 123, "sha256": "<64 hex digits>"}, ...],
//   "KMAX": 5401, "KOUT": 180, "threads": 1, "frame": "fixed" | "placed",
//   "placement": {"crs": "EPSG:32651", "northing_m": ..., "easting_m": ...,
//                 "step_i_m": ..., "step_j_m": ...,
//                 "azimuth_deg": 90}       (a placed run only; azimuth only when not 180)
//   "storm": {"latitude": 14.6, "half_coriolis": 1.838119e-05},  (placed runs only)
//   "files": ["output/out001.dat", ..., "tempE.dat", "output/time.csv", ...],
//   "files_elsewhere": ["/abs/rasters/max_depth.tif", ...],
//   "run": "<32 random hex digits naming this run; the rasters carry it>",
//   "resumed_from_step": 1200, "hot_start": "spinup/output/checkpoint.bin",
//   "results": [{"name": "output/time.csv", "size": 4567, "sha256": "..."}, ...]
// }
// (resumed_from_step and hot_start only for a run resumed from its checkpoint
// or started from another run's; results only for a completed run, of records
// of versions that hash them: the files of the run's end-of-run set - the
// tables, gauges.csv, cells.csv, the rasters and the NetCDF file - as written.
// The snapshots, tempE.dat and the checkpoint are listed without hashes: they
// are written while the run goes on, and a resumed run would have to carry
// their hashes in its checkpoint)
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace surgecast::io {

inline constexpr const char* kRunRecordFormat = "surgecast-run/1";
inline constexpr const char* kRunRecordPath = "output/run.json";  // in the case directory
inline constexpr const char* kRunCompleted = "completed";
inline constexpr const char* kRunFailed = "failed";
inline constexpr const char* kRunStopped = "stopped";

struct RunInput {
  std::string name;  // as in the case directory, e.g. "card.dat"
  std::uintmax_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

struct RunRecord {
  std::string format = kRunRecordFormat;
  std::string program = "surgecast";
  std::string version, commit = "unknown";
  std::string started, ended;  // UTC, ISO 8601 ("2026-12-20T13:16:25Z")
  std::string status = kRunFailed;
  std::string message;
  std::vector<RunInput> inputs;
  int KMAX = 0, KOUT = 0, threads = 0;
  // Where the tables' x and y come from: the fixed frame of the grid
  // ("fixed"), or a placement given to the run ("placed").
  bool placed = false;
  // Where a placed run put its grid: the CRS, the northing and easting of
  // the centre of cell (3, 3), the spacing of the cell centres grid-southward
  // and grid-eastward, m, and the direction the open edge faces, degrees
  // clockwise from north (the frame of frame/frame.h). Empty crs: not recorded.
  struct Placement {
    std::string crs;
    double north = 0, east = 0, step_i = 0, step_j = 0, azimuth = 180;
  } placement;
  // What the storm of a placed run turned with: the latitude of the grid's
  // centre (degrees north) and |f|/2 there (1/s). Not a number, and left out
  // of the record, for the fixed frame's constants.
  double storm_latitude = std::numeric_limits<double>::quiet_NaN();
  double half_coriolis = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::string> files;  // relative to the case directory, in the order written
  int resumed_from = 0;            // the step of the checkpoint a resumed run went on from, else 0
  std::string hot_start;           // the checkpoint a hot-started run took its water from
  // Files the run wrote outside the case directory (rasters), absolute.
  std::vector<std::string> files_elsewhere;
  std::string run;  // the run's own random name ("" in records of earlier versions)
  // The size and SHA-256 of each file of the end-of-run set, named as in
  // files or files_elsewhere (none in records of earlier versions).
  std::vector<RunInput> results;

  bool completed() const { return status == kRunCompleted; }
  bool lists(std::string_view file) const;
  // The recorded size and SHA-256 of `file`, or nothing.
  const RunInput* result(std::string_view file) const;
};

// The record as JSON text (two-space indent, a final line end).
std::string run_record_text(const RunRecord& r);
// Parses and checks a record; `display` names it in errors.
RunRecord parse_run_record(const std::string& text, const std::string& display = kRunRecordPath);

// Writes case_dir/output/run.json all at once (a temporary renamed over it).
void write_run_record(const std::filesystem::path& case_dir, const RunRecord& r);
// Reads and checks case_dir/output/run.json. Throws Error naming the file
// (as `shown`/output/run.json) and what is wrong: missing, not a regular file,
// not JSON, or a field missing or of the wrong kind.
RunRecord read_run_record(const std::filesystem::path& case_dir, const std::string& shown = "");

// Whether case_dir/output/run.json is a valid record of a run that
// completed (false when it is missing or not a valid record).
bool last_run_completed(const std::filesystem::path& case_dir);

// Throws unless `file` (relative to case_dir) is listed in the record and
// exists, with the size the record gives it when it gives one (a cheap
// check: read_recorded_result compares the content). `shown` prefixes names
// in errors.
void check_recorded_file(const std::filesystem::path& case_dir, const RunRecord& r, const std::string& file,
                         const std::string& shown = "");
// Reads a file the record lists (the regular-file and size checks of every
// input) and returns its bytes; when the record holds its size and SHA-256,
// throws unless the bytes are the ones the run wrote. Content decides, not
// times: a table edited and given back its old time is refused, a copy of a
// whole case is still its run's.
std::string read_recorded_result(const std::filesystem::path& case_dir, const RunRecord& r, const std::string& file,
                                 std::uintmax_t max_bytes, const std::string& shown = "");

// Throws unless every input the record lists is in case_dir now with the
// size and SHA-256 the record gives: the results on record are those of the
// inputs as they are. Content decides, not times: an input edited and given
// back its old time is caught, a copy of a whole case (new times, the same
// bytes) is still its run's. Each input gets the regular-file and size check
// of every input. `shown` prefixes names in errors.
void check_inputs_unchanged(const std::filesystem::path& case_dir, const RunRecord& r, const std::string& shown = "");

// A name no other run shares: 32 random hex digits.
std::string new_run_name();
// Whether `name` is relative, inside the case directory (no "..").
bool inside_case(const std::string& name);

// SHA-256 of a byte string, as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);
// The current time in UTC, ISO 8601 to the second ("2026-12-20T13:16:25Z").
std::string utc_now();

}  // namespace surgecast::io
