// registration.cpp - the library's registration with R.
//
// R calls R_init_Pemrix when it loads the library. It registers the .C entry
// points with their argument counts and types, so that R refuses a call with
// the wrong number or types of arguments before the routine runs; the .Call
// entry points; and every public routine of the C interface for other
// packages, which find them with R_GetCCallable("Pemrix", name). Dynamic
// lookup is off: .C, .Call and .External reach the registered entry points
// only, never a routine of the C interface, which would receive pointers
// where it expects values. R_init_tollerby, the routine of the same name
// the library has always exported, registers nothing and only turns dynamic
// lookup on.
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "pemrix.h"
#include "r_entry_points.h"

namespace {

// A routine as R's tables hold it. The cast through void (*)() says that the
// type is restored before the call, as R does from the argument count.
template <typename Function>
DL_FUNC routine(Function *f) {
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

R_NativePrimitiveArgType podm0_types[] = {INTSXP, INTSXP, REALSXP, INTSXP,
                                          INTSXP, INTSXP, INTSXP};
R_NativePrimitiveArgType estimate_null_types[] = {REALSXP, INTSXP, REALSXP, REALSXP, REALSXP};
R_NativePrimitiveArgType threads_types[] = {INTSXP};
R_NativePrimitiveArgType estimate_null_grid_types[] = {REALSXP, INTSXP,  REALSXP, REALSXP,
                                                       REALSXP, INTSXP, INTSXP};
R_NativePrimitiveArgType nonnull_proportion_types[] = {REALSXP, INTSXP, REALSXP, REALSXP,
                                                       REALSXP};

const R_CMethodDef c_entry_points[] = {
    {"podm0", routine(&podm0), 7, podm0_types},
    {"pemrix_clear_deviate_cache", routine(&pemrix_clear_deviate_cache), 0,
     nullptr},
    {"pemrix_estimate_null", routine(&pemrix_estimate_null), 5,
     estimate_null_types},
    {"pemrix_nonnull_proportion", routine(&pemrix_nonnull_proportion), 5,
     nonnull_proportion_types},
    {"pemrix_estimate_null_grid", routine(&pemrix_estimate_null_grid), 7,
     estimate_null_grid_types},
    {"pemrix_set_threads", routine(&pemrix_set_threads), 1, threads_types},
    {"pemrix_get_threads", routine(&pemrix_get_threads), 1, threads_types},
    {nullptr, nullptr, 0, nullptr}};

const R_CallMethodDef call_entry_points[] = {
    {"pemrix_podm0_start", routine(&pemrix_podm0_start), 1},
    {"pemrix_gibbs_start", routine(&pemrix_gibbs_start), 1},
    {"pemrix_gibbs_add_chain", routine(&pemrix_gibbs_add_chain), 2},
    {"pemrix_fit_run_chains", routine(&pemrix_fit_run_chains), 4},
    {"pemrix_fit_run", routine(&pemrix_fit_run), 2},
    {"pemrix_fit_result", routine(&pemrix_fit_result), 1},
    {"pemrix_fit_release", routine(&pemrix_fit_release), 1},
    {"pemrix_first_mismatch", routine(&pemrix_first_mismatch), 3},
    {"pemrix_contract", routine(&pemrix_contract), 0},
    {"pemrix_draw_diagnostics", routine(&pemrix_draw_diagnostics), 3},
    {nullptr, nullptr, 0}};

struct Callable {
    const char *name;
    DL_FUNC routine;
};

// Every routine of the public header, by family.
const Callable callables[] = {
    // Fitting routine and registration with R
    {"podm0", routine(&podm0)},
    // R glue
    {"pemrix_clear_deviate_cache", routine(&pemrix_clear_deviate_cache)},
    {"pemrix_estimate_null", routine(&pemrix_estimate_null)},
    {"pemrix_estimate_null_grid", routine(&pemrix_estimate_null_grid)},
    {"pemrix_nonnull_proportion", routine(&pemrix_nonnull_proportion)},
    // Index-range arrays and the error report
    {"nrerror", routine(&nrerror)},
    {"vector", routine(&vector)},
    {"ivector", routine(&ivector)},
    {"dvector", routine(&dvector)},
    {"matrix", routine(&matrix)},
    {"dmatrix", routine(&dmatrix)},
    {"imatrix", routine(&imatrix)},
    {"submatrix", routine(&submatrix)},
    {"convert_matrix", routine(&convert_matrix)},
    {"free_vector", routine(&free_vector)},
    {"free_ivector", routine(&free_ivector)},
    {"free_dvector", routine(&free_dvector)},
    {"free_matrix", routine(&free_matrix)},
    {"free_dmatrix", routine(&free_dmatrix)},
    {"free_imatrix", routine(&free_imatrix)},
    {"free_submatrix", routine(&free_submatrix)},
    {"free_convert_matrix", routine(&free_convert_matrix)},
    // LU decomposition, inverse and log-determinant
    {"ludcmp", routine(&ludcmp)},
    {"lubksb", routine(&lubksb)},
    {"matrix_logdet", routine(&matrix_logdet)},
    {"matrix_inverse", routine(&matrix_inverse)},
    {"matrix_inverse_diag", routine(&matrix_inverse_diag)},
    // Cholesky factorisation
    {"choldc", routine(&choldc)},
    // Matrix and vector arithmetic
    {"matrix_trace", routine(&matrix_trace)},
    {"matrix_sum", routine(&matrix_sum)},
    {"matrix_multiply", routine(&matrix_multiply)},
    {"matrix_vector_prod", routine(&matrix_vector_prod)},
    {"vector_matrix_vector", routine(&vector_matrix_vector)},
    {"copy_vector", routine(&copy_vector)},
    {"copy_matrix", routine(&copy_matrix)},
    // Vector summaries
    {"dmaximum", routine(&dmaximum)},
    {"maxvector", routine(&maxvector)},
    {"minvector", routine(&minvector)},
    {"dmaxclass", routine(&dmaxclass)},
    {"imaximum", routine(&imaximum)},
    {"iminimum", routine(&iminimum)},
    {"imaxclass", routine(&imaxclass)},
    {"iminmax", routine(&iminmax)},
    {"sample_variance", routine(&sample_variance)},
    {"standard_deviation", routine(&standard_deviation)},
    {"correlation", routine(&correlation)},
    {"binary_trans", routine(&binary_trans)},
    {"logsum", routine(&logsum)},
    // Index sorting
    {"indexx", routine(&indexx)},
    {"indexx_integer", routine(&indexx_integer)},
    {"indexx_convert_double", routine(&indexx_convert_double)},
    {"indexx_convert_integer", routine(&indexx_convert_integer)},
    // Normal deviates on R's generator
    {"gasdev", routine(&gasdev)},
    {"Rgasdev", routine(&Rgasdev)},
    // Gamma, inverse-gamma, beta and Dirichlet variates
    {"Rgamma", routine(&Rgamma)},
    {"R_inverse_gamma", routine(&R_inverse_gamma)},
    {"Rbeta", routine(&Rbeta)},
    {"RDirichlet", routine(&RDirichlet)},
    // Multivariate normal, Wishart and inverse-Wishart variates
    {"RMultiNorm", routine(&RMultiNorm)},
    {"Rwishart", routine(&Rwishart)},
    {"R_inverse_wishart", routine(&R_inverse_wishart)},
    // Gamma and inverse-Wishart variates at any shape, truncated normal and
    // Polya-Gamma variates
    {"R_gamma_any_shape", routine(&R_gamma_any_shape)},
    {"R_log_gamma_any_shape", routine(&R_log_gamma_any_shape)},
    {"R_inverse_wishart_any_df", routine(&R_inverse_wishart_any_df)},
    {"R_truncated_normal", routine(&R_truncated_normal)},
    {"R_polya_gamma", routine(&R_polya_gamma)},
    // Random permutations and directions
    {"uniform_direction", routine(&uniform_direction)},
    {"permut_sample", routine(&permut_sample)},
    {"random_order", routine(&random_order)},
    // Univariate log densities
    {"loggamma", routine(&loggamma)},
    {"logpum", routine(&logpum)},
    {"dloggamma", routine(&dloggamma)},
    {"dloggauss", routine(&dloggauss)},
    {"dlogstudent", routine(&dlogstudent)},
    // Multivariate log densities
    {"DLOGGAUSS", routine(&DLOGGAUSS)},
    {"Dlogwishart", routine(&Dlogwishart)},
    // Log-gamma and incomplete gamma functions
    {"gammln", routine(&gammln)},
    {"gser", routine(&gser)},
    {"gserln", routine(&gserln)},
    {"gcf", routine(&gcf)},
    {"gcfln", routine(&gcfln)},
    {"gammp", routine(&gammp)},
    {"gammq", routine(&gammq)},
    {"gammpln", routine(&gammpln)},
    // Normal distribution and quantile functions, t quantiles
    {"gauss_cdf", routine(&gauss_cdf)},
    {"gauss_cdf_ln", routine(&gauss_cdf_ln)},
    {"inverse_normal_cdf", routine(&inverse_normal_cdf)},
    {"inverse_normal_cdf_log", routine(&inverse_normal_cdf_log)},
    {"inverse_t_cdf", routine(&inverse_t_cdf)},
    // Digamma function
    {"diGamma", routine(&diGamma)},
    {"derivative_gamma", routine(&derivative_gamma)},
    // Large-scale inference
    {"EstNull_fdr", routine(&EstNull_fdr)},
    {"EpsEst_fdr", routine(&EpsEst_fdr)},
    {"dlogGnormal", routine(&dlogGnormal)},
    {"pemrix_set_threads", routine(&pemrix_set_threads)},
    {"pemrix_get_threads", routine(&pemrix_get_threads)},
    {"MCMCGnormal", routine(&MCMCGnormal)},
};

}  // namespace

extern "C" attribute_visible void R_init_Pemrix(DllInfo *dll) {
    R_registerRoutines(dll, c_entry_points, call_entry_points, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    for (const Callable &c : callables) R_RegisterCCallable("Pemrix", c.name, c.routine);
}

extern "C" void R_init_tollerby(DllInfo *dll) {
    R_registerRoutines(dll, nullptr, nullptr, nullptr, nullptr);
    R_useDynamicSymbols(dll, TRUE);
}
