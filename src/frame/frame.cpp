#include "frame/frame.h"

#include <cmath>
#include <cstdio>

namespace surgecast {

void COORD(Model& m) {
  const Params& p = m.p;
  constexpr float north = static_cast<float>(kFixedNorth), east = static_cast<float>(kFixedEast);
  constexpr float extent_i = static_cast<float>(kFixedExtentI), extent_j = static_cast<float>(kFixedExtentJ);
  if (p.IM < kFirstI || p.JM < kFirstJ) return;
  for (int j = kFirstJ + 2; j <= p.JM + 2; ++j)
    for (int i = kFirstI + 2; i <= p.IM + 2; ++i) {
      // A single row or column sits at the origin (the formula would be 0/0).
      m.coord_x(i, j) = p.IM == kFirstI ? north
                                        : static_cast<float>(i - kFirstI - 2) * -extent_i /
                                                  static_cast<float>(p.IM - kFirstI) +
                                              north;
      m.coord_y(i, j) = p.JM == kFirstJ ? east
                                        : static_cast<float>(j - kFirstJ - 2) * extent_j /
                                                  static_cast<float>(p.JM - kFirstJ) +
                                              east;
    }
}

}  // namespace surgecast

namespace surgecast {

std::string fixed_frame_stretch_warning(const Params& p) {
  const double span_i = static_cast<double>(p.DX) * p.IM, span_j = static_cast<double>(p.DY) * p.JM;
  if (std::fabs(span_i - kFixedExtentI) <= static_cast<double>(p.DX) &&
      std::fabs(span_j - kFixedExtentJ) <= static_cast<double>(p.DY))
    return "";
  char buf[400];
  std::snprintf(buf, sizeof buf,
                "the grid spans %.2f x %.2f km (IM * DX by JM * DY) but, without a placement, lies in the fixed "
                "frame of %.2f x %.2f km: the track's positions are scaled to the grid and the rasters are "
                "stretched over the fixed frame; give --place FILE to put the grid where it lies",
                span_i / 1000.0, span_j / 1000.0, kFixedExtentI / 1000.0, kFixedExtentJ / 1000.0);
  return buf;
}

}  // namespace surgecast
