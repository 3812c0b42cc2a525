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
#include "console.h"
#include "pemrix.h"

namespace pemrix {

namespace {

long fail_at = 0;     // the obtain_block call that fails, 0 for none
long block_calls = 0;  // obtain_block calls since fail_at was set
long outstanding = 0;  // blocks obtained and not yet released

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
            error_report(row_failure);
            delete_matrix(handle, row_lo, static_cast<int>(i - 1), col_lo);
            return nullptr;
        }
        handle[i] = row - col_lo;
    }
    return handle;
}

}  // namespace

void *obtain_block(std::size_t bytes) {
    ++block_calls;
    if (fail_at > 0 && block_calls == fail_at) return nullptr;
    // An empty range still gets a real block, so that its handle is an
    // ordinary address and its release an ordinary free.
    void *block = std::malloc(bytes > 0 ? bytes : 1);
    if (block != nullptr) ++outstanding;
    return block;
}

void release_block(void *block) {
    if (block != nullptr) --outstanding;
    std::free(block);
}

namespace testing {
void fail_allocation_at(long k) {
    fail_at = k > 0 ? k : 0;
    block_calls = 0;
}
long allocations_counted() { return block_calls; }
long blocks_outstanding() { return outstanding; }
}  // namespace testing

}  // namespace pemrix

using pemrix::delete_matrix;
using pemrix::delete_vector;
using pemrix::new_matrix;
using pemrix::new_vector;

extern "C" {

float *vector(int lo, int hi) {
    return new_vector<float>(lo, hi, "allocation failure in vector()");
}

int *ivector(int lo, int hi) {
    return new_vector<int>(lo, hi, "allocation failure in ivector()");
}

double *dvector(int lo, int hi) {
    return new_vector<double>(lo, hi, "allocation failure in dvector()");
}

float **matrix(int row_lo, int row_hi, int col_lo, int col_hi) {
    return new_matrix<float>(row_lo, row_hi, col_lo, col_hi,
                             "allocation failure 1 in matrix()",
                             "allocation failure 2 in matrix()");
}

double **dmatrix(int row_lo, int row_hi, int col_lo, int col_hi) {
    return new_matrix<double>(row_lo, row_hi, col_lo, col_hi,
                              "allocation failure 1 in dmatrix()",
                              "allocation failure 2 in dmatrix()");
}

int **imatrix(int row_lo, int row_hi, int col_lo, int col_hi) {
    return new_matrix<int>(row_lo, row_hi, col_lo, col_hi,
                           "allocation failure 1 in imatrix()",
                           "allocation failure 2 in imatrix()");
}

// A view of rows old_row_lo..old_row_hi of source under new bounds: view
// [new_row_lo + (i - old_row_lo)][new_col_lo + k] is source[i][old_col_lo + k].
float **submatrix(float **source, int old_row_lo, int old_row_hi,
                  int old_col_lo, int /*old_col_hi*/, int new_row_lo,
                  int new_col_lo) {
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
}

// A view of a contiguous row-major block as a matrix over
// row_lo..row_hi x col_lo..col_hi.
float **convert_matrix(float *block, int row_lo, int row_hi, int col_lo,
                       int col_hi) {
    float **view =
        new_vector<float *>(row_lo, row_hi, "allocation failure in convert_matrix()");
    if (view == nullptr) return nullptr;
    const long long rows = static_cast<long long>(row_hi) - row_lo + 1;
    const long long columns = static_cast<long long>(col_hi) - col_lo + 1;
    for (long long k = 0; k < rows; ++k) {
        view[row_lo + k] = block + k * columns - col_lo;
    }
    return view;
}

void free_vector(float *v, int lo) { delete_vector(v, lo); }
void free_ivector(int *v, int lo) { delete_vector(v, lo); }
void free_dvector(double *v, int lo) { delete_vector(v, lo); }

void free_matrix(float **m, int row_lo, int row_hi, int col_lo) {
    delete_matrix(m, row_lo, row_hi, col_lo);
}
void free_dmatrix(double **m, int row_lo, int row_hi, int col_lo) {
    delete_matrix(m, row_lo, row_hi, col_lo);
}
void free_imatrix(int **m, int row_lo, int row_hi, int col_lo) {
    delete_matrix(m, row_lo, row_hi, col_lo);
}

void free_submatrix(float **view, int row_lo) { delete_vector(view, row_lo); }
void free_convert_matrix(float **view, int row_lo) { delete_vector(view, row_lo); }

}  // extern "C"
