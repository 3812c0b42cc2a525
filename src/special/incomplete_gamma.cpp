// incomplete_gamma.cpp - the regularized incomplete gamma function
// P(a, x) = gamma(a, x) / Gamma(a) and Q(a, x) = 1 - P(a, x), in ordinary and
// in log scale.
//
// Two methods, each written once: the power series for the lower tail and
// the continued fraction for the upper tail, each run with a pass limit and a
// relative stopping tolerance (100 passes and 3e-7 in ordinary scale, 500
// and 1e-9 in log scale). The workers gser, gserln, gcf and gcfln run one
// method; the front ends gammp, gammq and gammpln take the series below
// x = a + 1 and the continued fraction from there on. Failures are reported
// with the three-line error report.
#include <cmath>
#include <limits>

#include "boundary.h"
#include "console.h"
#include "pemrix.h"
#include "special_impl.h"

namespace pemrix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr int kOrdinaryLimit = 100;
constexpr double kOrdinaryTolerance = 3e-7;
constexpr int kLogLimit = 500;
constexpr double kLogTolerance = 1e-9;

// Sum of the series P(a, x) = e^-x x^a / Gamma(a) * sum_{n >= 0} x^n / (a (a+1) ... (a+n)),
// stopped at the first term below tolerance times the sum. Returns false
// when the limit runs out first.
bool series_sum(double a, double x, int limit, double tolerance, double *sum_out) {
    double ap = a;
    double del = 1.0 / a;
    double sum = del;
    for (int n = 1; n <= limit; ++n) {
        ap = ap + 1.0;
        del = del * (x / ap);
        sum = sum + del;
        if (std::fabs(del) < std::fabs(sum) * tolerance) {
            *sum_out = sum;
            return true;
        }
    }
    return false;
}

// Last convergent g of the continued fraction
//   Q(a, x) = e^-x x^a / Gamma(a) * 1/(x + (1-a)/(1 + 1/(x + (2-a)/(1 + 2/(x + ...)))))
// by its three-term recurrences, renormalised by 1/a1 on every pass, stopped
// when two successive convergents agree to the tolerance. Returns false when
// the limit runs out first.
bool fraction_convergent(double a, double x, int limit, double tolerance, double *g_out) {
    double gold = 0.0;
    double fac = 1.0;
    double a0 = 1.0;
    double a1 = x;
    double b0 = 0.0;
    double b1 = 1.0;
    for (int n = 1; n <= limit; ++n) {
        const double an = static_cast<double>(n);
        const double ana = an - a;
        a0 = (a1 + a0 * ana) * fac;
        b0 = (b1 + b0 * ana) * fac;
        const double anf = an * fac;
        a1 = x * a0 + anf * a1;
        b1 = x * b0 + anf * b1;
        if (a1 != 0.0) {
            fac = 1.0 / a1;
            const double g = b1 * fac;
            if (std::fabs((g - gold) / g) < tolerance) {
                *g_out = g;
                return true;
            }
            gold = g;
        }
    }
    return false;
}

// Which tail an ordinary-scale front end returns.
enum class Tail { lower, upper };

// The limits and special values shared by gammp and gammq, checked in this
// order: a not-a-number argument gives not-a-number; invalid arguments
// (x < 0 or a <= 0) are reported, and a <= 0 then gives not-a-number; a
// negative x with a > 0 goes on into the series, which reports it and gives
// P = 0; P(+inf, x) = 0 for finite x, P(a, +inf) = 1 for finite a, and
// P(+inf, +inf), which has no limit, is not-a-number.
double regularized_gamma(double a, double x, Tail tail, const char *invalid_message) {
    if (std::isnan(a) || std::isnan(x)) return kNaN;
    if (x < 0.0 || a <= 0.0) {
        error_report(invalid_message);
        if (a <= 0.0) return kNaN;
    }
    const bool lower = tail == Tail::lower;
    if (x >= 0.0) {
        if (a == kInf) return x == kInf ? kNaN : (lower ? 0.0 : 1.0);
        if (x == kInf) return lower ? 1.0 : 0.0;
    }
    const double gln = log_gamma_series(a);
    if (x < a + 1.0) {
        // An exhausted series leaves P at 0 (Q at 1) after its report.
        double p = 0.0;
        lower_series(a, x, gln, &p);
        return lower ? p : 1.0 - p;
    }
    double q = kNaN;
    if (!upper_fraction(a, x, gln, &q)) return kNaN;
    return lower ? 1.0 - q : q;
}

// ln P(a, x) or ln Q(a, x) with the same checks as regularized_gamma, in the
// same order; the tail indicator is written on every path, by the same test
// x < a + 1 that picks the method (1: ln P, -1: ln Q). An exhausted series
// gives 0 with indicator 1, an exhausted continued fraction not-a-number.
double log_regularized_gamma(double a, double x, int *tail) {
    *tail = x < a + 1.0 ? 1 : -1;
    if (std::isnan(a) || std::isnan(x)) return kNaN;
    if (x < 0.0 || a <= 0.0) {
        error_report("Invalid arguments in routine GAMMP");
        if (a <= 0.0) return kNaN;
    }
    if (x >= 0.0) {
        if (a == kInf) return x == kInf ? kNaN : -kInf;  // ln P(+inf, x) = ln 0
        if (x == kInf) return -kInf;                       // ln Q(a, +inf) = ln 0
    }
    const double gln = log_gamma_series(a);
    if (x < a + 1.0) {
        double log_p = 0.0;
        lower_series_log(a, x, gln, &log_p);
        return log_p;
    }
    double log_q = kNaN;
    if (!upper_fraction_log(a, x, gln, &log_q)) return kNaN;
    return log_q;
}

}  // namespace

bool lower_series(double a, double x, double gln, double *p) {
    if (x <= 0.0) {
        if (x < 0.0) error_report("x less than 0 in routine GSER");
        *p = 0.0;
        return true;
    }
    double sum;
    if (!series_sum(a, x, kOrdinaryLimit, kOrdinaryTolerance, &sum)) {
        error_report("a too large, ITMAX too small in routine GSER");
        return false;
    }
    *p = sum * std::exp(a * std::log(x) - x - gln);
    return true;
}

bool lower_series_log(double a, double x, double gln, double *log_p) {
    if (x <= 0.0) {
        if (x < 0.0) error_report("x less than 0 in routine GSERLN");
        *log_p = -kInf;
        return true;
    }
    double sum;
    if (!series_sum(a, x, kLogLimit, kLogTolerance, &sum)) {
        error_report("a too large, ITMAX too small in routine GSERLN");
        return false;
    }
    *log_p = std::log(sum) - x + a * std::log(x) - gln;
    return true;
}

bool upper_fraction(double a, double x, double gln, double *q) {
    double g;
    if (!fraction_convergent(a, x, kOrdinaryLimit, kOrdinaryTolerance, &g)) {
        error_report("a too large, ITMAX too small in routine GCF");
        return false;
    }
    *q = std::exp(a * std::log(x) - x - gln) * g;
    return true;
}

bool upper_fraction_log(double a, double x, double gln, double *log_q) {
    double g;
    if (!fraction_convergent(a, x, kLogLimit, kLogTolerance, &g)) {
        error_report("a too large, ITMAX too small in routine GCFLN");
        return false;
    }
    *log_q = std::log(g) + a * std::log(x) - x - gln;
    return true;
}

}  // namespace pemrix

// gser: P(a, x) by the series (100 passes, tolerance 3e-7); writes ln Gamma(a)
// first, P = 0 for x <= 0 (reporting x < 0), and leaves *gamser untouched
// when the passes run out.
extern "C" void gser(double *gamser, double a, double x, double *gln) {
    return pemrix::host::guarded([&] {
        const double log_gamma_a = pemrix::log_gamma_series(a);
        *gln = log_gamma_a;
        pemrix::lower_series(a, x, log_gamma_a, gamser);
    });
}

// gserln: ln P(a, x) by the series (500 passes, tolerance 1e-9); as gser, with
// ln P = -inf for x <= 0.
extern "C" void gserln(double *gamserln, double a, double x, double *gln) {
    return pemrix::host::guarded([&] {
        const double log_gamma_a = pemrix::log_gamma_series(a);
        *gln = log_gamma_a;
        pemrix::lower_series_log(a, x, log_gamma_a, gamserln);
    });
}

// gcf: Q(a, x) by the continued fraction (100 passes, tolerance 3e-7), meant
// for x >= a + 1; writes ln Gamma(a) first and leaves *gammcf untouched when
// the passes run out.
extern "C" void gcf(double *gammcf, double a, double x, double *gln) {
    return pemrix::host::guarded([&] {
        const double log_gamma_a = pemrix::log_gamma_series(a);
        *gln = log_gamma_a;
        pemrix::upper_fraction(a, x, log_gamma_a, gammcf);
    });
}

// gcfln: ln Q(a, x) by the continued fraction (500 passes, tolerance 1e-9);
// as gcf.
extern "C" void gcfln(double *gammcfln, double a, double x, double *gln) {
    return pemrix::host::guarded([&] {
        const double log_gamma_a = pemrix::log_gamma_series(a);
        *gln = log_gamma_a;
        pemrix::upper_fraction_log(a, x, log_gamma_a, gammcfln);
    });
}

// gammp: P(a, x), by the series for x < a + 1 and as 1 - Q by the continued
// fraction otherwise; accurate to about 1e-6 relative.
extern "C" double gammp(double a, double x) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::regularized_gamma(a, x, pemrix::Tail::lower,
                                         "Invalid arguments in routine GAMMP");
    });
}

// gammq: Q(a, x), as 1 - P by the series for x < a + 1 and by the continued
// fraction otherwise.
extern "C" double gammq(double a, double x) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::regularized_gamma(a, x, pemrix::Tail::upper,
                                         "Invalid arguments in routine GAMMQ");
    });
}

// gammpln: ln P(a, x) (indicator 1) by the series for x < a + 1, ln Q(a, x)
// (indicator -1) by the continued fraction otherwise; accurate to about 1e-8
// relative, and finite where P or Q underflows.
extern "C" double gammpln(double a, double x, int *tail) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::log_regularized_gamma(a, x, tail);
    });
}
