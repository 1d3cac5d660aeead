#pragma once
// Room src/input (floor 2): the readers of the five input files (card, map,
// depth, track, series).
//
// The readers of the five input files, in the order the driver runs them.
// Each reads one file from `dir` into the model and echoes what the run's
// transcript shows of it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "io/text_file.h"
#include "io/transcript.h"
#include "state/model.h"

namespace surgecast {

void CREAD(Model& m, const std::filesystem::path& dir, io::Transcript& out);   // card.dat
void MPREAD(Model& m, const std::filesystem::path& dir);                       // map.dat
void DPREAD(Model& m, const std::filesystem::path& dir);                       // depth.txt
// Receives a warning about an input (records beyond what is read).
using Warn = std::function<void(const std::string&)>;
// A track point's latitude and longitude (degrees) to its grid-frame position
// (metres southward and eastward of cell (3, 3)); when empty, the fixed
// linear scaling of the track file is used.
using TrackPosition = std::function<void(float lat, float lon, float& south, float& east)>;

void TYREAD(Model& m, const std::filesystem::path& dir, io::Transcript& out, const Warn& warn = {},
            const TrackPosition& position = {});  // TyphoonTrack.dat
void EMREAD(Model& m, const std::filesystem::path& dir, io::Transcript& out, const Warn& warn = {});  // e_mon.out

// The largest size an input file may have: a generous bound on what a valid
// file of the case holds (map.dat and depth.txt from IM and JM, which card.dat
// gives first), so that a huge or endless file is refused before it is read.
std::uintmax_t input_size_limit(const Params& p, const std::string& name);
// Reads input `name` of `dir` within its size limit.
io::TextFile open_input(const Params& p, const std::filesystem::path& dir, const std::string& name);

// The same readers on a file's contents.
void CREAD(Model& m, const io::TextFile& file, io::Transcript& out);
void MPREAD(Model& m, const io::TextFile& file);
void DPREAD(Model& m, const io::TextFile& file);
void TYREAD(Model& m, const io::TextFile& file, io::Transcript& out, const Warn& warn = {},
            const TrackPosition& position = {});
void EMREAD(Model& m, const io::TextFile& file, io::Transcript& out, const Warn& warn = {});

// The threads a run in `dir` will step its grid with: OMP_NUM_THREADS when
// set, else the grid's rule on the IM and JM of card.dat (1 when card.dat
// cannot be read or its grid is beyond the run's limit, max_cells(large_grid):
// the run stops there). card.dat, when read, is left in `card` for the run,
// so that the run reads it once.
int planned_threads(const std::filesystem::path& dir, std::optional<io::TextFile>* card = nullptr,
                    bool large_grid = false);

// The radius of maximum wind (m) of a track point of central pressure p (hPa).
float track_rmax(float p);

// The track's fixed linear scaling: the reference point at the north-west of
// the grid, and the degrees of latitude southwards and longitude eastwards that
// span IM * DX and JM * DY metres.
constexpr float kTrackRefLat = 35.7656f;
constexpr float kTrackRefLon = 139.7347f;
constexpr float kTrackLatSpan = 0.26989746f;
constexpr float kTrackLonSpan = 0.16500854f;

// Halo of the cell codes: every halo cell takes the code of the nearest
// interior cell, the corner block (1..2, 1..2) keeps 0.
void fill_cell_code_halo(Model& m);
// Halo of the still-water depth along both edges (corner blocks untouched).
void fill_still_depth_halo(Model& m);

}  // namespace surgecast
