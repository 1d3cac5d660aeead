// Wet/dry as the step schedule runs it (the rules are in rules.h): the
// total depth of the cells and the wet segments of the lines, with the flow
// depths of the faces computed into scratch as a scan reaches them, so that
// no face depth is stored. The step keeps only the halo ring of the total
// depth grid (the copies of the cells inside it); the passes compute an
// interior cell's total depth from its level, bed and code where they read
// it.
#include <algorithm>
#include <vector>

#include "solver/solver.h"
#include "solver/rules.h"
#include "state/parallel.h"

namespace surgecast {
using rules::cell_total_depth;
using rules::face_flow_depth;
using rules::face_mean_depth;

SURGECAST_WIDE_CELLS void total_depth_row(Model& m, int j, Columns c) {
  const int IM = m.p.IM;
  const int lo = c.i0 == 3 ? 2 : c.i0, hi = c.i1 == IM + 2 ? IM + 3 : c.i1;
  const float dmin = kMinDepth;
  const CellCode* code = m.cell_code.column(j) - 1;  // [i] is cell (i, j)
  const float* eta = m.eta.column(j) - 1;
  const float* bed = m.bed_level.column(j) - 1;
  float* td = m.total_depth.column(j) - 1;
SURGECAST_INDEPENDENT_CELLS
  for (int i = lo; i <= hi; ++i) td[i] = cell_total_depth(code[i], eta[i], bed[i], dmin);
  if (c.i0 == 3) td[2] = td[3];
  if (c.i1 == IM + 2) td[IM + 3] = td[IM + 2];
}

void total_depth_ring_row(Model& m, int j, Columns c) {
  const int IM = m.p.IM;
  const float dmin = kMinDepth;
  auto depth = [&](int i) { return cell_total_depth(m.cell_code(i, j), m.eta(i, j), m.bed_level(i, j), dmin); };
  if (c.i0 == 3) m.total_depth(2, j) = depth(3);
  if (c.i1 == IM + 2) m.total_depth(IM + 3, j) = depth(IM + 2);
}

void total_depth_edge_row(Model& m, int edge, int inside, Columns c) {
  total_depth_row(m, edge, c);
  const float dmin = kMinDepth;
  const CellCode* code = m.cell_code.column(inside) - 1;  // [i] is cell (i, inside)
  const float* eta = m.eta.column(inside) - 1;
  const float* bed = m.bed_level.column(inside) - 1;
  float* td = m.total_depth.column(edge) - 1;
  for (int i = c.i0; i <= c.i1; ++i) td[i] = cell_total_depth(code[i], eta[i], bed[i], dmin);
}

namespace {

void total_depth_edge_rows(Model& m) {
  total_depth_edge_row(m, 2, 3, all_columns(m));
  total_depth_edge_row(m, m.p.JM + 3, m.p.JM + 2, all_columns(m));
}

}  // namespace

void update_total_depth(Model& m) {
  parallel_for(m.threads.count, 3, m.p.JM + 2, [&](int j) { total_depth_row(m, j, all_columns(m)); });
  total_depth_edge_rows(m);
}

SURGECAST_WIDE_CELLS void scan_x_line(Model& m, int j) {
  const int IM = m.p.IM;
  const float dmin = kMinDepth;
  thread_local std::vector<float> flow;
  flow.resize(static_cast<size_t>(m.ni()) + 1);
  float* F = flow.data();  // [f] is face (f, j)
  // [i] is cell (i, j).
  const CellCode* code = m.cell_code.column(j) - 1;
  const float* eta = m.eta.column(j) - 1;
  const float* bed = m.bed_level.column(j) - 1;
  const float* td = m.total_depth.column(j) - 1;  // the halo cell's
SURGECAST_INDEPENDENT_CELLS
  for (int f = 3; f <= IM + 2; ++f) F[f] = face_flow_depth(eta[f - 1], eta[f], bed[f - 1], bed[f], dmin);
  const float td3 = cell_total_depth(code[3], eta[3], bed[3], dmin);
  rules::scan_line(m.seg_x, j, face_mean_depth(code[2], code[3], td[2], td3, dmin), IM + 2, kWetDepth, F);
}

// The y-lines run along j, across memory: the scan steps all lines at once
// face by face, each line keeping its own count, so that the flow depths are
// read contiguously. Each line sees its transitions in the order of the
// one-line scan. first_mean(i) is the mean depth of face (i, 3), and
// flow_row(f)[i] the flow depth of face (i, f) for i0 <= i <= i1.
namespace {

template <class FirstMean, class FlowRow>
[[gnu::always_inline]] inline void scan_y_block(Model& m, int i0, int i1, FirstMean first_mean,
                                                FlowRow flow_row) {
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
    rules::for_crossings(i0, i1, a, c, wet, [&](int i) { rules::scan_face(seg, i, k(i), f, a[i], c[i], wet); });
    a = c;
  }
  for (int i = i0; i <= i1; ++i) {
    if (a[i] > wet && k(i) >= 1) seg.end(i, k(i)) = JM + 3;
    seg.count(i) = k(i);
  }
}

}  // namespace

// The flow depths of a face row are computed as the scan reaches it, into
// one of two rows of scratch (the row before is still read).
SURGECAST_WIDE_CELLS void scan_y_lines_from_cells(Model& m, int i0, int i1) {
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
    const float td3 = cell_total_depth(m.cell_code(i, 3), m.eta(i, 3), m.bed_level(i, 3), dmin);
    return face_mean_depth(m.cell_code(i, 2), m.cell_code(i, 3), m.total_depth(i, 2), td3, dmin);
  };
  scan_y_block(m, i0, i1, first_mean, flow_row);
}

// Every cell carries the same factor, so each face's mean of its two cells
// (and the edge faces' copy of their cell) is that one value.
void FRICIN(Model& m) {
  m.friction = 0.01f;
  m.friction_x = 0.5f * (m.friction + m.friction);
  m.friction_y = 0.5f * (m.friction + m.friction);
}

}  // namespace surgecast
