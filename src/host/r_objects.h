// r_objects.h - the R objects that the library's .Call entry points build,
// each made by a host call, so that R's "cannot allocate" unwinds like any
// other R error. The caller protects what it gets.
#ifndef PEMRIX_R_OBJECTS_H
#define PEMRIX_R_OBJECTS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

namespace pemrix {
namespace host {

SEXP new_doubles(R_xlen_t n);
SEXP new_integers(R_xlen_t n);
// A rows x cols matrix of doubles.
SEXP new_matrix(int rows, int cols);
SEXP new_list(R_xlen_t n);
SEXP new_strings(R_xlen_t n);
// Element k of the character vector strings becomes text (UTF-8).
void set_string(SEXP strings, R_xlen_t k, const char *text);
// A list of the given elements named by names[0..n-1].
SEXP named_list(int n, const SEXP *elements, const char *const *names);
// An external pointer to object, kept alive with protected and released by
// finalizer when R collects it (or at the end of the session).
SEXP new_handle(void *object, SEXP tag, SEXP kept, void (*finalizer)(SEXP));
// The values of a double, integer or logical vector, read through a host
// call: a vector whose data R holds elsewhere (a compact sequence, a column
// another package reads lazily) is made ordinary there, which may allocate
// and may fail.
const double *doubles_in(SEXP x);
const int *integers_in(SEXP x);
const int *logicals_in(SEXP x);
// The text of element k of a character vector, in UTF-8.
const char *string_in(SEXP strings, R_xlen_t k);

// A vector of doubles copied from values[0..n-1].
SEXP doubles_from(const double *values, R_xlen_t n);

}  // namespace host
}  // namespace pemrix

#endif
