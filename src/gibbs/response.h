// response.h - the response model behind the sweep's one seam. The sweep
// sees a working response z_i (in the row store's first slot), precision
// weights w_i (its second slot, when weighted) and a residual variance
// sigma2 by which every conditional precision is scaled. The Gaussian model
// writes z = y - offset once and draws sigma2; the other families hold
// sigma2 at 1 and, before each sweep, draw latent variables given the
// linear predictor eta and write z and w through the row store's one writer,
// so that every conditional of beta and the effects stays Gaussian.
//
// Gaussian: e_i ~ N(0, sigma2 / w_i), sigma2 ~ IG(a0, s0) or sigma ~
// half-t(nu, A). The likelihood contributes prod_i (sigma2 / w_i)^-1/2
// exp(-w_i e_i^2 / (2 sigma2)), so sigma2 | rest ~ IG(a0 + N/2, s0 + RSS/2)
// with RSS = sum_i w_i e_i^2. Under the half-t prior, sigma2 | a ~
// IG(nu/2, nu/a) and a ~ IG(1/2, 1/A^2): the same law with a0 = nu/2 and
// s0 = nu/a, and a | sigma2 ~ IG((nu + 1)/2, nu/sigma2 + 1/A^2), as a
// enters p(sigma2 | a) as a^-nu/2 exp(-nu/(a sigma2)) and its prior as
// a^-3/2 exp(-1/(A^2 a)).
//
// Binomial, logit link (Polson, Scott and Windle 2013, JASA 108, 1339-1349):
// p(y_i | eta_i) is proportional to e^(kappa_i eta_i) E[e^(-omega eta_i^2 / 2)]
// with kappa_i = y_i - n_i / 2 and omega ~ PG(n_i, 0), so that
// omega_i | eta_i ~ PG(n_i, eta_i) and, given omega, eta_i enters as a
// normal observation kappa_i / omega_i of precision omega_i. Exact.
//
// Binomial, probit link (Albert and Chib 1993, JASA 88, 669-679): each of
// the n_i trials is 1{u > 0}, u ~ N(eta_i, 1); the y_i successes' u_ij are
// drawn from N(eta_i, 1) on [0, inf), the others' on (-inf, 0], and eta_i
// enters as their mean, of precision n_i. Exact.
//
// Poisson, log link, arrival times (Fruhwirth-Schnatter, Fruhwirth, Held and
// Rue 2009, Statistics and Computing 19, 479-492): y_i counts the arrivals
// by time 1 of a Poisson process of rate lambda_i = e^eta_i. The time tau_1
// of its y_i-th arrival (y_i >= 1) and the wait tau_2 from there to the next
// have the joint density Gamma(tau_1; y_i, lambda_i) Exp(tau_2; lambda_i) on
// tau_1 <= 1 < tau_1 + tau_2, so x_j = -log tau_j = eta_i + e_j with e_1 ~
// -log Gamma(y_i, 1) and e_2 ~ -log Gamma(1, 1); given eta_i, tau_1 is the
// largest of y_i uniforms and tau_2 = 1 - tau_1 + E / lambda_i. Each law of
// e is approximated by a normal mixture f~ (log_gamma_mixture.h) whose
// component c_j is drawn from its conditional given e_j; eta_i then enters as
// normal observations x_j - m_c of precisions 1 / v_c. The approximation is
// made exact by a Metropolis-Hastings step after each block: on the state
// (beta, b, tau, c) with the target p(theta | y) p(tau | theta) P(c | tau,
// theta), a block's Gaussian draw is a proposal whose acceptance ratio is
// prod_i r_i(eta_i') / r_i(eta_i), r_i(eta) = prod_j f(x_j - eta) /
// f~(x_j - eta): the ratio of the law of e to its mixture.
//
// Poisson, negative-binomial route (for comparison): y_i ~ NB(r, mean
// lambda_i) tends to the Poisson law as r grows; omega_i ~ PG(y_i + r,
// eta_i - log r) as for the logit link, corrected to the Poisson law by the
// same step with r_i(eta) = Poisson(y_i | e^eta) / NB(y_i | r, e^eta).
#ifndef PEMRIX_GIBBS_RESPONSE_H
#define PEMRIX_GIBBS_RESPONSE_H

#include <cstddef>

#include "gibbs/chain_draws.h"
#include "gibbs/log_gamma_mixture.h"
#include "gibbs/model.h"
#include "gibbs/row_store.h"
#include "gibbs/status.h"
#include "numeric/owned_block.h"

namespace pemrix {
namespace gibbs {

class GaussianResponse {
  public:
    // The prior (checked by the caller) and the start sigma2 > 0; the
    // auxiliary variable of a half-t prior starts at the mode of its
    // conditional given sigma2.
    void start(const Sigma2Prior &prior, double sigma2);

    // sigma2 | the weighted residual sum of squares of `rows` rows, then
    // its auxiliary variable, from the chain's draws. False (and nothing
    // changed) when the draw is not a positive finite number.
    bool draw(int rows, double residual_sum, ChainDraws &source);

    const Sigma2Prior &prior() const { return prior_; }

    double variance() const { return sigma2_; }
    bool has_auxiliary() const { return prior_.kind == Sigma2Kind::half_t; }
    double auxiliary() const { return auxiliary_; }

  private:
    Sigma2Prior prior_;
    double sigma2_ = 0.0;
    double auxiliary_ = 0.0;
};

// The linear predictor less the offset, x_i'beta + sum_k w_{k,i}'b_{k,l},
// as the sweeps see it: beta and each term's effects (level after level).
// It is summed as ((x_i'beta + t_1) + t_2) + ..., each part in coefficient
// order.
struct Predictor {
    const RowStore *store = nullptr;
    int fixed = 0;
    const double *beta = nullptr;
    const double *const *effects = nullptr;  // K
};

// One term's part w_{k,i}'b_{k,l} of a stored record whose level of the
// term is l, and the fixed part.
double term_part(const RowStore &store, int k, const double *effects, int level, const double *record);
double fixed_part(const RowStore &store, int p, const double *beta, const double *record);

// What a latent draw found wrong, with the caller's row (0-based).
struct LatentFailure {
    bool failed = false;
    std::size_t row = 0;
    double eta = 0.0;
};

// The latent responses of the binomial and Poisson families.
class LatentResponse {
  public:
    // Checks y (and the trials) for the family and link, keeps a copy of
    // what the draws need, in the first term's order of the store's rows,
    // and obtains their storage. A refusal or storage that cannot be had is
    // the status. check() alone refuses before any storage is built.
    Status check(const Design &design) const;
    Status obtain(const Design &design, const Control &control, const RowStore &store);

    bool active() const { return family_ != Family::gaussian; }
    // Whether the precision weights change from sweep to sweep (their cross
    // products are then formed again), and whether the store needs them.
    bool weights_vary() const;
    static bool weighted(const Design &design);
    // Whether a block's draw is a proposal the Metropolis-Hastings step
    // corrects.
    bool corrected() const { return family_ == Family::poisson; }

    // Draws every row's latent variables given eta (row after row, in the
    // first term's order of the rows) from the chain's draws and writes z
    // and w into the store.
    LatentFailure draw(RowStore &store, const Predictor &predictor, ChainDraws &source);

    // log prod_i r_i(eta_i') / r_i(eta_i) (response.h) between two
    // predictors that differ in beta and term k's effects, over the rows of
    // the first term's levels first..last - 1, summed row after row. Not a
    // number when a ratio cannot be formed.
    double log_ratio(const RowStore &store, const Predictor &before, const Predictor &after, int k,
                     int first, int last) const;

  private:
    // Row `at`'s (its position in the first term's order) part of the
    // ratio, and its predictor less the offset (`own` its level of the
    // first term).
    double log_r(std::size_t at, double eta) const;
    double predictor_at(const RowStore &store, const Predictor &eta, int own, std::size_t at) const;

    Family family_ = Family::gaussian;
    Link link_ = Link::identity;
    PoissonRoute route_ = PoissonRoute::arrival_times;
    double shape_ = 0.0, log_shape_ = 0.0;  // r and log r of the negative-binomial route
    int rows_ = 0;
    bool has_trials_ = false, has_offset_ = false;
    // Each at the rows' positions in the first term's order; row_of_ the
    // sampler's row at each.
    OwnedBlock<double> y_, trials_, offset_;
    OwnedBlock<int> row_of_;
    OwnedBlock<int> given_of_;       // the caller's row at each (designs with an order)
    OwnedBlock<const int *> codes_;  // each term's codes at those positions (null: the first term's)
    // Poisson by arrival times: x_1 and x_2 of each row (x_1 unused when
    // y_i = 0), and the coordinates and mixtures of the counts present up
    // to kTabledShapes (the count 1 always: every row's second arrival);
    // a larger count takes its node's mixture as it is, formed when used.
    static constexpr std::size_t kTabledShapes = 1 << 16;
    struct Shape {
        double shape;                  // a
        double mean, sd;               // of -log Gamma(a, 1): the mixture's coordinate
        const MixtureNode *mixture;
    };
    static Shape large_shape(double a);
    Shape shape_of(double a) const;
    const Shape &unit_shape() const { return shapes_[static_cast<std::size_t>(slot_of_[0])]; }
    OwnedBlock<double> first_, second_;
    OwnedBlock<int> slot_of_;          // count a's place among shapes_, a = 1..tabled
    OwnedBlock<Shape> shapes_;
    OwnedBlock<MixtureNode> mixtures_;
};

}  // namespace gibbs
}  // namespace pemrix

#endif
