// Wet/dry: the depth of every cell and face from the current level, and the
// wet segments of every grid line. A face is wet when its depth exceeds
// WET_DEPTH; no depth is ever below DMIN, so nothing divides by zero.
#include <algorithm>
#include <cassert>
#include <vector>

#include "solver/solver.h"
#include "state/parallel.h"

namespace surgecast {
namespace {

// Cell: total depth eta - bed, floored at DMIN; a closed cell carries DMIN.
inline float cell_total_depth(int code, float eta, float bed, float dmin) {
  const float d = std::max(dmin, eta - bed);
  return code == 2 ? dmin : d;
}

// Face between cells a and b: the flow depth (higher level minus higher bed)
// decides whether the face is wet; the mean depth enters the momentum equation.
inline float face_flow_depth(float eta_a, float eta_b, float bed_a, float bed_b, float dmin) {
  return std::max(dmin, std::max(eta_a, eta_b) - std::max(bed_a, bed_b));
}
inline float face_mean_depth(int code_a, int code_b, float td_a, float td_b, float dmin) {
  const float d = std::max(dmin, 0.5f * (td_a + td_b));
  return ((code_a == 2) | (code_b == 2)) ? dmin : d;
}

// Depths of the faces between cells (i, ja) and (i + di, jb) for i = i0..i1
// of column j: x-faces take (i - 1, j) and (i, j), y-faces (i, j - 1) and (i, j).
void face_depths(const Model& m, int ja, int jb, int di, int i0, int i1, float* flow, float* mean) {
  const float dmin = kMinDepth;
  const CellCode* ca = m.cell_code.column(ja) - 1 + di;
  const CellCode* cb = m.cell_code.column(jb) - 1;
  const float* ea = m.eta.column(ja) - 1 + di;
  const float* eb = m.eta.column(jb) - 1;
  const float* ba = m.bed_level.column(ja) - 1 + di;
  const float* bb = m.bed_level.column(jb) - 1;
  const float* ta = m.total_depth.column(ja) - 1 + di;
  const float* tb = m.total_depth.column(jb) - 1;
SURGECAST_INDEPENDENT_CELLS
  for (int i = i0; i <= i1; ++i) {
    flow[i] = face_flow_depth(ea[i], eb[i], ba[i], bb[i], dmin);
    mean[i] = face_mean_depth(ca[i], cb[i], ta[i], tb[i], dmin);
  }
}

// One face pair (a, b) = (F(f), F(f + 1)) of the scan of a line with k
// segments so far: dry to wet opens a segment at f, wet to dry closes the
// open one at f + 1.
inline void scan_face(Segments& seg, int line, int& k, int f, float a, float b, float wet) {
  if (a <= wet && wet < b) {
    ++k;
    assert(k <= kMaxSegments);  // at most one segment per two faces
    seg.start(line, k) = f;
    seg.end(line, k) = 0;  // unclosed until a transition closes it
  } else if (b <= wet && wet < a && k >= 1) {
    seg.end(line, k) = f + 1;
  }
}

// step(x) for x = lo..hi, over the pairs (a[x], b[x]) that may be a
// transition. Most pairs are both wet or both dry, so chunks of 16 without a
// crossing of the wet depth (tested in vector lanes) are skipped whole.
template <class Step>
void for_crossings(int lo, int hi, const float* a, const float* b, float wet, Step step) {
  constexpr int kChunk = 16;
  for (int c0 = lo; c0 <= hi; c0 += kChunk) {
    const int c1 = std::min(hi, c0 + kChunk - 1);
    int any = 0;
    for (int x = c0; x <= c1; ++x) any |= ((a[x] <= wet) & (wet < b[x])) | ((b[x] <= wet) & (wet < a[x]));
    if (!any) continue;
    for (int x = c0; x <= c1; ++x) step(x);
  }
}

// The scan of one line, with F[f] the flow depth of face f and first_mean the
// mean depth of face 3. Faces 3..last; `last` + 1 is the edge face.
void scan_line(Segments& seg, int line, float first_mean, int last, float wet, const float* F) {
  int k = 0;
  if (first_mean > wet) {
    k = 1;
    seg.start(line, 1) = 3;
    seg.end(line, 1) = 0;
  }
  for_crossings(3, last - 1, F, F + 1, wet, [&](int f) { scan_face(seg, line, k, f, F[f], F[f + 1], wet); });
  if (F[last] > wet && k >= 1) seg.end(line, k) = last + 1;
  seg.count(line) = k;
}

}  // namespace

void total_depth_row(Model& m, int j) {
  const int IM = m.p.IM;
  const float dmin = kMinDepth;
  const CellCode* code = m.cell_code.column(j) - 1;  // [i] is cell (i, j)
  const float* eta = m.eta.column(j) - 1;
  const float* bed = m.bed_level.column(j) - 1;
  float* td = m.total_depth.column(j) - 1;
SURGECAST_INDEPENDENT_CELLS
  for (int i = 2; i <= IM + 3; ++i) td[i] = cell_total_depth(code[i], eta[i], bed[i], dmin);
  td[2] = td[3];
  td[IM + 3] = td[IM + 2];
}

void total_depth_edge_row(Model& m, int edge, int inside) {
  total_depth_row(m, edge);
  for (int i = 3; i <= m.p.IM + 2; ++i) m.total_depth(i, edge) = m.total_depth(i, inside);
}

void total_depth_edge_rows(Model& m) {
  total_depth_edge_row(m, 2, 3);
  total_depth_edge_row(m, m.p.JM + 3, m.p.JM + 2);
}

void update_total_depth(Model& m) {
  parallel_for(m.threads.count, 3, m.p.JM + 2, [&](int j) { total_depth_row(m, j); });
  total_depth_edge_rows(m);
}

namespace {

// The x faces of row j (3 <= j <= JM + 3) with, when `scan`, the segments of
// x-line j.
void x_faces_row(Model& m, int j, bool scan) {
  const int IM = m.p.IM, JM = m.p.JM;
  face_depths(m, j, j, -1, 3, IM + 3, m.flow_depth_x.column(j) - 1, m.depth_x.column(j) - 1);
  if (j > JM + 2) return;
  m.depth_x(2, j) = m.depth_x(3, j);
  m.flow_depth_x(2, j) = m.flow_depth_x(3, j);
  m.depth_x(IM + 3, j) = m.depth_x(IM + 2, j);
  m.flow_depth_x(IM + 3, j) = m.flow_depth_x(IM + 2, j);
  if (scan) scan_line(m.seg_x, j, m.depth_x(3, j), IM + 2, kWetDepth, m.flow_depth_x.column(j) - 1);
}

}  // namespace

void scan_x_line(Model& m, int j) {
  const int IM = m.p.IM;
  const float dmin = kMinDepth;
  thread_local std::vector<float> flow;
  flow.resize(static_cast<size_t>(m.ni()) + 1);
  float* F = flow.data();  // [f] is face (f, j)
  // [i] is cell (i, j).
  const CellCode* code = m.cell_code.column(j) - 1;
  const float* eta = m.eta.column(j) - 1;
  const float* bed = m.bed_level.column(j) - 1;
  const float* td = m.total_depth.column(j) - 1;
SURGECAST_INDEPENDENT_CELLS
  for (int f = 3; f <= IM + 2; ++f) F[f] = face_flow_depth(eta[f - 1], eta[f], bed[f - 1], bed[f], dmin);
  scan_line(m.seg_x, j, face_mean_depth(code[2], code[3], td[2], td[3], dmin), IM + 2, kWetDepth, F);
}

namespace {

// The halo row of the x faces, from row 3.
void x_faces_edge_row(Model& m) {
  for (int i = 3; i <= m.p.IM + 3; ++i) {
    m.depth_x(i, 2) = m.depth_x(i, 3);
    m.flow_depth_x(i, 2) = m.flow_depth_x(i, 3);
  }
}

// The x-face depths, and with `scan` the segments of each x-line right after
// its faces, while they are in cache (WETSEG_X).
void depths_x(Model& m, bool scan) {
  parallel_for(m.threads.count, 3, m.p.JM + 3, [&](int j) { x_faces_row(m, j, scan); });
  x_faces_edge_row(m);
}

}  // namespace

void DEPTHX(Model& m) {
  update_total_depth(m);
  depths_x(m, false);
}

void x_face_depths_and_segments(Model& m) { depths_x(m, true); }

void DEPTHY(Model& m) {
  update_total_depth(m);
  y_face_depths(m);
}

namespace {

// The y faces of row j (3 <= j <= JM + 3).
void y_faces_row(Model& m, int j) {
  face_depths(m, j - 1, j, 0, 3, m.p.IM + 3, m.flow_depth_y.column(j) - 1, m.depth_y.column(j) - 1);
}

// The halo lines of the y faces.
void y_faces_edges(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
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

}  // namespace

void y_face_depths(Model& m) {
  parallel_for(m.threads.count, 3, m.p.JM + 3, [&](int j) { y_faces_row(m, j); });
  y_faces_edges(m);
}

void WETSEG_X(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
  const float wet = kWetDepth;
  parallel_for(m.threads.count, 3, JM + 2,
               [&](int j) { scan_line(m.seg_x, j, m.depth_x(3, j), IM + 2, wet, m.flow_depth_x.column(j) - 1); });
}

// The y-lines run along j, across memory: the scan steps all lines at once
// face by face, each line keeping its own count, so that the flow depths are
// read contiguously. Each line sees its transitions in the order of the
// one-line scan. first_mean(i) is the mean depth of face (i, 3), and
// flow_row(f)[i] the flow depth of face (i, f) for i0 <= i <= i1.
namespace {

template <class FirstMean, class FlowRow>
void scan_y_block(Model& m, int i0, int i1, FirstMean first_mean, FlowRow flow_row) {
  const int JM = m.p.JM;
  const float wet = kWetDepth;
  Segments& seg = m.seg_y;
  thread_local std::vector<int> counts;
  counts.assign(static_cast<size_t>(i1 - i0 + 1), 0);
  auto k = [&](int i) -> int& { return counts[static_cast<size_t>(i - i0)]; };  // segments of line i so far
  for (int i = i0; i <= i1; ++i)
    if (first_mean(i) > wet) {
      k(i) = 1;
      seg.start(i, 1) = 3;
      seg.end(i, 1) = 0;
    }
  const float* a = flow_row(3);
  for (int f = 3; f <= JM + 1; ++f) {
    const float* c = flow_row(f + 1);
    for_crossings(i0, i1, a, c, wet, [&](int i) { scan_face(seg, i, k(i), f, a[i], c[i], wet); });
    a = c;
  }
  for (int i = i0; i <= i1; ++i) {
    if (a[i] > wet && k(i) >= 1) seg.end(i, k(i)) = JM + 3;
    seg.count(i) = k(i);
  }
}

// The segments of the y-lines i0..i1 from the face depths.
void scan_y_lines(Model& m, int i0, int i1) {
  scan_y_block(
      m, i0, i1, [&](int i) { return m.depth_y(i, 3); },
      [&](int f) -> const float* { return m.flow_depth_y.column(f) - 1; });  // [i] is face (i, f)
}

}  // namespace

// The flow depths of a face row are computed as the scan reaches it, into
// one of two rows of scratch (the row before is still read).
void scan_y_lines_from_cells(Model& m, int i0, int i1) {
  const float dmin = kMinDepth;
  thread_local std::vector<float> rows;
  const size_t n = static_cast<size_t>(m.ni()) + 1;
  rows.resize(2 * n);
  int next = 0;
  auto flow_row = [&](int f) -> const float* {
    float* F = rows.data() + n * static_cast<size_t>(next);
    next ^= 1;
    // [i] is cell (i, f - 1) and (i, f).
    const float* ea = m.eta.column(f - 1) - 1;
    const float* eb = m.eta.column(f) - 1;
    const float* ba = m.bed_level.column(f - 1) - 1;
    const float* bb = m.bed_level.column(f) - 1;
SURGECAST_INDEPENDENT_CELLS
    for (int i = i0; i <= i1; ++i) F[i] = face_flow_depth(ea[i], eb[i], ba[i], bb[i], dmin);
    return F;
  };
  auto first_mean = [&](int i) {
    return face_mean_depth(m.cell_code(i, 2), m.cell_code(i, 3), m.total_depth(i, 2), m.total_depth(i, 3), dmin);
  };
  scan_y_block(m, i0, i1, first_mean, flow_row);
}

void WETSEG_Y(Model& m) {
  const int IM = m.p.IM;
  const int kBlock = block_width(IM, 32, 4, m.threads.count);
  const int blocks = (IM + kBlock - 1) / kBlock;
  parallel_for(m.threads.count, 0, blocks - 1,
               [&](int b) { scan_y_lines(m, 3 + b * kBlock, std::min(IM + 2, 3 + b * kBlock + kBlock - 1)); });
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
