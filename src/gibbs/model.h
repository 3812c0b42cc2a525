// model.h - what the Gibbs engine is handed: the design of the generalized
// linear mixed model with K >= 1 random terms, the priors of its parameters,
// the start of the chain and the choices of its sweep.
//
//     eta_i = offset_i + x_i'beta + sum_k w_{k,i}' b_{k, l_k(i)},
//     y_i ~ N(eta_i, sigma2 / weight_i)                (gaussian, identity link),
//     y_i ~ Binomial(n_i, g^-1(eta_i)), g logit or probit  (binomial),
//     y_i ~ Poisson(exp(eta_i))                         (poisson, log link),
//     b_{k,l} ~ N(0, D_k),
//     beta ~ N(mu0, Sigma0),
//     D_k ~ IW(Psi_k, nu_k)  or  Huang-Wand(nu_k, A_k),
//     sigma2 ~ IG(a0, s0)     or  sigma ~ half-t(nu, A)  (gaussian only),
//
// with IW(Psi, nu) of density proportional to |D|^-(nu+q+1)/2
// exp(-tr(Psi D^-1)/2), IG(a, s) of density proportional to v^-(a+1)
// exp(-s/v). Every array belongs to the caller and is read only while the
// engine is built; matrices are column-major.
#ifndef PEMRIX_GIBBS_MODEL_H
#define PEMRIX_GIBBS_MODEL_H

namespace pemrix {
namespace gibbs {

// One random term: its grouping factor's codes, and its covariates w_{k,i}
// (a column of ones first when intercept is set; it is not passed). Two
// terms may share their codes: they are still separate blocks.
struct TermDesign {
    const char *name = "";          // as the user knows the term, for messages
    int levels = 0;                 // m_k >= 1
    const int *codes = nullptr;     // l_k(i) in 1..m_k for each of the N rows
    bool intercept = false;
    int column_count = 0;           // q_k = intercept + column_count >= 1
    const double *const *columns = nullptr;  // column_count columns of N doubles

    int dim() const { return (intercept ? 1 : 0) + column_count; }
};

// The law of the response given the linear predictor, and its link.
enum class Family { gaussian, binomial, poisson };
enum class Link { identity, logit, probit, log };

struct Design {
    int rows = 0;                   // N >= 1
    Family family = Family::gaussian;
    Link link = Link::identity;     // identity (gaussian), logit or probit (binomial), log (poisson)
    // The order in which the sampler takes the given rows: its row i is
    // given row order[i] (1-based), or given row i without an order. The
    // sampler's rows are then the rows it speaks of (in the row store, in
    // level orders), whatever order the arrays below hold them in.
    const int *order = nullptr;
    const double *response = nullptr;  // y, N doubles: successes (binomial), counts (poisson)
    const double *trials = nullptr;    // n_i >= 1 whole (binomial), or null for all 1
    const double *weights = nullptr;   // precision weights (> 0, gaussian), or null for all 1
    const double *offset = nullptr;    // null for all 0
    bool intercept = false;         // a column of ones first in x_i (not passed)
    int fixed_column_count = 0;
    const double *const *fixed_columns = nullptr;  // the other columns of x_i
    int term_count = 0;             // K >= 1
    const TermDesign *terms = nullptr;

    int fixed() const { return (intercept ? 1 : 0) + fixed_column_count; }
};

enum class Sigma2Kind {
    // sigma2 ~ IG(shape, scale).
    inverse_gamma,
    // sigma ~ half-t(df, scale): sigma2 | a ~ IG(df/2, df/a), a ~ IG(1/2, 1/scale^2).
    half_t,
};

struct Sigma2Prior {
    Sigma2Kind kind = Sigma2Kind::inverse_gamma;
    double shape = 0.0;  // a0 (inverse_gamma)
    double df = 0.0;     // nu (half_t)
    double scale = 0.0;  // s0 (inverse_gamma) or A (half_t)
};

enum class CovarianceKind {
    // D ~ IW(scale, df), df > q - 1.
    inverse_wishart,
    // Huang and Wand (2013): D | a ~ IW(2 df diag(1/a), df + q - 1),
    // a_j ~ IG(1/2, 1/scales_j^2); each sqrt(D_jj) is half-t(df, scales_j).
    huang_wand,
};

struct TermPrior {
    CovarianceKind kind = CovarianceKind::inverse_wishart;
    const double *scale = nullptr;   // Psi, q x q (inverse_wishart)
    double df = 0.0;                 // nu
    const double *scales = nullptr;  // A_1..A_q (huang_wand)
};

struct Priors {
    const double *beta_mean = nullptr;  // mu0, p
    const double *beta_cov = nullptr;   // Sigma0, p x p
    Sigma2Prior sigma2;
    const TermPrior *terms = nullptr;   // K
};

// The chain's first state: the effects start at 0, the auxiliary variables
// of half-t and Huang-Wand priors at their conditional modes given it.
struct Start {
    const double *beta = nullptr;                 // p
    double sigma2 = 0.0;                          // > 0
    const double *const *covariances = nullptr;   // K matrices q_k x q_k
};

enum class Blocking {
    // beta | b; b_1 | beta, b_-1; ...; b_K | beta, b_-K.
    plain,
    // For each k: beta | b_-k with b_k integrated out, then b_k | beta, b_-k.
    collapsed,
};

// How a Poisson response is augmented (response.h): by the arrival times of
// its Poisson process and normal mixtures, or as the limit of a negative
// binomial of a large shape by Polya-Gamma variables; both corrected to the
// Poisson law by a Metropolis-Hastings step per block.
enum class PoissonRoute { arrival_times, negative_binomial };

struct Control {
    Blocking blocking = Blocking::collapsed;
    PoissonRoute poisson_route = PoissonRoute::arrival_times;
    double negative_binomial_shape = 1000.0;  // r of the negative-binomial route
    // D_k, sigma2 and the auxiliary variables stay at their start: (beta, b)
    // is then drawn from its exact conditional (Gaussian for the gaussian
    // family).
    bool hold_variances = false;
    // The most threads that share the chain's work (1..256); the draws are
    // the same bits for any number.
    int threads = 1;
};

}  // namespace gibbs
}  // namespace pemrix

#endif
