// arrays_impl.h - owners of index-range working storage, and the block
// allocator every array of the library comes from.
//
// The owners obtain their storage from the library's own allocators (so a
// failure prints the same message) and release it when they go out of scope,
// so that every early return of a routine releases what it holds.
#ifndef PEMRIX_ARRAYS_IMPL_H
#define PEMRIX_ARRAYS_IMPL_H

#include <cstddef>

#include "pemrix.h"

namespace pemrix {

// Every heap block of the library's arrays comes from here. Returns null when
// the block cannot be obtained. A request of zero bytes yields a valid,
// releasable placeholder block.
void *obtain_block(std::size_t bytes);
void release_block(void *block);

namespace testing {
// Makes the k-th call of obtain_block from now on fail (k >= 1); k <= 0 turns
// the injection off. Counting restarts with every call.
void fail_allocation_at(long k);
// The number of obtain_block calls since the last fail_allocation_at.
long allocations_counted();
// Blocks obtained and not yet released, over the whole run.
long blocks_outstanding();
}  // namespace testing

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

using DoubleVector = OwnedVector<double, dvector, free_dvector>;
using IntVector = OwnedVector<int, ivector, free_ivector>;
using DoubleMatrix = OwnedMatrix<double, dmatrix, free_dmatrix>;

}  // namespace pemrix

#endif
