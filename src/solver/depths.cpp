// Wet/dry: the depth of every cell and face from the current level, and the
// wet segments of every grid line. A face is wet when its depth exceeds
// WET_DEPTH; no depth is ever below DMIN, so nothing divides by zero.
#include <algorithm>
#include <stdexcept>

#include "solver/solver.h"

namespace surgecast {
namespace {

// Cell: total depth eta - bed, floored at DMIN; a closed cell carries DMIN.
inline float cell_total_depth(const Model& m, int i, int j, float dmin) {
  if (m.cell_code(i, j) == 2) return dmin;
  return std::max(dmin, m.eta(i, j) - m.bed_level(i, j));
}

void update_total_depth(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
  const float dmin = m.p.DMIN();
  for (int j = 2; j <= JM + 3; ++j) {
    for (int i = 2; i <= IM + 3; ++i) m.total_depth(i, j) = cell_total_depth(m, i, j, dmin);
    m.total_depth(2, j) = m.total_depth(3, j);
    m.total_depth(IM + 3, j) = m.total_depth(IM + 2, j);
  }
  for (int i = 3; i <= IM + 2; ++i) {
    m.total_depth(i, 2) = m.total_depth(i, 3);
    m.total_depth(i, JM + 3) = m.total_depth(i, JM + 2);
  }
}

// Face between cells a and b: the flow depth (higher level minus higher bed)
// decides whether the face is wet; the mean depth enters the momentum equation.
inline float face_flow_depth(const Model& m, int ia, int ja, int ib, int jb, float dmin) {
  return std::max(dmin, std::max(m.eta(ia, ja), m.eta(ib, jb)) - std::max(m.bed_level(ia, ja), m.bed_level(ib, jb)));
}
inline float face_mean_depth(const Model& m, int ia, int ja, int ib, int jb, float dmin) {
  if (m.cell_code(ia, ja) == 2 || m.cell_code(ib, jb) == 2) return dmin;
  return std::max(dmin, 0.5f * (m.total_depth(ia, ja) + m.total_depth(ib, jb)));
}

// The scan of one line, with F(f) the flow depth and first_mean the mean depth
// of face 3. Faces 3..last; `last` + 1 is the edge face.
template <class FlowDepth>
void scan_line(Segments& seg, int line, float first_mean, int last, float wet, FlowDepth F) {
  int k = 0;
  if (first_mean > wet) {
    k = 1;
    seg.start(line, 1) = 3;
    seg.end(line, 1) = 0;  // unclosed until a transition closes it
  }
  for (int f = 3; f <= last - 1; ++f) {
    const float a = F(f), b = F(f + 1);
    if (a <= wet && wet < b) {
      ++k;
      if (k > kMaxSegments) throw std::logic_error("segment table overflow");
      seg.start(line, k) = f;
      seg.end(line, k) = 0;
    } else if (b <= wet && wet < a && k >= 1) {
      seg.end(line, k) = f + 1;
    }
  }
  if (F(last) > wet && k >= 1) seg.end(line, k) = last + 1;
  seg.count(line) = k;
}

}  // namespace

void DEPTHX(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
  const float dmin = m.p.DMIN();
  update_total_depth(m);
  for (int j = 3; j <= JM + 3; ++j)
    for (int i = 3; i <= IM + 3; ++i) {
      m.flow_depth_x(i, j) = face_flow_depth(m, i - 1, j, i, j, dmin);
      m.depth_x(i, j) = face_mean_depth(m, i - 1, j, i, j, dmin);
    }
  for (int i = 3; i <= IM + 3; ++i) {
    m.depth_x(i, 2) = m.depth_x(i, 3);
    m.flow_depth_x(i, 2) = m.flow_depth_x(i, 3);
  }
  for (int j = 3; j <= JM + 2; ++j) {
    m.depth_x(2, j) = m.depth_x(3, j);
    m.flow_depth_x(2, j) = m.flow_depth_x(3, j);
    m.depth_x(IM + 3, j) = m.depth_x(IM + 2, j);
    m.flow_depth_x(IM + 3, j) = m.flow_depth_x(IM + 2, j);
  }
}

void DEPTHY(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
  const float dmin = m.p.DMIN();
  update_total_depth(m);
  for (int j = 3; j <= JM + 3; ++j)
    for (int i = 3; i <= IM + 3; ++i) {
      m.flow_depth_y(i, j) = face_flow_depth(m, i, j - 1, i, j, dmin);
      m.depth_y(i, j) = face_mean_depth(m, i, j - 1, i, j, dmin);
    }
  for (int i = 3; i <= IM + 3; ++i) {
    m.depth_y(i, 2) = m.depth_y(i, 3);
    m.flow_depth_y(i, 2) = m.flow_depth_y(i, 3);
    m.depth_y(i, JM + 3) = m.depth_y(i, JM + 2);
    m.flow_depth_y(i, JM + 3) = m.flow_depth_y(i, JM + 2);
  }
  for (int j = 3; j <= JM + 2; ++j) {
    m.depth_y(2, j) = m.depth_y(3, j);
    m.flow_depth_y(2, j) = m.flow_depth_y(3, j);
  }
}

void WETSEG_X(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
  const float wet = m.p.WET_DEPTH;
  for (int j = 3; j <= JM + 2; ++j)
    scan_line(m.seg_x, j, m.depth_x(3, j), IM + 2, wet, [&](int f) { return m.flow_depth_x(f, j); });
}

void WETSEG_Y(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
  const float wet = m.p.WET_DEPTH;
  for (int i = 3; i <= IM + 2; ++i)
    scan_line(m.seg_y, i, m.depth_y(i, 3), JM + 2, wet, [&](int f) { return m.flow_depth_y(i, f); });
}

void WETSEG(Model& m) {
  WETSEG_X(m);
  WETSEG_Y(m);
}

void FRICIN(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
  for (int j = 2; j <= JM + 3; ++j)
    for (int i = 2; i <= IM + 3; ++i) m.friction(i, j) = 0.01f;
  for (int j = 2; j <= JM + 3; ++j) {
    for (int i = 3; i <= IM + 3; ++i) m.friction_x(i, j) = 0.5f * (m.friction(i - 1, j) + m.friction(i, j));
    m.friction_x(2, j) = m.friction(2, j);
  }
  for (int i = 2; i <= IM + 3; ++i) {
    for (int j = 3; j <= JM + 3; ++j) m.friction_y(i, j) = 0.5f * (m.friction(i, j - 1) + m.friction(i, j));
    m.friction_y(i, 2) = m.friction(i, 2);
  }
}

}  // namespace surgecast
