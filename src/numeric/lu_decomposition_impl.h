// lu_decomposition_impl.h - matrix inversion on working storage obtained in
// advance, for routines that must hold all their storage before they draw a
// random number or write an output.
#ifndef PEMRIX_LU_DECOMPOSITION_IMPL_H
#define PEMRIX_LU_DECOMPOSITION_IMPL_H

namespace pemrix {

// The working storage of one matrix_inverse of order n, obtained as
// matrix_inverse obtains it: the column vector, the permutation and the scale
// vector of the factorisation, in this order, stopping at the first that
// cannot be had (its allocation message printed). Reusable for any number of
// inversions of order n or less.
class InverseStorage {
  public:
    explicit InverseStorage(int n);
    ~InverseStorage();
    InverseStorage(const InverseStorage &) = delete;
    InverseStorage &operator=(const InverseStorage &) = delete;

    bool ok() const { return scale_ != nullptr; }
    double *column() const { return column_; }
    int *permutation() const { return permutation_; }
    double *scale() const { return scale_; }

  private:
    double *column_ = nullptr;
    int *permutation_ = nullptr;
    double *scale_ = nullptr;
};

// matrix_inverse(a, y, n) on storage obtained for order n: y = a^-1, a left
// holding its LU factors; returns ln |det a| (0 for n <= 0). Bit for bit the
// same as matrix_inverse.
double invert_with(const InverseStorage &storage, double **a, double **y, int n);

// The same inverse, the same bits, for callers that do not use the
// log-determinant: the n logarithms of the pivots are not taken.
void inverse_with(const InverseStorage &storage, double **a, double **y, int n);

}  // namespace pemrix

#endif
