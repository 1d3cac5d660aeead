#pragma once
// Room src/state (floor 1): the grids, the parameters and constants of a run,
// and the loops that spread grid lines over threads.
//
// The state of one run: the control parameters, the input series, and every
// grid of the staggered C grid. Cell (i, j) holds the water level and depths at
// the cell centre, the x-flux M on its low-i face and the y-flux N on its low-j
// face. Interior cells are i = 3..IM+2, j = 3..JM+2, with two halo cells
// around them.
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "state/grid.h"
#include "threads/threads.h"

namespace surgecast {

// A cell code is one digit, 0 to 9; kept in a byte, as the kernels read it
// in nearly every pass.
using CellCode = std::uint8_t;

constexpr int kMaxCells = 896;     // largest IM and JM
constexpr int kMaxTrack = 100;     // track points read
constexpr int kMaxSeries = 800;    // boundary series records read
// Largest IM and JM when the large-grid option (--large-grid) asks for them.
constexpr int kMaxCellsLarge = 8192;
// The largest IM and JM a run takes, with or without the large-grid option.
constexpr int max_cells(bool large_grid) { return large_grid ? kMaxCellsLarge : kMaxCells; }
// Wet segments a line of `cells` interior cells can hold: at most one per two
// of its faces 3..cells+3 and the two halo faces, 450 for 896 cells.
constexpr int max_segments(int cells) { return (cells + 4) / 2; }

// Flood statistics: the six depths whose first arrival on a land cell is
// recorded (t00 .. t05), the arrival time that means "never", and the bound
// above which an arrival time counts as not yet set.
constexpr std::array<float, 6> kArrivalDepths = {0.2f, 0.5f, 0.7f, 1.0f, 2.0f, 3.0f};
constexpr float kNever = 99999.0f;      // min
constexpr float kNotArrived = 99990.0f;  // min

constexpr float kG = 9.8f;            // gravity, m/s^2
constexpr float kRhoWater = 1030.0f;  // sea-water density, kg/m^3
constexpr float kAmbientPressure = 1013.0f;  // hPa, far from the storm
constexpr float kPi = 3.1415927f;

// The lane width of the momentum sweeps: the widest this processor runs (1
// is the scalar lane; 4 SSE2, 8 AVX2, 16 AVX-512), or the width that
// SURGECAST_LANES names (1, 4, 8 or 16), narrowed to what the processor runs.
// Every width gives the same results.
int lane_width();
bool runs_lane_width(int lanes);

struct Params {
  // card.dat
  float DT = 0, DX = 0, DY = 0;
  int IREG = 0;
  float HWAVE = 0, TWAVE = 0, TIDE = 0;
  int KMAX = 0, IM = 0, JM = 0;
  int KDEF1 = 0, KDEF2 = 0;
  int KOUT = 0;
};

// Fixed for every run:
// the first row and column of the cell codes (1-based, before the two halo
// cells: interior cell i = kFirstI + 2 ..);
constexpr int kFirstI = 1, kFirstJ = 1;
// the model time of step 0, minutes;
constexpr float kStartMinutes = 0.0f;
// the flood depth above which a land cell counts as wet, m;
constexpr float kWetDepth = 0.2f;
// the least depth of a cell or face, just under kWetDepth, so that nothing
// divides by zero and a face this deep counts as dry, m.
constexpr float kMinDepth = 0.999f * kWetDepth;

// Where interior cell (i, j) is in map.dat, for messages: "line L, column C",
// both from 1 (the interior starts at i = j = 3, behind the halo). The one
// formatter of a cell's position.
std::string map_line_column(int i, int j);

// The earth's rotation under the storm: half the Coriolis parameter in its
// magnitude |f|/2, its square (stored beside it, not squared on the way), and
// the sense the storm turns: counter-clockwise north of the equator,
// clockwise south of it. The defaults are the fixed frame's, about 35 N; a
// placed run takes them from its latitude (forcing.h, coriolis_at).
struct Coriolis {
  float half_f = 4.169901e-5f;           // 1/s
  float half_f_squared = 1.7388075e-9f;  // 1/s^2
  bool clockwise = false;
  // The latitude they were taken at, degrees north; not a number for the
  // fixed frame's.
  double latitude = std::numeric_limits<double>::quiet_NaN();
};

struct Track {
  int NTRACK = 0;
  float TRACK_DT = 0;
  // 1-based: element k is track point k.
  std::array<float, kMaxTrack + 1> track_t{}, track_i{}, track_j{}, track_pc{}, track_rmax{};
};

struct Series {
  int NST = 1;
  float STSPACE = 1844.14f;
  int records = 0;  // records read (1-based: 1..records)
  // 1-based records 1..records+1; one station, so eta_series(n, 1) is eta_series[n].
  std::array<float, kMaxSeries + 2> eta_series_time{}, eta_series{};
};

// Wet segments of the lines of one direction: for line l, segments
// k = 1..count(l), each a pair of closing faces (start, end). Segment k of
// every line lies side by side, so that the room for the many segments only a
// ragged shore needs is never touched where no line has them (see Grid).
class Segments {
 public:
  // `lines` lines of `cells` interior cells each.
  void resize(int lines, int cells) {
    capacity_ = max_segments(cells);
    count_.assign(static_cast<size_t>(lines) + 1, 0);
    start_.resize(lines + 1, capacity_ + 1);
    end_.resize(lines + 1, capacity_ + 1);
  }
  int capacity() const { return capacity_; }
  int& count(int line) { return count_[static_cast<size_t>(line)]; }
  int count(int line) const { return count_[static_cast<size_t>(line)]; }
  int& start(int line, int k) { return start_(line + 1, k + 1); }
  int start(int line, int k) const { return start_(line + 1, k + 1); }
  int& end(int line, int k) { return end_(line + 1, k + 1); }
  int end(int line, int k) const { return end_(line + 1, k + 1); }

 private:
  int capacity_ = 0;
  std::vector<int> count_;
  Grid<int> start_, end_;  // (line + 1, k + 1)
};

struct Model {
  Params p;
  // Whether the run was asked for grids beyond kMaxCells (set before card.dat is read).
  bool large_grid = false;
  Track track;
  Series series;

  // Hydrodynamic state.
  // cell: water level above TIDE, m. One grid serves as the level and as
  // its value at the start of the half step, which are the same wherever
  // continuity reads them: the wall copies of the sweeps wait beside it
  // until continuity (see the step schedule).
  Grid<float> eta;
  Grid<float> flux_x, flux_x_new;       // x-face: M, m^2/s
  Grid<float> flux_y, flux_y_new;       // y-face: N, m^2/s
  Grid<float> total_depth;              // cell, m
  Grid<float> bed_level, bed_change;    // cell, m
  Grid<float> still_depth;              // cell, m; a wall below kWallStillDepth (state/wall.h)
  Grid<float> elevation_before, elevation_after;  // cell, m above the datum
  Grid<CellCode> cell_code;             // cell: 0 sea, >0 land, 2 closed
  // Bottom-friction factor of the cells and of the x- and y-faces (FRICIN):
  // one value everywhere, so kept once rather than as grids.
  float friction = 0, friction_x = 0, friction_y = 0;
  std::vector<float> eta_boundary;      // j: prescribed level of cell (IM+2, j)
  Segments seg_x, seg_y;                // x-lines by j, y-lines by i
  // Lines beside which a wall cell stands (the wall copies of the sweeps);
  // none after allocate, set once from still_depth by find_walls (called by
  // the initial state).
  std::vector<unsigned char> wall_beside_x, wall_beside_y;
  float ramp = 0;
  // The lane width of the sweeps, chosen by allocate (see lane_width).
  int lanes = 4;
  // Columns of a block of the y half step; 0 chooses them from the size of
  // the processor's cache (the step schedule), another value forces them.
  int y_block_columns = 0;
  // Set by the bed window on the steps outside it, where bed_change is 0
  // everywhere; continuity then need not read it.
  bool bed_at_rest = false;
  // Threads that step this grid; set from the grid size by allocate.
  ThreadPolicy threads;

  // Typhoon forcing. The pressure is kept at sea cells (and the outermost
  // halo) only, since only theirs reaches a face.
  Coriolis coriolis;
  Grid<float> air_pressure;                                    // cell
  Grid<float> wind_stress_x, pressure_grad_x;                  // x-face
  Grid<float> wind_stress_y, pressure_grad_y;                  // y-face

  // Outputs. The tables' map coordinates: x (northing) varies along i only
  // and y (easting) along j only, unless the grid is placed turned.
  LineField<float, 0> coord_x;
  LineField<float, 1> coord_y;
  // First model time above each of kArrivalDepths (the columns t00 .. t05
  // of time.csv), largest depth and momentum flux.
  std::array<Grid<float>, kArrivalDepths.size()> arrival;
  Grid<float> dmax, Xmax;

  // Sizes every grid for the grid of IM x JM interior cells (the used range
  // 1..IM+4, 1..JM+4, plus one spare row and column that read as zero), and
  // chooses the threads for it.
  void allocate();
  int ni() const { return p.IM + 5; }
  int nj() const { return p.JM + 5; }
  std::array<Grid<float>*, kArrivalDepths.size()> arrival_grids() {
    return {&arrival[0], &arrival[1], &arrival[2], &arrival[3], &arrival[4], &arrival[5]};
  }
};

}  // namespace surgecast
