// arrays_impl.h - owners of index-range working storage.
//
// The owners obtain their storage from the library's own allocators (so a
// failure prints the same message) and release it when they go out of scope,
// so that every early return of a routine releases what it holds.
#ifndef PEMRIX_ARRAYS_IMPL_H
#define PEMRIX_ARRAYS_IMPL_H

#include <cstddef>
#include <cstdint>

#include "allocation.h"
#include "pemrix.h"

namespace pemrix {

// An index-range vector over lo..hi owned by this object.
template <typename T, T *(*Allocate)(int, int), void (*Release)(T *, int)>
class OwnedVector {
  public:
    OwnedVector(int lo, int hi) : lo_(lo), handle_(Allocate(lo, hi)) {}
    ~OwnedVector() {
        if (handle_ != nullptr) Release(handle_, lo_);
    }
    OwnedVector(const OwnedVector &) = delete;
    OwnedVector &operator=(const OwnedVector &) = delete;

    bool ok() const { return handle_ != nullptr; }
    T *get() const { return handle_; }
    T &operator[](int i) const { return handle_[i]; }

  private:
    int lo_;
    T *handle_;
};

// An index-range matrix over row_lo..row_hi x col_lo..col_hi owned by this
// object.
template <typename T, T **(*Allocate)(int, int, int, int),
          void (*Release)(T **, int, int, int)>
class OwnedMatrix {
  public:
    OwnedMatrix(int row_lo, int row_hi, int col_lo, int col_hi)
        : row_lo_(row_lo), row_hi_(row_hi), col_lo_(col_lo),
          handle_(Allocate(row_lo, row_hi, col_lo, col_hi)) {}
    ~OwnedMatrix() {
        if (handle_ != nullptr) Release(handle_, row_lo_, row_hi_, col_lo_);
    }
    OwnedMatrix(const OwnedMatrix &) = delete;
    OwnedMatrix &operator=(const OwnedMatrix &) = delete;

    bool ok() const { return handle_ != nullptr; }
    T **get() const { return handle_; }
    T *operator[](int i) const { return handle_[i]; }

  private:
    int row_lo_, row_hi_, col_lo_;
    T **handle_;
};

// An index-range matrix over 1..rows x 1..cols whose rows lie one after
// another in a single block (rows * cols elements), addressed like any other
// through a table of row handles. The table is obtained first, then the
// block; their failures print the row-table and row reports of dmatrix.
class ContiguousMatrix {
  public:
    ContiguousMatrix(int rows, int cols);
    ~ContiguousMatrix();
    ContiguousMatrix(const ContiguousMatrix &) = delete;
    ContiguousMatrix &operator=(const ContiguousMatrix &) = delete;

    bool ok() const { return block_ != nullptr; }
    double **get() const { return handle_; }
    double *operator[](int i) const { return handle_[i]; }
    // Element [1][1]; row i starts (i - 1) * cols elements further on.
    double *data() const { return block_; }

  private:
    double **handle_ = nullptr;
    double *block_ = nullptr;
};

using DoubleVector = OwnedVector<double, dvector, free_dvector>;
using IntVector = OwnedVector<int, ivector, free_ivector>;
using DoubleMatrix = OwnedMatrix<double, dmatrix, free_dmatrix>;

}  // namespace pemrix

#endif
