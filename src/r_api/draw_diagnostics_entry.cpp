// draw_diagnostics_entry.cpp - the .Call entry of the diagnostics table:
//   .Call("pemrix_draw_diagnostics", chains, names, probs)
// chains: a list of the chains' draws, each an iterations x quantities
// double matrix (all of one shape); names: the quantities' names; probs:
// the quantiles' probabilities. list(table, status): the quantities x
// (6 + 2 length(probs)) table, or NULL with the reason in the status when
// a draw is not a finite number.
#define R_NO_REMAP
#include <Rinternals.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "boundary.h"
#include "contract.h"
#include "draw_diagnostics.h"
#include "owned_block.h"
#include "r_entry_points.h"
#include "r_objects.h"
#include "session.h"

namespace pemrix {
namespace r_api {
namespace {

SEXP diagnostics_list(SEXP table, const char *code, const char *message) {
    SEXP code_text = PROTECT(host::new_strings(1));
    host::set_string(code_text, 0, code);
    SEXP message_text = PROTECT(host::new_strings(1));
    host::set_string(message_text, 0, message);
    SEXP sweep = PROTECT(host::new_doubles(1));
    REAL(sweep)[0] = NA_REAL;
    const SEXP status_elements[] = {code_text, message_text, sweep};
    SEXP status = PROTECT(list_of(contract::kStatus, status_elements));
    const SEXP elements[] = {table, status};
    SEXP made = list_of(contract::kDiagnostics, elements);
    UNPROTECT(4);
    return made;
}

// The dimensions of a double matrix, or false.
bool matrix_shape(SEXP x, int *rows, int *cols) {
    if (TYPEOF(x) != REALSXP) return false;
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) return false;
    *rows = INTEGER(dim)[0];
    *cols = INTEGER(dim)[1];
    return true;
}

SEXP draw_diagnostics(SEXP chains, SEXP names, SEXP probs) {
    if (TYPEOF(chains) != VECSXP || XLENGTH(chains) < 1)
        host::refuse("`chains` must be a list of one or more matrices of draws");
    if (XLENGTH(chains) > 1 << 20) host::refuse("`chains` holds too many chains");
    const int chain_count = static_cast<int>(XLENGTH(chains));
    int iterations = 0, quantities = 0;
    for (int k = 0; k < chain_count; ++k) {
        int rows = 0, cols = 0;
        if (!matrix_shape(VECTOR_ELT(chains, k), &rows, &cols))
            host::refuse("chain %d of `chains` is not a double matrix", k + 1);
        if (k == 0) {
            iterations = rows;
            quantities = cols;
        } else if (rows != iterations || cols != quantities) {
            host::refuse("chain %d of `chains` is %d x %d, chain 1 is %d x %d", k + 1, rows,
                         cols, iterations, quantities);
        }
    }
    if (iterations < 1) host::refuse("the chains hold no draws");
    if (TYPEOF(names) != STRSXP || XLENGTH(names) != quantities)
        host::refuse("`names` must name the %d quantities", quantities);
    if (TYPEOF(probs) != REALSXP || XLENGTH(probs) > 64)
        host::refuse("`probs` must be at most 64 probabilities");
    const int quantiles = static_cast<int>(XLENGTH(probs));
    const double *p = host::doubles_in(probs);
    for (int q = 0; q < quantiles; ++q)
        if (!(p[q] >= 0.0 && p[q] <= 1.0))
            host::refuse("`probs` must lie in [0, 1], not %g", p[q]);

    OwnedBlock<const double *> chain_draws;
    OwnedBlock<const double *> column;
    DrawDiagnostics diagnostics;
    if (!chain_draws.obtain(static_cast<std::size_t>(chain_count)) ||
        !column.obtain(static_cast<std::size_t>(chain_count)) ||
        !diagnostics.obtain(chain_count, iterations))
        host::refuse("not enough memory for the diagnostics of %d chains of %d draws",
                     chain_count, iterations);
    for (int k = 0; k < chain_count; ++k)
        chain_draws[k] = host::doubles_in(VECTOR_ELT(chains, k));

    const int width = diagnostics_columns(quantiles);
    OwnedBlock<double> row;
    if (!row.obtain(static_cast<std::size_t>(width)))
        host::refuse("not enough memory for the diagnostics");
    SEXP table = PROTECT(host::new_matrix(quantities, width));
    double *cells = REAL(table);
    for (int j = 0; j < quantities; ++j) {
        const std::int64_t offset = static_cast<std::int64_t>(j) * iterations;
        for (int k = 0; k < chain_count; ++k) column[k] = chain_draws[k] + offset;
        NonFiniteDraw where;
        if (!diagnostics.diagnose(column.get(), p, quantiles, row.get(), &where)) {
            char message[512];
            const char *what = std::isnan(where.value) ? "NA or NaN"
                               : where.value > 0.0     ? "Inf"
                                                       : "-Inf";
            std::snprintf(message, sizeof message,
                          "the draws of `%s` hold %s (chain %d, iteration %" PRId64
                          "): diagnostics need finite draws",
                          host::string_in(names, j), what, where.chain + 1,
                          where.iteration + 1);
            UNPROTECT(1);
            return diagnostics_list(R_NilValue, "invalid_input", message);
        }
        for (int c = 0; c < width; ++c) cells[j + static_cast<std::int64_t>(c) * quantities] = row[c];
    }
    SEXP made = diagnostics_list(table, "ok", "");
    UNPROTECT(1);
    return made;
}

}  // namespace
}  // namespace r_api
}  // namespace pemrix

extern "C" SEXP pemrix_draw_diagnostics(SEXP chains, SEXP names, SEXP probs) {
    return pemrix::host::guarded([&] { return pemrix::r_api::draw_diagnostics(chains, names, probs); });
}
