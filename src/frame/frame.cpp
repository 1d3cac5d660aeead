#include "frame/frame.h"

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
