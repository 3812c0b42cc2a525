// r_entry_points.h - the .Call entry points of the R interface (for R's
// registration and the tests; not part of the C interface).
#ifndef PEMRIX_R_ENTRY_POINTS_H
#define PEMRIX_R_ENTRY_POINTS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
SEXP pemrix_podm0_start(SEXP fit);
SEXP pemrix_gibbs_start(SEXP fit);
SEXP pemrix_gibbs_add_chain(SEXP handle, SEXP start);
SEXP pemrix_fit_run_chains(SEXP handles, SEXP sweeps, SEXP seeds, SEXP threads);
SEXP pemrix_fit_run(SEXP handle, SEXP sweeps);
SEXP pemrix_fit_result(SEXP handle);
SEXP pemrix_fit_release(SEXP handle);
SEXP pemrix_contract(void);
SEXP pemrix_first_mismatch(SEXP column, SEXP code, SEXP first);
SEXP pemrix_draw_diagnostics(SEXP chains, SEXP names, SEXP probs);
}

#endif
