#pragma once
// A 2-D field on the model grid: 1-based (i, j), i fastest in memory. Storage
// is allocated once and starts at zero, so anything outside the ranges a kernel
// writes reads as zero.
#include <cassert>
#include <cstddef>
#include <vector>

namespace surgecast {

template <class T>
class Grid {
 public:
  Grid() = default;
  Grid(int ni, int nj) { resize(ni, nj); }

  void resize(int ni, int nj) {
    ni_ = ni;
    nj_ = nj;
    v_.assign(static_cast<size_t>(ni) * static_cast<size_t>(nj), T{});
  }
  int ni() const { return ni_; }
  int nj() const { return nj_; }

  T& operator()(int i, int j) { return v_[index(i, j)]; }
  const T& operator()(int i, int j) const { return v_[index(i, j)]; }

  // The cells (1..ni, j) of column j, contiguous.
  T* column(int j) { return v_.data() + index(1, j); }
  const T* column(int j) const { return v_.data() + index(1, j); }

  void swap(Grid& o) noexcept { v_.swap(o.v_); }

 private:
  size_t index(int i, int j) const {
    assert(i >= 1 && i <= ni_ && j >= 1 && j <= nj_);
    return static_cast<size_t>(i - 1) + static_cast<size_t>(ni_) * static_cast<size_t>(j - 1);
  }
  int ni_ = 0, nj_ = 0;
  std::vector<T> v_;
};

}  // namespace surgecast
