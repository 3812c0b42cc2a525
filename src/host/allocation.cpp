// allocation.cpp - heap blocks for the library's arrays, and R objects for
// the values its entry points return.
//
// The blocks are counted, so that tests can tell that nothing is held after
// a call, and any one of them can be made to fail, so that tests can follow
// every failure path.
#include "allocation.h"

#include <cstdlib>
#include <cstring>

#include "boundary.h"
#include "r_objects.h"

namespace pemrix {

namespace {

long fail_at = 0;      // the obtain_block call that fails, 0 for none
long block_calls = 0;  // obtain_block calls since fail_at was set
long outstanding = 0;  // blocks obtained and not yet released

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

namespace host {

namespace {
SEXP new_vector(SEXPTYPE type, R_xlen_t n) {
    SEXP made = R_NilValue;
    call([&] { made = Rf_allocVector(type, n); });
    return made;
}
}  // namespace

SEXP new_doubles(R_xlen_t n) { return new_vector(REALSXP, n); }
SEXP new_integers(R_xlen_t n) { return new_vector(INTSXP, n); }
SEXP new_matrix(int rows, int cols) {
    SEXP made = R_NilValue;
    call([&] { made = Rf_allocMatrix(REALSXP, rows, cols); });
    return made;
}
SEXP new_list(R_xlen_t n) { return new_vector(VECSXP, n); }
SEXP new_strings(R_xlen_t n) { return new_vector(STRSXP, n); }

void set_string(SEXP strings, R_xlen_t k, const char *text) {
    call([&] { SET_STRING_ELT(strings, k, Rf_mkCharCE(text, CE_UTF8)); });
}

SEXP named_list(int n, const SEXP *elements, const char *const *names) {
    SEXP list = PROTECT(new_list(n));
    SEXP labels = PROTECT(new_strings(n));
    for (int k = 0; k < n; ++k) {
        SET_VECTOR_ELT(list, k, elements[k]);
        set_string(labels, k, names[k]);
    }
    call([&] { Rf_setAttrib(list, R_NamesSymbol, labels); });
    UNPROTECT(2);
    return list;
}

SEXP new_handle(void *object, SEXP tag, SEXP kept, void (*finalizer)(SEXP)) {
    SEXP handle = R_NilValue;
    call([&] {
        handle = PROTECT(R_MakeExternalPtr(object, tag, kept));
        R_RegisterCFinalizerEx(handle, finalizer, TRUE);
        UNPROTECT(1);
    });
    return handle;
}

const double *doubles_in(SEXP x) {
    const double *values = nullptr;
    call([&] { values = REAL(x); });
    return values;
}

const int *integers_in(SEXP x) {
    const int *values = nullptr;
    call([&] { values = INTEGER(x); });
    return values;
}

const int *logicals_in(SEXP x) {
    const int *values = nullptr;
    call([&] { values = LOGICAL(x); });
    return values;
}

const char *string_in(SEXP strings, R_xlen_t k) {
    const char *text = nullptr;
    call([&] { text = Rf_translateCharUTF8(STRING_ELT(strings, k)); });
    return text;
}

SEXP doubles_from(const double *values, R_xlen_t n) {
    SEXP made = new_doubles(n);
    if (n > 0) std::memcpy(REAL(made), values, static_cast<std::size_t>(n) * sizeof(double));
    return made;
}

}  // namespace host

}  // namespace pemrix
