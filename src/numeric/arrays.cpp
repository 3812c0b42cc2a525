// arrays.cpp - index-range vectors and matrices.
//
// A vector over lo..hi is one heap block of exactly hi - lo + 1 elements; its
// handle points lo elements before the block, so v[lo] is the block's first
// element. A matrix is a table of row handles (one block) whose rows are
// separate blocks. A range with hi < lo asks for no elements: it is not a
// failure and the result can be released like any other. A failed allocator
// prints its message and returns null; a matrix whose row cannot be had
// releases the rows and the table it already held.
#include <cstdint>
#include <cstdlib>

#include "arrays_impl.h"
#include "boundary.h"
#include "console.h"
#include "pemrix.h"

namespace pemrix {

namespace {

// Number of elements in lo..hi, 0 for an empty or reversed range.
std::size_t range_length(int lo, int hi) {
    const long long n = static_cast<long long>(hi) - lo + 1;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

template <typename T>
T *obtain_elements(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T *>(obtain_block(count * sizeof(T)));
}

template <typename T>
T *new_vector(int lo, int hi, const char *failure) {
    T *block = obtain_elements<T>(range_length(lo, hi));
    if (block == nullptr) {
        error_report(failure);
        return nullptr;
    }
    return block - lo;
}

template <typename T>
void delete_vector(T *handle, int lo) {
    if (handle != nullptr) release_block(handle + lo);
}

template <typename T>
void delete_matrix(T **handle, int row_lo, int row_hi, int col_lo) {
    if (handle == nullptr) return;
    for (long long i = row_hi; i >= row_lo; --i) {
        delete_vector(handle[i], col_lo);
    }
    delete_vector(handle, row_lo);
}

template <typename T>
T **new_matrix(int row_lo, int row_hi, int col_lo, int col_hi,
               const char *table_failure, const char *row_failure) {
    T **table = obtain_elements<T *>(range_length(row_lo, row_hi));
    if (table == nullptr) {
        error_report(table_failure);
        return nullptr;
    }
    T **handle = table - row_lo;
    const std::size_t row_length = range_length(col_lo, col_hi);
    for (long long i = row_lo; i <= row_hi; ++i) {
        T *row = obtain_elements<T>(row_length);
        if (row == nullptr) {
            // Released before the report, which is a host call that R may
            // unwind through.
            delete_matrix(handle, row_lo, static_cast<int>(i - 1), col_lo);
            error_report(row_failure);
            return nullptr;
        }
        handle[i] = row - col_lo;
    }
    return handle;
}

}  // namespace

ContiguousMatrix::ContiguousMatrix(int rows, int cols) {
    const std::size_t row_count = range_length(1, rows), col_count = range_length(1, cols);
    double **table = obtain_elements<double *>(row_count);
    if (table == nullptr) {
        error_report("allocation failure 1 in dmatrix()");
        return;
    }
    double *block = col_count > 0 && row_count > SIZE_MAX / sizeof(double) / col_count
                        ? nullptr
                        : obtain_elements<double>(row_count * col_count);
    if (block == nullptr) {
        release_block(table);
        error_report("allocation failure 2 in dmatrix()");
        return;
    }
    handle_ = table - 1;
    block_ = block;
    for (std::size_t i = 0; i < row_count; ++i) handle_[i + 1] = block + i * col_count - 1;
}

ContiguousMatrix::~ContiguousMatrix() {
    if (block_ == nullptr) return;
    release_block(block_);
    release_block(handle_ + 1);
}

}  // namespace pemrix

using pemrix::delete_matrix;
using pemrix::delete_vector;
using pemrix::new_matrix;
using pemrix::new_vector;


extern "C" float *vector(int lo, int hi) {
    return pemrix::host::guarded([&]() -> float * {
        return new_vector<float>(lo, hi, "allocation failure in vector()");
    });
}

extern "C" int *ivector(int lo, int hi) {
    return pemrix::host::guarded([&]() -> int * {
        return new_vector<int>(lo, hi, "allocation failure in ivector()");
    });
}

extern "C" double *dvector(int lo, int hi) {
    return pemrix::host::guarded([&]() -> double * {
        return new_vector<double>(lo, hi, "allocation failure in dvector()");
    });
}

extern "C" float **matrix(int row_lo, int row_hi, int col_lo, int col_hi) {
    return pemrix::host::guarded([&]() -> float ** {
        return new_matrix<float>(row_lo, row_hi, col_lo, col_hi,
                                 "allocation failure 1 in matrix()",
                                 "allocation failure 2 in matrix()");
    });
}

extern "C" double **dmatrix(int row_lo, int row_hi, int col_lo, int col_hi) {
    return pemrix::host::guarded([&]() -> double ** {
        return new_matrix<double>(row_lo, row_hi, col_lo, col_hi,
                                  "allocation failure 1 in dmatrix()",
                                  "allocation failure 2 in dmatrix()");
    });
}

extern "C" int **imatrix(int row_lo, int row_hi, int col_lo, int col_hi) {
    return pemrix::host::guarded([&]() -> int ** {
        return new_matrix<int>(row_lo, row_hi, col_lo, col_hi,
                               "allocation failure 1 in imatrix()",
                               "allocation failure 2 in imatrix()");
    });
}

// A view of rows old_row_lo..old_row_hi of source under new bounds: view
// [new_row_lo + (i - old_row_lo)][new_col_lo + k] is source[i][old_col_lo + k].
extern "C" float **submatrix(float **source, int old_row_lo, int old_row_hi,
                  int old_col_lo, int /*old_col_hi*/, int new_row_lo,
                  int new_col_lo) {
    return pemrix::host::guarded([&]() -> float ** {
        float **view = new_vector<float *>(new_row_lo,
                                           static_cast<int>(static_cast<long long>(new_row_lo) +
                                                            old_row_hi - old_row_lo),
                                           "allocation failure in submatrix()");
        if (view == nullptr) return nullptr;
        const long long shift = static_cast<long long>(old_col_lo) - new_col_lo;
        for (long long i = old_row_lo; i <= old_row_hi; ++i) {
            view[new_row_lo + (i - old_row_lo)] = source[i] + shift;
        }
        return view;
    });
}

// A view of a contiguous row-major block as a matrix over
// row_lo..row_hi x col_lo..col_hi.
extern "C" float **convert_matrix(float *block, int row_lo, int row_hi, int col_lo,
                       int col_hi) {
    return pemrix::host::guarded([&]() -> float ** {
        float **view =
            new_vector<float *>(row_lo, row_hi, "allocation failure in convert_matrix()");
        if (view == nullptr) return nullptr;
        const long long rows = static_cast<long long>(row_hi) - row_lo + 1;
        const long long columns = static_cast<long long>(col_hi) - col_lo + 1;
        for (long long k = 0; k < rows; ++k) {
            view[row_lo + k] = block + k * columns - col_lo;
        }
        return view;
    });
}

extern "C" void free_vector(float *v, int lo) {
    return pemrix::host::guarded([&] {
        delete_vector(v, lo);
    });
}
extern "C" void free_ivector(int *v, int lo) {
    return pemrix::host::guarded([&] {
        delete_vector(v, lo);
    });
}
extern "C" void free_dvector(double *v, int lo) {
    return pemrix::host::guarded([&] {
        delete_vector(v, lo);
    });
}

extern "C" void free_matrix(float **m, int row_lo, int row_hi, int col_lo) {
    return pemrix::host::guarded([&] {
        delete_matrix(m, row_lo, row_hi, col_lo);
    });
}
extern "C" void free_dmatrix(double **m, int row_lo, int row_hi, int col_lo) {
    return pemrix::host::guarded([&] {
        delete_matrix(m, row_lo, row_hi, col_lo);
    });
}
extern "C" void free_imatrix(int **m, int row_lo, int row_hi, int col_lo) {
    return pemrix::host::guarded([&] {
        delete_matrix(m, row_lo, row_hi, col_lo);
    });
}

extern "C" void free_submatrix(float **view, int row_lo) {
    return pemrix::host::guarded([&] {
        delete_vector(view, row_lo);
    });
}
extern "C" void free_convert_matrix(float **view, int row_lo) {
    return pemrix::host::guarded([&] {
        delete_vector(view, row_lo);
    });
}

// Prints the three-line error report on the console and returns.
extern "C" void nrerror(const char *message) {
    return pemrix::host::guarded([&] {
        pemrix::error_report(message);
    });
}
