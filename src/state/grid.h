#pragma once
// A 2-D field on the model grid: 1-based (i, j), i fastest in memory. Storage
// is allocated once and starts at zero, so anything outside the ranges a kernel
// writes reads as zero. It comes from calloc, which takes a large block
// straight from the system's zero pages: a page becomes resident only when it
// is first written, so a field a run never writes (or writes only in part)
// costs next to no memory.
#include <sys/mman.h>

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace surgecast {

template <class T>
class Grid {
  static_assert(std::is_trivially_copyable_v<T>, "zero bytes must be the zero value");

 public:
  Grid() = default;
  Grid(int ni, int nj) { resize(ni, nj); }
  Grid(const Grid& o) { *this = o; }
  Grid& operator=(const Grid& o) {
    if (this != &o) {
      resize(o.ni_, o.nj_);
      if (size() > 0) std::memcpy(v_.get(), o.v_.get(), size() * sizeof(T));
    }
    return *this;
  }
  Grid(Grid&&) noexcept = default;
  Grid& operator=(Grid&&) noexcept = default;

  void resize(int ni, int nj) {
    ni_ = ni;
    nj_ = nj;
    const size_t bytes = (size() > 0 ? size() : 1) * sizeof(T);
    void* p = nullptr;
    if (bytes >= kHugeFrom) {
      // A large field in huge pages where the system grants them: a pass
      // along a block of columns steps to a new 4 KiB page at every row of
      // every grid it reads, which small pages would turn into a miss of the
      // processor's address cache at nearly every step. Still the system's
      // zero pages until first written.
      p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      madvise(p, bytes, MADV_HUGEPAGE);
    } else {
      p = std::calloc(bytes, 1);
      if (!p) throw std::bad_alloc();
    }
    v_ = std::unique_ptr<T[], Free>(static_cast<T*>(p), Free{bytes});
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
  size_t index(int i, int j) const {
    assert(i >= 1 && i <= ni_ && j >= 1 && j <= nj_);
    return static_cast<size_t>(i - 1) + static_cast<size_t>(ni_) * static_cast<size_t>(j - 1);
  }
  size_t size() const { return static_cast<size_t>(ni_) * static_cast<size_t>(nj_); }
  static constexpr size_t kHugeFrom = size_t(2) << 20;
  struct Free {
    size_t bytes = 0;
    void operator()(T* p) const {
      if (bytes >= kHugeFrom)
        munmap(p, bytes);
      else
        std::free(p);
    }
  };
  int ni_ = 0, nj_ = 0;
  std::unique_ptr<T[], Free> v_;
};

// A field on the same grid that varies along one index only (Along 0: i,
// 1: j), kept once per row or per column: (i, j) is the value of row i (or
// column j) for every j (or i). It starts at zero, as Grid does. A field that
// varies along both (the map coordinates of a turned grid) keeps every cell
// once keep_every_cell() is called.
template <class T, int Along>
class LineField {
  static_assert(Along == 0 || Along == 1);

 public:
  void resize(int ni, int nj) {
    ni_ = ni;
    nj_ = nj;
    every_cell_ = false;
    v_.assign(static_cast<size_t>(Along == 0 ? ni : nj) + 1, T{});
  }
  // From now on a value per cell, all zero.
  void keep_every_cell() {
    every_cell_ = true;
    v_.assign((static_cast<size_t>(ni_) + 1) * (static_cast<size_t>(nj_) + 1), T{});
  }
  T& operator()(int i, int j) { return v_[at(i, j)]; }
  const T& operator()(int i, int j) const { return v_[at(i, j)]; }

 private:
  size_t at(int i, int j) const {
    assert(i >= 1 && i <= ni_ && j >= 1 && j <= nj_);
    if (every_cell_) return static_cast<size_t>(i) * (static_cast<size_t>(nj_) + 1) + static_cast<size_t>(j);
    return static_cast<size_t>(Along == 0 ? i : j);
  }
  int ni_ = 0, nj_ = 0;
  bool every_cell_ = false;
  std::vector<T> v_;
};

}  // namespace surgecast
