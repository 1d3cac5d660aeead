#pragma once
// A 2-D field on the model grid: 1-based (i, j), i fastest in memory. Storage
// is allocated once and starts at zero, so anything outside the ranges a kernel
// writes reads as zero.
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace surgecast {

template <class T>
class Grid {
 public:
  Grid() = default;
  Grid(int ni, int nj) { resize(ni, nj); }
  Grid(const Grid& o) : ni_(o.ni_), nj_(o.nj_), v_(zeroed(o.size())) {
    if (o.size() > 0) std::memcpy(v_.get(), o.v_.get(), o.size() * sizeof(T));
  }
  Grid& operator=(const Grid& o) {
    if (this != &o) {
      Grid copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  Grid(Grid&& o) noexcept : ni_(std::exchange(o.ni_, 0)), nj_(std::exchange(o.nj_, 0)), v_(std::move(o.v_)) {}
  Grid& operator=(Grid&& o) noexcept {
    ni_ = std::exchange(o.ni_, 0);
    nj_ = std::exchange(o.nj_, 0);
    v_ = std::move(o.v_);
    return *this;
  }

  void resize(int ni, int nj) {
    v_ = zeroed(static_cast<size_t>(ni) * static_cast<size_t>(nj));
    ni_ = ni;
    nj_ = nj;
  }
  int ni() const { return ni_; }
  int nj() const { return nj_; }

  T& operator()(int i, int j) { return v_[index(i, j)]; }
  const T& operator()(int i, int j) const { return v_[index(i, j)]; }

  // The cells (1..ni, j) of column j, contiguous.
  T* column(int j) { return v_.get() + index(1, j); }
  const T* column(int j) const { return v_.get() + index(1, j); }

  void swap(Grid& o) noexcept { v_.swap(o.v_); }

 private:
  static_assert(std::is_trivial_v<T>, "grid values are plain numbers: all-zero bytes are zero");
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  using Storage = std::unique_ptr<T[], Free>;
  // Zeroed by calloc: a large grid comes as fresh pages from the kernel, which
  // are zero already, so nothing is written now and each page costs its fault
  // only where it is first touched, often by the threads of a parallel loop
  // (the 37 grids of an 896 x 896 case took 0.1 s to clear one after another).
  static Storage zeroed(size_t n) {
    if (n == 0) return Storage();
    T* p = static_cast<T*>(std::calloc(n, sizeof(T)));
    if (!p) throw std::bad_alloc();
    return Storage(p);
  }
  size_t size() const { return static_cast<size_t>(ni_) * static_cast<size_t>(nj_); }
  size_t index(int i, int j) const {
    assert(i >= 1 && i <= ni_ && j >= 1 && j <= nj_);
    return static_cast<size_t>(i - 1) + static_cast<size_t>(ni_) * static_cast<size_t>(j - 1);
  }
  int ni_ = 0, nj_ = 0;
  Storage v_;
};

}  // namespace surgecast
