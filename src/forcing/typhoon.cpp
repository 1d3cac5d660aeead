// The parametric storm: an exponential pressure profile around the centre, the
// gradient wind of that profile reduced by a distance-dependent factor and
// turned by 30 degrees, plus a share of the storm's own motion that decays
// with distance; the wind becomes surface stress through the drag law.
// North of the equator the storm turns counter-clockwise; south of it the
// wind field is the mirror image across an east-west line.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "forcing/forcing.h"
#include "state/parallel.h"

namespace surgecast {
namespace {

constexpr float kAmbient = kAmbientPressure;
constexpr float kRhoAir = 1.21f;        // kg/m^3
constexpr float kTwoThirds = 2.0f / 3.0f;  // the wind reduction factor far from the centre
// The factor at half the radius of maximum wind, cp = 2/3 (1 + 10^(kCpSlope dp
// - kCpOffset)), grows with the pressure depth dp (hPa) up to kCpCap.
constexpr float kCpSlope = 0.0231f;  // 1/hPa
constexpr float kCpOffset = 1.96f;
constexpr float kCpCap = 1.2f;
// The surface wind turns inward from the gradient wind by this angle.
constexpr float kTurningAngle = kPi / 6.0f;
// The share of the storm's own motion in the wind, decaying with distance r
// as exp(-pi r / kTranslationDecay).
constexpr float kTranslationShare = 0.7f;
constexpr float kTranslationDecay = 500000.0f;  // m
// The earth's sidereal rotation rate, rad/s, and the band around the equator
// where f counts as 0 (degrees of latitude).
constexpr double kEarthRotation = 7.2921159e-5;
constexpr double kEquatorBand = 1e-6;

}  // namespace

Coriolis coriolis_at(double latitude) {
  Coriolis c;
  c.latitude = latitude;
  const double half_f =
      std::fabs(latitude) < kEquatorBand ? 0.0 : kEarthRotation * std::sin(latitude * (std::numbers::pi / 180.0));
  c.half_f = static_cast<float>(std::fabs(half_f));
  c.half_f_squared = c.half_f * c.half_f;
  c.clockwise = half_f < 0.0;
  return c;
}

Stress wind_stress(float u, float v) {
  const float W = std::sqrt(u * u + v * v);
  const float Cd = W <= 8.0f ? 0.0011f * (1.29f - 0.024f * W) : 0.0011f * (0.581f + 0.063f * W);
  return {kRhoAir * Cd * W * u, kRhoAir * Cd * W * v};
}

StormState storm_state(const Track& tr, float t) {
  const int N = tr.NTRACK;
  const float q = t / tr.TRACK_DT;
  int ka, kb, va, vb;
  float w;
  if (q >= 1e9f) {  // far past the track (and beyond what an int holds): its last record
    w = 0.0f;
    ka = kb = va = vb = N;
  } else {
    const int k = static_cast<int>(std::trunc(q));
    w = q - static_cast<float>(k);
    // Past its last record the storm holds there, without motion.
    ka = std::min(std::max(k + 1, 1), N);
    kb = std::min(k + 2, N);
    va = std::min(k + 1, N);
    vb = std::min(k + 2, N);
  }
  auto lerp = [&](const auto& a) {
    return (1.0f - w) * a[static_cast<size_t>(ka)] + w * a[static_cast<size_t>(kb)];
  };
  StormState s{};
  s.xc = lerp(tr.track_i);
  s.yc = lerp(tr.track_j);
  s.pc = lerp(tr.track_pc);
  s.r0 = lerp(tr.track_rmax);
  const float span = 60.0f * tr.TRACK_DT;
  s.vtx = (tr.track_i[static_cast<size_t>(vb)] - tr.track_i[static_cast<size_t>(va)]) / span;
  s.vty = (tr.track_j[static_cast<size_t>(vb)] - tr.track_j[static_cast<size_t>(va)]) / span;
  s.dp = kAmbient - s.pc;
  s.cp = std::min(kCpCap, kTwoThirds * (1.0f + std::pow(10.0f, kCpSlope * s.dp - kCpOffset)));
  s.A = s.cp - kTwoThirds;
  return s;
}

namespace {

// The pressure depth in Pa over air density, which drives the gradient wind.
float wind_drive(const StormState& s) { return 100.0f * s.dp / kRhoAir; }

// Pressure and wind of the storm at cell (i, j). The counter-clockwise storm
// turns the gradient wind by phi = theta - 30 degrees. The clockwise one is
// its mirror image across the east-west line through the centre: the
// counter-clockwise wind at the mirrored point (-rx, ry), with the motion
// (-vtx, vty), its x component negated. There theta' = pi - theta and phi' =
// pi - (theta + 30 degrees); sin(pi - a) = sin a and cos(pi - a) = -cos a,
// so phi = theta + 30 degrees and both gradient-wind terms change sign,
// while the motion's share keeps its form. |f|/2 is the same on both sides.
// (The rotation comes as a copy: the grid stores of the loop cannot change it.)
template <bool kClockwise>
inline void cell_wind(const Model& m, const StormState& s, float drive, Coriolis c, int i, int j, float& pressure,
                      float& u, float& v) {
  const Params& p = m.p;
  const float rx = static_cast<float>(i - 3) * p.DX - s.xc;
  const float ry = static_cast<float>(j - 3) * p.DY - s.yc;
  const float r = std::max(1.0f, std::sqrt(rx * rx + ry * ry));
  const float decay = std::exp(-s.r0 / r);
  pressure = s.pc + s.dp * decay;
  const float r3 = r * r * r;
  const float Vg = r * (std::sqrt(c.half_f_squared + drive * s.r0 * decay / r3) - c.half_f);
  const float theta = (std::fabs(rx) > 1e-10f || std::fabs(ry) > 1e-10f) ? std::atan2(ry, rx) : kPi / 2.0f;
  const float phi = kClockwise ? theta + kTurningAngle : theta - kTurningAngle;
  const float sr = r / (0.5f * s.r0);
  const float C1 = kTwoThirds + s.A * std::pow(sr, 1.5f) * std::exp(0.6f * (1.0f - std::pow(sr, 2.5f)));
  const float E = std::exp(-kPi * r / kTranslationDecay);
  if constexpr (kClockwise) {
    u = kTranslationShare * E * s.vtx + C1 * Vg * std::sin(phi);
    v = kTranslationShare * E * s.vty - C1 * Vg * std::cos(phi);
  } else {
    u = kTranslationShare * E * s.vtx - C1 * Vg * std::sin(phi);
    v = kTranslationShare * E * s.vty + C1 * Vg * std::cos(phi);
  }
}

// Pressure and stress of the storm at every cell.
template <bool kClockwise>
void storm_cells(Model& m, const StormState& s) {
  const int IM = m.p.IM, JM = m.p.JM;
  const float drive = wind_drive(s);
  const Coriolis c = m.coriolis;
  // The wind itself is needed only for the stress of its own cell. Only a
  // sea cell's pressure and stress reach a face (a face that touches land
  // carries no forcing, and TYPHOON clears the stress of land cells), so
  // land is skipped, but for the outermost halo row and column, which
  // nothing clears.
  parallel_for(m.threads.now(), 1, JM + 4, [&](int j) {
    for (int i = 1; i <= IM + 4; ++i) {
      if (m.cell_code(i, j) != 0 && i > 1 && j > 1) continue;
      float u, v;
      cell_wind<kClockwise>(m, s, drive, c, i, j, m.air_pressure(i, j), u, v);
      const Stress tau = wind_stress(u, v);
      m.wind_stress_x(i, j) = tau.x;
      m.wind_stress_y(i, j) = tau.y;
    }
  });
}

}  // namespace

CellWeather storm_at(const Model& m, const StormState& s, int i, int j) {
  CellWeather w;
  if (m.coriolis.clockwise)
    cell_wind<true>(m, s, wind_drive(s), m.coriolis, i, j, w.pressure, w.u, w.v);
  else
    cell_wind<false>(m, s, wind_drive(s), m.coriolis, i, j, w.pressure, w.u, w.v);
  return w;
}

void TYPHOON(Model& m, float t) {
  const int IM = m.p.IM, JM = m.p.JM;
  const StormState s = storm_state(m.track, t);
  if (m.coriolis.clockwise)
    storm_cells<true>(m, s);
  else
    storm_cells<false>(m, s);
  // Face gradients; a face with land on either side carries no forcing.
  parallel_for(m.threads.now(), 2, JM + 4, [&](int j) {
    for (int i = 2; i <= IM + 4; ++i) {
      if (m.cell_code(i, j) > 0 || m.cell_code(i, j - 1) > 0) {
        m.pressure_grad_y(i, j) = 0.0f;
        m.wind_stress_y(i, j) = 0.0f;
      } else {
        m.pressure_grad_y(i, j) = 100.0f * (m.air_pressure(i, j) - m.air_pressure(i, j - 1)) / m.p.DY;
      }
      if (m.cell_code(i, j) > 0 || m.cell_code(i - 1, j) > 0) {
        m.pressure_grad_x(i, j) = 0.0f;
        m.wind_stress_x(i, j) = 0.0f;
      } else {
        m.pressure_grad_x(i, j) = 100.0f * (m.air_pressure(i, j) - m.air_pressure(i - 1, j)) / m.p.DX;
      }
    }
  });
}

}  // namespace surgecast
