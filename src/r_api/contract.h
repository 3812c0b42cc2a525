// contract.h - the one table of the names in the lists that R and the
// library hand each other: for every kind of list, its elements in order
// and whether the library requires them. The reader of R's lists refuses
// any other name and any required one missing; the builders of the lists
// the library returns take their names from here; pemrix_contract returns
// the table to R, whose own table must be identical.
#ifndef PEMRIX_R_API_CONTRACT_H
#define PEMRIX_R_API_CONTRACT_H

#include <cstring>

namespace pemrix {
namespace contract {

struct Element {
    const char *name;
    bool required;
};

struct ListKind {
    const char *kind;
    const Element *elements;
    int count;

    // The position of name in the list, or -1.
    int find(const char *name) const {
        for (int k = 0; k < count; ++k)
            if (std::strcmp(elements[k].name, name) == 0) return k;
        return -1;
    }
    const char *name(int k) const { return elements[k].name; }
};

#define PEMRIX_LIST_KIND(variable, kind, ...)                                     \
    inline constexpr Element variable##_elements[] = {__VA_ARGS__};               \
    inline constexpr ListKind variable = {                                        \
        kind, variable##_elements,                                                \
        static_cast<int>(sizeof(variable##_elements) / sizeof(variable##_elements[0]))}

// What R hands to pemrix_gibbs_start.
PEMRIX_LIST_KIND(kGibbsStart, "gibbs_start", {"response", true}, {"fixed", true}, {"terms", true},
                 {"prior", true}, {"start", true}, {"control", true}, {"rows", false});
PEMRIX_LIST_KIND(kResponse, "response", {"family", true}, {"link", true}, {"y", true},
                 {"trials", false}, {"weights", false}, {"offset", false});
PEMRIX_LIST_KIND(kFixed, "fixed", {"intercept", true}, {"columns", true});
PEMRIX_LIST_KIND(kTerm, "term", {"name", true}, {"levels", true}, {"codes", true},
                 {"intercept", true}, {"columns", true});
PEMRIX_LIST_KIND(kPrior, "prior", {"beta_mean", true}, {"beta_cov", true}, {"sigma2", false},
                 {"terms", true});
PEMRIX_LIST_KIND(kSigma2InverseGamma, "sigma2_inverse_gamma", {"kind", true}, {"shape", true},
                 {"scale", true});
PEMRIX_LIST_KIND(kSigma2HalfT, "sigma2_half_t", {"kind", true}, {"df", true}, {"scale", true});
PEMRIX_LIST_KIND(kTermInverseWishart, "term_inverse_wishart", {"kind", true}, {"scale", true},
                 {"df", true});
PEMRIX_LIST_KIND(kTermHuangWand, "term_huang_wand", {"kind", true}, {"df", true},
                 {"scales", true});
PEMRIX_LIST_KIND(kStart, "start", {"beta", true}, {"sigma2", false}, {"covariances", true});
PEMRIX_LIST_KIND(kControl, "control", {"n_kept", true}, {"n_burnin", true}, {"thin", true},
                 {"keep_effects", false}, {"blocking", false}, {"hold_variances", false},
                 {"threads", false});
// What pemrix_podm0_start takes.
PEMRIX_LIST_KIND(kPodm0Start, "podm0_start", {"response", true}, {"fixed", true},
                 {"group_covariates", true}, {"position_covariates", true},
                 {"group_of", true}, {"position_of", true}, {"levels", true},
                 {"sweeps", true}, {"directory", false});

// What the library returns.
PEMRIX_LIST_KIND(kStarted, "started", {"handle", true}, {"status", true});
PEMRIX_LIST_KIND(kStatus, "status", {"code", true}, {"message", true}, {"sweep", true});
PEMRIX_LIST_KIND(kRun, "run", {"done", true}, {"status", true});
PEMRIX_LIST_KIND(kRunChains, "run_chains", {"done", true}, {"status", true}, {"seeds", true});
PEMRIX_LIST_KIND(kResult, "result", {"sweeps", true}, {"beta", true}, {"sigma2", true},
                 {"covariances", true}, {"auxiliary", true}, {"sigma2_auxiliary", true},
                 {"effects", true}, {"acceptance", true}, {"status", true}, {"console", true});
PEMRIX_LIST_KIND(kEffects, "effects", {"mean", true}, {"covariance", true}, {"draws", true});
PEMRIX_LIST_KIND(kConsole, "console", {"lines", true}, {"first", true});
PEMRIX_LIST_KIND(kPodm0Result, "podm0_result", {"beta", true}, {"sigma2", true},
                 {"group_cov", true}, {"position_cov", true}, {"group_means", true},
                 {"position_means", true}, {"averages", true}, {"final", true},
                 {"sweeps", true}, {"console", true});
PEMRIX_LIST_KIND(kPodm0Final, "podm0_final", {"beta", true}, {"sigma2", true},
                 {"group_cov", true}, {"position_cov", true}, {"group_effects", true},
                 {"position_effects", true});

// What pemrix_draw_diagnostics returns: the table (NULL when refused) and
// the status.
PEMRIX_LIST_KIND(kDiagnostics, "diagnostics", {"table", true}, {"status", true});

#undef PEMRIX_LIST_KIND

// Every kind, in the order pemrix_contract lists them.
inline constexpr const ListKind *kAllKinds[] = {
    &kGibbsStart, &kResponse, &kFixed, &kTerm, &kPrior, &kSigma2InverseGamma, &kSigma2HalfT,
    &kTermInverseWishart, &kTermHuangWand, &kStart, &kControl, &kPodm0Start, &kStarted,
    &kStatus, &kRun, &kRunChains, &kResult, &kEffects, &kConsole, &kPodm0Result, &kPodm0Final, &kDiagnostics};

}  // namespace contract
}  // namespace pemrix

#endif
