#pragma once
// Room src/forcing (floor 2): the storm's pressure, wind and wind stress.
//
// Atmospheric forcing of the storm: its pressure and wind at the cells, and
// the surface stress of the wind.
#include "state/model.h"

namespace surgecast {

struct Stress {
  float x, y;
};
// Surface stress (N/m^2) of a wind (u, v) in m/s: air density times a
// speed-dependent drag coefficient times W times the wind.
Stress wind_stress(float u, float v);

// The earth's rotation under a storm at `latitude` (degrees north): |f|/2 =
// Omega |sin(latitude)| with the sidereal rate Omega, worked in double and
// rounded to float once; its square is that float squared in float (so the
// pair keeps sqrt((f/2)^2) == f/2, as the fixed frame's constants do).
// South of the equator the storm turns clockwise. Within 1e-6 degrees of
// the equator f is 0 and the sense is counter-clockwise.
Coriolis coriolis_at(double latitude);

// The storm's position and parameters at one model time.
struct StormState {
  float xc, yc;    // centre in the grid frame, m
  float pc, r0;    // central pressure (hPa), radius of maximum wind (m)
  float vtx, vty;  // translation velocity, m/s
  float dp;        // pressure depth 1013 - pc, hPa
  float cp, A;     // wind reduction factor at 0.5 r0, and cp - 2/3
};
StormState storm_state(const Track& tr, float t);

// The storm's pressure (hPa) and wind (m/s, along i and j) at cell (i, j),
// with the rotation m.coriolis.
struct CellWeather {
  float pressure, u, v;
};
CellWeather storm_at(const Model& m, const StormState& s, int i, int j);

// Pressure, stress and face pressure gradients of the storm at model time t
// (minutes), from the wind of storm_at; faces that touch land carry no
// forcing.
void TYPHOON(Model& m, float t);

}  // namespace surgecast
