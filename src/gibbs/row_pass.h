// row_pass.h - the pass over one term's rows (its order's records, one
// after another) that forms, level by level,
// the sums the term's block needs:
//     W_l'W r_l and X_l'W r_l, r = z - (the other terms' fit),
// with W the precision weights, and, when asked, the weighted sum of the
// squared full residuals sum_i w_i (r_i - x_i'beta - w_i'b_l(i))^2 of the
// rows passed. Each level's sums run over its rows in row order; the other
// terms' fit of a row sums their coefficients' products in term order.
//
// With kCarriedTerms terms or more (row_store.h) a pass may keep each
// row's r at the row's position in its order (carried_out), and the next
// term's pass then forms its r from the kept one instead of from every
// other term's fit:
//     r_k = (r_(k-1) + w_k'b_k) - w_(k-1)'b_(k-1),
// the kept r_(k-1) read at the row's position in the previous order
// (carry_from), b_k the effects the previous pass saw and b_(k-1) the ones
// just drawn. A pass then reads two terms' effects per row, whatever K, and
// a sweep's cost is linear in K. Each sweep's first pass sums the fits
// afresh, so the rounding of the carried sums spans one sweep.
#ifndef PEMRIX_GIBBS_ROW_PASS_H
#define PEMRIX_GIBBS_ROW_PASS_H

#include "gibbs/row_store.h"

namespace pemrix {
namespace gibbs {

// Another term as the pass sees it.
struct OtherTerm {
    const int *codes;  // its 0-based levels at the positions of the pass's order
    const double *effects;
    const int *slots;
    bool intercept;
    int dim;
    int levels;
};

struct Pass {
    const RowStore *store;
    const TermRows *own;
    int fixed;                  // p
    const double *beta;
    const double *own_effects;  // the term's effects, read for the residuals
    const OtherTerm *others;
    int other_count;
    double *own_stat;           // W_l'W r_l, levels x q
    double *fixed_stat;         // X_l'W r_l, levels x p
    // The previous pass's kept r, at its order's positions, and where each
    // of this order's positions lies there (null: the same order); with
    // carried_in the pass's one other term is the previous term.
    const double *carried_in = nullptr;
    const int *carry_from = nullptr;
    double *carried_out = nullptr;  // this pass's r kept, or null
};

// The sums of the levels [first, last); returns the residual sum of their
// rows when with_residual_sum (and 0 otherwise). Checks for a user's
// interrupt as it goes (host::poll_interrupt).
double pass_levels(const Pass &pass, int first, int last, bool with_residual_sum);

}  // namespace gibbs
}  // namespace pemrix

#endif
