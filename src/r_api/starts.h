// starts.h - the starts of the library's fits, one per kind of session,
// and the contract's table, for the .Call entry points.
#ifndef PEMRIX_R_API_STARTS_H
#define PEMRIX_R_API_STARTS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

namespace pemrix {
namespace r_api {

// The podm0 iteration from its named list; returns the handle (a refusal
// is an R error).
SEXP podm0_start(SEXP fit);
// The Gibbs engine from its named list; returns list(handle, status).
SEXP gibbs_start(SEXP fit);
// Another chain of a Gibbs chain's model, on its rows, from the start
// list; returns list(handle, status).
SEXP gibbs_add_chain(SEXP handle, SEXP start);
// A piece of up to `sweeps` sweeps of every chain, the chains on threads
// of their own, each from its stream (`seeds`); returns list(done,
// status, seeds).
SEXP run_chains(SEXP handles, SEXP sweeps, SEXP seeds, SEXP threads);
// The table of names: a named list of character vectors, one per kind.
SEXP contract_table();

}  // namespace r_api
}  // namespace pemrix

#endif
