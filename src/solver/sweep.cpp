// Momentum sweeps as the step schedule runs them: groups of neighbouring
// lines solved side by side in vector lanes (sweep_lines.h), in the widest
// lanes the processor has. Every width gives the bits of the
// segment-by-segment sweeps SWEEPX and SWEEPY (reference.cpp).
//
// Lines interact in two ways only: a closing face inside the grid loses its
// old flux, which the next line reads in its cross-advection; and a wall cell
// between two lines ends with the level copied by the later line. So every
// line reads the line before it through its closing faces (zero there) and
// the line after it as it was, which makes the lines independent; the
// closing faces and the wall copies follow in line order. The results are
// those of solving the lines one after the other.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "solver/solver.h"
#include "solver/sweep_lines.h"
#include "state/parallel.h"
#include "state/wall.h"

namespace surgecast {

// The scalar lane and SSE2, the baseline every x86-64 processor has; the
// wider kernels are in translation units of their own.
const SweepKernels kSweepKernels1 = {1, &sweep_group<Lane1, AlongX>, &sweep_group<Lane1, AlongY>};
const SweepKernels kSweepKernels4 = {4, &sweep_group<Lane4, AlongX>, &sweep_group<Lane4, AlongY>};

namespace {

// The kernels of the model's width (never wider than the processor runs).
const SweepKernels& kernels_for(int lanes) {
  while (lanes > 4 && !runs_lane_width(lanes)) lanes /= 2;
  switch (lanes) {
    case 1:
      return kSweepKernels1;
    case 8:
      return kSweepKernels8;
    case 16:
      return kSweepKernels16;
    default:
      return kSweepKernels4;
  }
}

// Roles of the ends of the segments of one line (`edge` is the last face);
// fill_solved marks the faces between them.
template <class At>
void mark_ends(const Segments& seg, int line, int edge, At role) {
  for (int k = 1; k <= seg.count(line); ++k) {
    const int s = seg.start(line, k), e = seg.end(line, k);
    if (e <= s) continue;  // opened and never closed by the scan: nothing to solve
    if (e != edge) role(e) |= kClosed;
    if (e - s < 2) continue;
    role(s + 1) |= kFirst;
    role(e - 1) |= kLast;
    if (e == edge) role(e - 1) |= kOpenEnd;
  }
}

// In a table of roles face by face, [face * row + lane], the faces from the
// first to the last of every segment are solved: one pass along the faces
// with the state of every lane, eight lanes to a word (row is a multiple of 8).
void fill_solved(unsigned char* roles, std::ptrdiff_t row, int faces, std::vector<std::uint64_t>& inside) {
  static_assert(kSolved == 1 && kFirst == 2 && kLast == 4, "the shifts below move the bits to kSolved");
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  const std::ptrdiff_t words = row / 8;
  inside.assign(static_cast<size_t>(words), 0);
  std::uint64_t* const in = inside.data();
  for (int f = 0; f < faces; ++f) {
    unsigned char* const r = roles + f * row;
    for (std::ptrdiff_t w = 0; w < words; ++w) {
      std::uint64_t b;
      std::memcpy(&b, r + 8 * w, 8);
      const std::uint64_t solved = in[w] | ((b >> 1) & kOnes);  // from the first face on
      b |= solved;
      std::memcpy(r + 8 * w, &b, 8);
      in[w] = solved & ~(b >> 2) & kOnes;  // up to the last
    }
  }
}

// The wall copies of one line, for cells s..e-1 of its solved segments.
template <class Copy>
void wall_copies(const Segments& seg, int line, Copy copy) {
  for (int k = 1; k <= seg.count(line); ++k) {
    const int s = seg.start(line, k), e = seg.end(line, k);
    if (e <= s || e - s < 2) continue;
    for (int c = s; c <= e - 1; ++c) copy(c);
  }
}

// Clears the old flux of the closing faces inside the grid, as the sweep
// leaves it (it is replaced by the new flux right after).
template <class At>
void clear_closing(const Segments& seg, int line, int edge, At flux) {
  for (int k = 1; k <= seg.count(line); ++k) {
    const int s = seg.start(line, k), e = seg.end(line, k);
    if (e > s && e != edge) flux(e) = 0.0f;
  }
}

// The lines first..last of one direction: the roles of their faces (and of
// the line before them), their end values, then the kernel. Every face of
// their new flux is written: 0 outside the faces a segment can solve, and
// along x the open-edge face of a line whose segment reaches it.
template <class Dir>
void sweep_group_lines(Model& m, const SweepKernels& kernels, const SweepView& v, int first, int last) {
  constexpr int kPad = 16;  // a vector of role bytes may read past the last entry of a table
  const int edge = Dir::edge(m.p), n = last - first + 1, origin = first - 1;
  const Segments& seg = Dir::segments(m);
  thread_local std::vector<unsigned char> by_line, by_face;
  thread_local std::vector<std::uint64_t> inside;
  thread_local std::vector<float> end_values, scratch;
  thread_local std::vector<unsigned> tile_lines;

  // The roles face by face, [face][line - origin], for the lanes, and
  // along x line by line, [line - origin][face], where the faces of the line
  // before are read along it. The kernels read the table laid out like the
  // grid at offset<Dir>(role_row, line - origin, face).
  const std::ptrdiff_t faces_row = edge + 1, lines_row = (n + 1 + 7) / 8 * 8;
  by_face.assign(static_cast<size_t>(faces_row * lines_row + kPad), 0);
  for (int l = std::max(3, first - 1); l <= last; ++l) {
    unsigned char* const r = by_face.data() + (l - origin);
    mark_ends(seg, l, edge, [r, lines_row](int f) -> unsigned char& { return r[f * lines_row]; });
  }
  fill_solved(by_face.data(), lines_row, edge + 1, inside);
  if constexpr (Dir::kLinesAreRows) {
    by_line.assign(static_cast<size_t>(lines_row * faces_row + kPad), 0);
    for (int l = std::max(3, first - 1); l <= last; ++l) {
      unsigned char* const r = by_line.data() + (l - origin) * faces_row;
      mark_ends(seg, l, edge, [r](int f) -> unsigned char& { return r[f]; });
    }
  }
  const unsigned char* const roles = Dir::kLinesAreRows ? by_line.data() : by_face.data();
  const std::ptrdiff_t role_row = Dir::kLinesAreRows ? faces_row : lines_row;

  // The open edge: the new edge flux follows the old flux just inside it
  // (which reads as 0 when an earlier segment of the line closed there).
  end_values.assign(static_cast<size_t>(n + 1 + kPad), 0.0f);
  if constexpr (Dir::kEndValue)
    for (int l = first; l <= last; ++l) {
      const bool closed = roles[offset<Dir>(role_row, l - origin, edge - 1)] & kClosed;
      end_values[static_cast<size_t>(l - origin)] = closed ? 0.0f : v.flux[offset<Dir>(v.row, l - 1, edge - 2)];
    }

  // E and G of every face, and along x the rows of a vector of lines and
  // the lines that solve a face of each of its tiles.
  scratch.resize(static_cast<size_t>(n) * static_cast<size_t>(edge + 1) * 2 +
                 (Dir::kLinesAreRows ? static_cast<size_t>(4 * n * (edge + 1 + n)) : 0));
  tile_lines.resize(static_cast<size_t>(edge));
  const LineGroup g{first, n, origin, 4, edge - 1, roles, role_row, by_face.data(),
                    lines_row, end_values.data(), scratch.data(), tile_lines.data()};
  (Dir::kLinesAreRows ? kernels.x : kernels.y)(v, g);

  // Face 3 is never solved (a segment starts there at the earliest).
  const int faces = Dir::kLinesAreRows ? m.ni() : m.nj();
  for (int l = first; l <= last; ++l) {
    auto out = [&](int f) -> float& { return v.flux_new[offset<Dir>(v.row, l - 1, f - 1)]; };
    for (int f = 1; f < g.first_face; ++f) out(f) = 0.0f;
    for (int f = edge; f <= faces; ++f) out(f) = 0.0f;
    if constexpr (Dir::kEndValue)
      for (int k = 1; k <= seg.count(l); ++k)
        if (seg.end(l, k) == edge && seg.start(l, k) < edge) out(edge) = end_values[static_cast<size_t>(l - origin)];
  }
}

// After every line has read the old flux: the closing faces inside the grid
// lose it (in `old_flux`, where it then is).
template <class Dir>
void clear_closing_lines(const Model& m, Grid<float>& old_flux) {
  const int edge = Dir::edge(m.p);
  const std::ptrdiff_t row = m.ni();
  const Segments& seg = Dir::segments(m);
  float* const flux = old_flux.column(1);
  for (int l = 3; l <= Dir::lines(m.p) + 2; ++l)
    clear_closing(seg, l, edge, [&](int e) -> float& { return flux[offset<Dir>(row, l - 1, e - 1)]; });
}

// In line order: wall cells beside a segment take the level of its cell (a
// wall between two lines ends with the later line's), which is its level in
// eta unless an earlier copy reached it. The copies are listed, not written.
template <class Dir>
void list_wall_copies_lines(const Model& m, WallCopies& out) {
  const std::ptrdiff_t row = m.ni(), across = Dir::across(row);
  const Segments& seg = Dir::segments(m);
  const float* const eta = m.eta.column(1);
  const float* const still = m.still_depth.column(1);
  std::unordered_map<std::ptrdiff_t, float> copied;
  auto level = [&](std::ptrdiff_t p) {
    const auto it = copied.find(p);
    return it != copied.end() ? it->second : eta[p];
  };
  for (int l = 3; l <= Dir::lines(m.p) + 2; ++l) {
    if (!Dir::walls_beside(m)[static_cast<size_t>(l)]) continue;
    wall_copies(seg, l, [&](int c) {
      const std::ptrdiff_t p = offset<Dir>(row, l - 1, c - 1);
      if (is_wall(still[p - across])) copied[p - across] = level(p);
      if (is_wall(still[p + across])) copied[p + across] = level(p);
    });
  }
  out.cells.assign(copied.begin(), copied.end());
  std::sort(out.cells.begin(), out.cells.end());
}

template <class Dir>
void wall_copies_lines(Model& m) {
  WallCopies w;
  list_wall_copies_lines<Dir>(m, w);
  float* const eta = m.eta.column(1);
  for (const auto& [p, v] : w.cells) eta[p] = v;
}

template <class Dir>
bool any_walls(const Model& m) {
  const auto& w = Dir::walls_beside(m);
  return std::find(w.begin(), w.end(), 1) != w.end();
}

}  // namespace

void find_walls(Model& m) {
  const int IM = m.p.IM, JM = m.p.JM;
  m.wall_beside_x.assign(static_cast<size_t>(m.nj()) + 1, 0);
  m.wall_beside_y.assign(static_cast<size_t>(m.ni()) + 1, 0);
  for (int j = 2; j <= JM + 3; ++j)
    for (int i = 2; i <= IM + 3; ++i)
      if (is_wall(m.still_depth(i, j))) {
        m.wall_beside_x[static_cast<size_t>(j - 1)] = m.wall_beside_x[static_cast<size_t>(j + 1)] = 1;
        m.wall_beside_y[static_cast<size_t>(i - 1)] = m.wall_beside_y[static_cast<size_t>(i + 1)] = 1;
      }
}

int sweep_x_group_lines(const Model& m) { return kernels_for(m.lanes).width; }
int sweep_x_groups(const Model& m) {
  const int w = sweep_x_group_lines(m);
  return (m.p.JM + w - 1) / w;
}

// Group g: one vector of x-lines.
void sweep_x_group(Model& m, int g, const SweepKernels& kernels) {
  const int first = 3 + g * kernels.width;
  sweep_group_lines<AlongX>(m, kernels, AlongX::view(m), first, std::min(m.p.JM + 2, first + kernels.width - 1));
}
void sweep_x_group(Model& m, int g) { sweep_x_group(m, g, kernels_for(m.lanes)); }

// A block of neighbouring y-lines moves face by face along j, so that every
// array is read along i in long runs; lines beyond whole vectors go four or
// one at a time.
void sweep_y_block(Model& m, int i0, int i1, const SweepKernels& kernels) {
  sweep_group_lines<AlongY>(m, kernels, AlongY::view(m), i0, i1);
}
void sweep_y_block(Model& m, int i0, int i1) { sweep_y_block(m, i0, i1, kernels_for(m.lanes)); }

bool any_wall_beside_x(const Model& m) { return any_walls<AlongX>(m); }
bool any_wall_beside_y(const Model& m) { return any_walls<AlongY>(m); }
void wall_copies_x(Model& m) { wall_copies_lines<AlongX>(m); }
void wall_copies_y(Model& m) { wall_copies_lines<AlongY>(m); }
void list_wall_copies_x(const Model& m, WallCopies& out) { list_wall_copies_lines<AlongX>(m, out); }
void list_wall_copies_y(const Model& m, WallCopies& out) { list_wall_copies_lines<AlongY>(m, out); }
void clear_closing_x(const Model& m, Grid<float>& old_flux) { clear_closing_lines<AlongX>(m, old_flux); }
void clear_closing_y(const Model& m, Grid<float>& old_flux) { clear_closing_lines<AlongY>(m, old_flux); }

}  // namespace surgecast
