// log_gamma_mixture.cpp - the fitted mixtures of -log Gamma(a, 1), their
// coordinate and density (see log_gamma_mixture.h).
#include "gibbs/log_gamma_mixture.h"

#include <cmath>

#include "gibbs/log_gamma_mixture_table.h"

namespace pemrix {
namespace gibbs {

namespace {

constexpr int kNodeCount = static_cast<int>(sizeof kMixtureNodes / sizeof kMixtureNodes[0]);

}  // namespace

int mixture_node(double a) {
    if (a <= static_cast<double>(kExactNodes)) return static_cast<int>(a) - 1;
    // The geometric nodes a_j = kExactNodes kGeometricStep^j, j >= 1 at node
    // kExactNodes - 1 + j; the last serves every larger shape. The floor of
    // a ratio of logarithms can land one node off a boundary's rounding:
    // the step is then corrected against the nodes' own shapes.
    int j = static_cast<int>(std::floor(std::log(a / kExactNodes) / std::log(kGeometricStep)));
    int node = kExactNodes - 1 + j;
    if (node >= kNodeCount - 1) return kNodeCount - 1;
    if (node < kExactNodes - 1) node = kExactNodes - 1;
    while (node + 1 < kNodeCount && kMixtureNodes[node + 1].shape <= a) ++node;
    while (node > kExactNodes - 1 && kMixtureNodes[node].shape > a) --node;
    return node;
}

const MixtureNode &mixture_at(int node) { return kMixtureNodes[node]; }

void log_gamma_mixture(double a, MixtureNode *mixture) {
    const int j = mixture_node(a);
    const MixtureNode &low = kMixtureNodes[j];
    *mixture = low;
    mixture->shape = a;
    if (j < kExactNodes - 1 || j + 1 >= kNodeCount || a == low.shape) return;
    const MixtureNode &high = kMixtureNodes[j + 1];
    const double at = 1.0 / std::sqrt(a), from = 1.0 / std::sqrt(low.shape),
                 to = 1.0 / std::sqrt(high.shape);
    const double t = (from - at) / (from - to);
    // log w = log_scale + log(2 pi / precision) / 2.
    constexpr double kLog2Pi = 1.8378770664093453;
    double log_weight[kMixtureComponents], largest = -INFINITY;
    for (int c = 0; c < low.count; ++c) {
        const double w0 = low.log_scale[c] + 0.5 * (kLog2Pi - std::log(low.precision[c]));
        const double w1 = high.log_scale[c] + 0.5 * (kLog2Pi - std::log(high.precision[c]));
        log_weight[c] = w0 + t * (w1 - w0);
        largest = log_weight[c] > largest ? log_weight[c] : largest;
        mixture->mean[c] = low.mean[c] + t * (high.mean[c] - low.mean[c]);
        const double v0 = -std::log(low.precision[c]), v1 = -std::log(high.precision[c]);
        mixture->precision[c] = std::exp(-(v0 + t * (v1 - v0)));
    }
    double total = 0.0;
    for (int c = 0; c < low.count; ++c) total += std::exp(log_weight[c] - largest);
    const double log_total = largest + std::log(total);
    for (int c = 0; c < low.count; ++c)
        mixture->log_scale[c] =
            (log_weight[c] - log_total) - 0.5 * (kLog2Pi - std::log(mixture->precision[c]));
}

void log_gamma_coordinate(double a, double *mean, double *sd) {
    constexpr double kEulerGamma = 0.57721566490153286061;
    constexpr double kPiSquaredOver6 = 1.64493406684822643647;
    double digamma, trigamma;
    if (a < 64.0) {
        const int n = static_cast<int>(a);
        double harmonic = 0.0, squares = 0.0;
        for (int k = n - 1; k >= 1; --k) {
            const double r = 1.0 / k;
            harmonic += r;
            squares += r * r;
        }
        digamma = harmonic - kEulerGamma;
        trigamma = kPiSquaredOver6 - squares;
    } else {
        // digamma(a) = log a - 1/(2a) - sum_k B_2k / (2k a^2k),
        // trigamma(a) = 1/a + 1/(2a^2) + sum_k B_2k / a^(2k+1), to k = 5:
        // the first term left out is below 1e-21 of the value at a = 64.
        const double r = 1.0 / a, r2 = r * r;
        digamma = std::log(a) - 0.5 * r -
                  r2 * (1.0 / 12 - r2 * (1.0 / 120 - r2 * (1.0 / 252 - r2 * (1.0 / 240 - r2 / 132))));
        trigamma = r + 0.5 * r2 +
                   r * r2 * (1.0 / 6 - r2 * (1.0 / 30 - r2 * (1.0 / 42 - r2 * (1.0 / 30 - r2 * 5.0 / 66))));
    }
    *mean = -digamma;
    *sd = std::sqrt(trigamma);
}

// Each component's log weight times its density at u (without the common
// constant), into terms; returns the largest of them.
static double component_log_terms(const MixtureNode &node, double u, double *terms) {
    double largest = -INFINITY;
    for (int c = 0; c < node.count; ++c) {
        const double d = u - node.mean[c];
        terms[c] = node.log_scale[c] - 0.5 * (d * d) * node.precision[c];
        if (terms[c] > largest) largest = terms[c];
    }
    return largest;
}

double mixture_log_density(const MixtureNode &node, double u) {
    double terms[kMixtureComponents];
    const double largest = component_log_terms(node, u, terms);
    if (!(largest > -INFINITY)) return largest;
    double sum = 0.0;
    for (int c = 0; c < node.count; ++c) sum += std::exp(terms[c] - largest);
    return largest + std::log(sum);
}

int mixture_component(const MixtureNode &node, double u, double uniform) {
    double terms[kMixtureComponents];
    const double largest = component_log_terms(node, u, terms);
    // Far beyond every component the widest one takes u.
    if (!(largest > -INFINITY)) {
        int widest = 0;
        for (int c = 1; c < node.count; ++c)
            if (node.precision[c] < node.precision[widest]) widest = c;
        return widest;
    }
    double sum = 0.0;
    for (int c = 0; c < node.count; ++c) {
        terms[c] = std::exp(terms[c] - largest);
        sum += terms[c];
    }
    const double target = uniform * sum;
    double running = 0.0;
    for (int c = 0; c < node.count - 1; ++c) {
        running += terms[c];
        if (target < running) return c;
    }
    return node.count - 1;
}

}  // namespace gibbs
}  // namespace pemrix
