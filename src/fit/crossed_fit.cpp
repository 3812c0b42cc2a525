// crossed_fit.cpp - podm0, one fit of the linear model with crossed group and
// position random coefficients to a balanced layout of m groups x J rows.
// Each sweep sets beta to its conditional mean, draws every b_g and c_j from
// its conditional normal, and sets D_b, D_c and sigma2 in closed form; every
// sum and every draw has a fixed order, so a fit is the same bits per seed.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "crossed_fit_impl.h"
#include "host_random.h"
#include "pemrix.h"

namespace pemrix {
namespace crossed_fit {

namespace {

// The prior of beta: N_4(0, 100 I).
const double kBetaPriorVariance = 100.0;
// The inverse-Wishart priors of D_b and D_c: scale 0.01 I, 0.01 degrees of
// freedom.
const double kCovPriorScale = 0.01;
const double kCovPriorDegrees = 0.01;
// The inverse-gamma prior of sigma2: shape 0.05 and scale 0.05.
const double kSigma2PriorShape = 0.05;
const double kSigma2PriorScale = 0.05;
// Starting values: sigma2 = 5u, diagonals of D_b and D_c = 4u + 1.
const double kStartSigma2Scale = 5.0;
const double kStartCovScale = 4.0;
const double kStartCovOffset = 1.0;

const char kPathFile[] = "aa00.path";
const char kAveragesFile[] = "aa00.out";

template <typename Owner, typename... Extents>
bool obtain(std::optional<Owner> &slot, Extents... extents) {
    slot.emplace(extents...);
    return slot->ok();
}

void fill_zero(const DoubleVector &v, int n) {
    for (int i = 1; i <= n; ++i) v[i] = 0.0;
}

void fill_zero(const DoubleMatrix &a, int rows, int cols) {
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) a[i][j] = 0.0;
}

// matrix_inverse (its log-determinant not needed) and RMultiNorm on the
// sweep storage.
void invert(SweepStorage &w, double **a, double **y, int n) {
    inverse_with(*w.inversion, a, y, n);
}

void draw(SweepStorage &w, double *x, const double *mean, double **cov, int n) {
    multinormal_with(*w.draw, x, mean, cov, n);
}

// The covariance update shared by D_b and D_c: cov = (Psi + sum_u e_u e_u')
// / (((count + 0.01) + dim) + 1), e_u row u of effects, u = 1..count. One
// pass over the rows accumulates every sum in increasing u; C[l][k] is the
// same sum of the same products as C[k][l], so only k <= l is summed.
void set_cov_to_mode(FitState &s, double **effects, int count, int dim,
                     double **prior_scale, double **cov) {
    double **C = s.work_matrix->get();
    for (int k = 1; k <= dim; ++k)
        for (int l = k; l <= dim; ++l) C[k][l] = 0.0;
    for (int u = 1; u <= count; ++u) {
        const double *e = effects[u];
        for (int k = 1; k <= dim; ++k) {
            double *row = C[k];
            for (int l = k; l <= dim; ++l) row[l] += e[k] * e[l];
        }
    }
    for (int k = 1; k <= dim; ++k)
        for (int l = 1; l < k; ++l) C[k][l] = C[l][k];
    for (int k = 1; k <= dim; ++k)
        for (int l = 1; l <= dim; ++l) C[k][l] = C[k][l] + prior_scale[k][l];
    const double divisor =
        ((static_cast<double>(count) + kCovPriorDegrees) + static_cast<double>(dim)) + 1.0;
    for (int k = 1; k <= dim; ++k)
        for (int l = 1; l <= dim; ++l) cov[k][l] = C[k][l] / divisor;
}

// One of the two output files. A file that cannot be opened, written or
// closed is reported once on the console, with the system's reason; nothing
// more is written to it.
class OutputFile {
  public:
    OutputFile(const char *name, const char *mode) : name_(name) {
        file_ = std::fopen(name, mode);
        if (file_ == nullptr) report("open", errno);
    }
    ~OutputFile() { close(); }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Writes one number with a format holding one %g.
    void write(const char *format, double value) {
        if (file_ == nullptr || failed_) return;
        if (std::fprintf(file_, format, value) < 0) report("write", errno);
    }

    void close() {
        if (file_ == nullptr) return;
        if (!failed_) {
            // A full device shows when the buffer is flushed.
            if (std::fflush(file_) != 0 || std::ferror(file_)) report("write", errno);
        }
        const bool closed = std::fclose(file_) == 0;
        const int error = errno;
        file_ = nullptr;
        if (!closed && !failed_) report("close", error);
    }

  private:
    void report(const char *action, int error) {
        failed_ = true;
        console_print("podm0: cannot %s \"%s\": %s\n", action, name_,
                      error != 0 ? std::strerror(error) : "input/output error");
    }

    const char *name_;
    std::FILE *file_ = nullptr;
    bool failed_ = false;
};

// Checks the arguments before anything is obtained, drawn or opened. Prints
// the first requirement that is broken, with the values received, and
// returns false.
bool accept_arguments(const int *n_groups, const int *n_per_group, const double *data_rows,
                      const int *data_length, const int *n_rows, const int *n_kept,
                      const int *n_burnin, Layout *layout) {
    const struct {
        const void *pointer;
        const char *name;
    } pointers[] = {{n_groups, "n_groups"}, {n_per_group, "n_per_group"},
                    {data_rows, "data_rows"}, {data_length, "data_length"},
                    {n_rows, "n_rows"},       {n_kept, "n_kept"},
                    {n_burnin, "n_burnin"}};
    for (const auto &p : pointers) {
        if (p.pointer == nullptr) {
            console_print("podm0: the argument %s is a null pointer\n", p.name);
            return false;
        }
    }
    const int m = *n_groups, J = *n_per_group, N = *n_rows;
    if (m < 1) {
        console_print("podm0: the number of groups must be at least 1, got m = %d\n", m);
        return false;
    }
    if (J < 1) {
        console_print("podm0: the number of rows per group must be at least 1, got J = %d\n", J);
        return false;
    }
    const long long cells = static_cast<long long>(m) * J;
    if (static_cast<long long>(N) != cells) {
        console_print("podm0: the number of rows N = %d differs from m * J = %lld (m = %d, J = %d)\n",
                      N, cells, m, J);
        return false;
    }
    if (N < 2) {
        console_print("podm0: the fit needs at least 2 rows, got N = %d\n", N);
        return false;
    }
    const long long needed = static_cast<long long>(kRowWidth) * N;
    if (static_cast<long long>(*data_length) < needed) {
        console_print("podm0: the data hold %d doubles, fewer than 17 * N = %lld\n", *data_length,
                      needed);
        return false;
    }
    *layout = Layout{m, J, N};
    return true;
}

// The sweeps: T = K + B of them, sweep t recorded when t > B; each recorded
// sweep gives one line of beta and sigma2 in the path file.
void run_sweeps(FitState &s, const Layout &layout, int kept, int burnin, OutputFile &path) {
    double *beta = s.beta->get();
    double *beta_sum = s.beta_sum->get();
    SweepStorage &w = s.sweep;
    const std::int64_t sweeps = static_cast<std::int64_t>(kept) + burnin;
    if (sweeps > 0) prepare_sweeps(s, w, layout);
    for (std::int64_t t = 1; t <= sweeps; ++t) {
        const bool recorded = t > burnin;
        update_beta(s, w, layout);
        if (recorded) {
            for (int k = 1; k <= kFixedCoefficients; ++k) beta_sum[k] = beta_sum[k] + beta[k];
            for (int k = 1; k <= kFixedCoefficients; ++k) path.write(" %g", beta[k]);
        }
        update_group_effects(s, w, layout);
        update_position_effects(s, w, layout);
        update_group_cov(s, layout);
        update_position_cov(s, layout);
        update_sigma2(s, w, layout);
        if (recorded) {
            s.sigma2_sum = s.sigma2_sum + s.sigma2;
            path.write(" %g\n", s.sigma2);
        }
    }
}

// Appends the averages over the recorded sweeps, each sum divided by K as
// passed.
void append_averages(const FitState &s, int kept) {
    OutputFile averages(kAveragesFile, "a");
    const double divisor = static_cast<double>(kept);
    for (int k = 1; k <= kFixedCoefficients; ++k) averages.write(" %g", (*s.beta_sum)[k] / divisor);
    averages.write(" %g\n", s.sigma2_sum / divisor);
    averages.close();
}

// Everything between the check of the arguments and the final save of R's
// state. Returns whether R's state was loaded.
bool fit(const Layout &layout, const double *data_rows, int data_length, int kept, int burnin) {
    FitState state;
    if (!obtain_state(state, layout)) return false;
    host_random::load_state();
    read_data(state, layout, data_rows);
    if (static_cast<long long>(data_length) == static_cast<long long>(kRowWidth) * layout.rows)
        console_print("reading data done\n");
    set_priors(state);
    console_print("Initializing \n");
    draw_starting_values(state, layout);
    console_print("starting iterations\n");
    {
        OutputFile path(kPathFile, "w");
        state.sigma2_sum = 0.0;
        run_sweeps(state, layout, kept, burnin, path);
        path.close();
    }
    append_averages(state, kept);
    return true;
}

}  // namespace

bool obtain_state(FitState &s, const Layout &layout) {
    const int N = layout.rows, m = layout.groups, J = layout.positions;
    const int p = kFixedCoefficients, q = kGroupCoefficients, r = kPositionCoefficients;
    const int w = kWorkOrder;
    const bool obtained =
        obtain(s.fixed_design, 1, N, 1, p) && obtain(s.group_design, 1, m, 1, q) &&
        obtain(s.position_design, 1, J, 1, r) && obtain(s.response, 1, N) &&
        obtain(s.partial_residual, 1, N) && obtain(s.beta_prior_mean, 1, p) &&
        obtain(s.beta_prior_cov, 1, p, 1, p) && obtain(s.beta_prior_precision, 1, p, 1, p) &&
        obtain(s.group_cov_prior_scale, 1, q, 1, q) &&
        obtain(s.position_cov_prior_scale, 1, r, 1, r) && obtain(s.beta, 1, p) &&
        obtain(s.beta_sum, 1, p) && obtain(s.group_effects, 1, m, 1, q) &&
        obtain(s.position_effects, 1, J, 1, r) && obtain(s.group_cov, 1, q, 1, q) &&
        obtain(s.group_precision, 1, q, 1, q) && obtain(s.group_post_cov, 1, q, 1, q) &&
        obtain(s.position_cov, 1, r, 1, r) && obtain(s.work_matrix, 1, w, 1, w) &&
        obtain(s.beta_post_cov, 1, p, 1, p) && obtain(s.work_mean, 1, w) &&
        obtain(s.work_draw, 1, w) && obtain(s.position_precision, 1, r, 1, r) &&
        obtain(s.position_post_cov, 1, r, 1, r) && obtain_sweep_storage(s.sweep, layout);
    if (!obtained) return false;
    // Every entry starts defined, so that no step can ever read storage that
    // nothing wrote (for example after a failed inversion inside a sweep).
    fill_zero(*s.fixed_design, N, p);
    fill_zero(*s.group_design, m, q);
    fill_zero(*s.position_design, J, r);
    fill_zero(*s.response, N);
    fill_zero(*s.partial_residual, N);
    fill_zero(*s.beta_prior_mean, p);
    fill_zero(*s.beta_prior_cov, p, p);
    fill_zero(*s.beta_prior_precision, p, p);
    fill_zero(*s.group_cov_prior_scale, q, q);
    fill_zero(*s.position_cov_prior_scale, r, r);
    fill_zero(*s.beta, p);
    fill_zero(*s.beta_sum, p);
    fill_zero(*s.group_effects, m, q);
    fill_zero(*s.position_effects, J, r);
    fill_zero(*s.group_cov, q, q);
    fill_zero(*s.group_precision, q, q);
    fill_zero(*s.group_post_cov, q, q);
    fill_zero(*s.position_cov, r, r);
    fill_zero(*s.work_matrix, w, w);
    fill_zero(*s.beta_post_cov, p, p);
    fill_zero(*s.work_mean, w);
    fill_zero(*s.work_draw, w);
    fill_zero(*s.position_precision, r, r);
    fill_zero(*s.position_post_cov, r, r);
    return true;
}

void read_data(FitState &s, const Layout &layout, const double *data_rows) {
    double *y = s.response->get();
    double **X = s.fixed_design->get();
    double **W = s.group_design->get();
    double **Z = s.position_design->get();
    int g = 0;
    for (int i = 1; i <= layout.rows; ++i) {
        const double *row = data_rows + static_cast<std::size_t>(i - 1) * kRowWidth;
        y[i] = row[0];
        for (int k = 1; k <= kFixedCoefficients; ++k) X[i][k] = row[k];
        if (i % layout.positions == 0) {
            ++g;
            for (int k = 1; k <= kGroupCoefficients; ++k) W[g][k] = row[k + 4];
        }
        if (i <= layout.positions) {
            for (int k = 1; k <= kPositionCoefficients; ++k) Z[i][k] = row[k + 9];
        }
    }
}

void set_priors(FitState &s) {
    double *mu0 = s.beta_prior_mean->get();
    double **prior_cov = s.beta_prior_cov->get();
    double **psi_b = s.group_cov_prior_scale->get();
    double **psi_c = s.position_cov_prior_scale->get();
    const int p = kFixedCoefficients, q = kGroupCoefficients, r = kPositionCoefficients;
    for (int k = 1; k <= p; ++k) mu0[k] = 0.0;
    for (int k = 1; k <= p; ++k)
        for (int l = 1; l <= p; ++l) prior_cov[k][l] = 0.0;
    for (int k = 1; k <= p; ++k) prior_cov[k][k] = prior_cov[k][k] + kBetaPriorVariance;
    // Sigma0 is left holding its LU factors; nothing reads it again.
    invert_with(*s.sweep.inversion, s.beta_prior_cov->get(), s.beta_prior_precision->get(), p);
    for (int k = 1; k <= q; ++k)
        for (int l = 1; l <= q; ++l) psi_b[k][l] = 0.0;
    for (int k = 1; k <= q; ++k) psi_b[k][k] = psi_b[k][k] + kCovPriorScale;
    for (int k = 1; k <= r; ++k)
        for (int l = 1; l <= r; ++l) psi_c[k][l] = 0.0;
    for (int k = 1; k <= r; ++k) psi_c[k][k] = psi_c[k][k] + kCovPriorScale;
}

void draw_starting_values(FitState &s, const Layout &layout) {
    double *beta = s.beta->get();
    double **b = s.group_effects->get();
    double **c = s.position_effects->get();
    double **group_cov = s.group_cov->get();
    double **position_cov = s.position_cov->get();
    const int q = kGroupCoefficients, r = kPositionCoefficients;
    for (int k = 1; k <= kFixedCoefficients; ++k) beta[k] = host_random::standard_normal();
    for (int g = 1; g <= layout.groups; ++g)
        for (int k = 1; k <= q; ++k) b[g][k] = host_random::standard_normal();
    for (int j = 1; j <= layout.positions; ++j)
        for (int k = 1; k <= r; ++k) c[j][k] = host_random::standard_normal();
    // Bare uniforms: the next bracketed draw loads the seed saved before
    // them, so the first sweep's normals use the same uniforms again.
    s.sigma2 = kStartSigma2Scale * host_random::bare_uniform();
    for (int k = 1; k <= q; ++k)
        for (int l = 1; l <= q; ++l) group_cov[k][l] = 0.0;
    for (int k = 1; k <= q; ++k)
        group_cov[k][k] = kStartCovScale * host_random::bare_uniform() + kStartCovOffset;
    for (int k = 1; k <= r; ++k)
        for (int l = 1; l <= r; ++l) position_cov[k][l] = 0.0;
    for (int k = 1; k <= r; ++k)
        position_cov[k][k] = kStartCovScale * host_random::bare_uniform() + kStartCovOffset;
    double *beta_sum = s.beta_sum->get();
    for (int k = 1; k <= kFixedCoefficients; ++k) beta_sum[k] = 0.0;
}

// D_b = (Psi_b + sum_g b_g b_g') / (m + 0.01 + 5 + 1).
void update_group_cov(FitState &s, const Layout &layout) {
    set_cov_to_mode(s, s.group_effects->get(), layout.groups, kGroupCoefficients,
                    s.group_cov_prior_scale->get(), s.group_cov->get());
}

// D_c = (Psi_c + sum_j c_j c_j') / (J + 0.01 + 7 + 1).
void update_position_cov(FitState &s, const Layout &layout) {
    set_cov_to_mode(s, s.position_effects->get(), layout.positions, kPositionCoefficients,
                    s.position_cov_prior_scale->get(), s.position_cov->get());
}

bool obtain_sweep_storage(SweepStorage &w, const Layout &layout) {
    const int p = kFixedCoefficients;
    if (!obtain(w.fixed_cross_product, 1, p, 1, p)) return false;
    if (!obtain(w.position_fits, 1, layout.positions)) return false;
    if (!obtain(w.inversion, kPositionCoefficients)) return false;
    return obtain(w.draw, kPositionCoefficients);
}

void prepare_sweeps(const FitState &s, SweepStorage &w, const Layout &layout) {
    // X'X in one pass over the rows, each sum from 0 in increasing i; the
    // lower triangle is the same sums of the same products.
    double **X = s.fixed_design->get();
    double **XtX = w.fixed_cross_product->get();
    const int p = kFixedCoefficients;
    double sums[kFixedCoefficients + 1][kFixedCoefficients + 1] = {};
    for (int i = 1; i <= layout.rows; ++i) {
        const double *x = X[i];
        for (int k = 1; k <= p; ++k)
            for (int l = k; l <= p; ++l) sums[k][l] += x[k] * x[l];
    }
    for (int k = 1; k <= p; ++k)
        for (int l = 1; l <= p; ++l) XtX[k][l] = k <= l ? sums[k][l] : sums[l][k];
    double *position_fits = w.position_fits->get();
    for (int j = 1; j <= layout.positions; ++j) position_fits[j] = position_fit(s, j);
}

void update_beta(FitState &s, SweepStorage &w, const Layout &layout) {
    double **X = s.fixed_design->get();
    const double *y = s.response->get();
    double *r = s.partial_residual->get();
    const double *mu0 = s.beta_prior_mean->get();
    double **prior_precision = s.beta_prior_precision->get();
    double **XtX = w.fixed_cross_product->get();
    const double *position_fits = w.position_fits->get();
    double **C = s.work_matrix->get();
    double **V = s.beta_post_cov->get();
    double *mu = s.work_mean->get();
    double *a = s.work_draw->get();
    double *beta = s.beta->get();
    const int p = kFixedCoefficients, J = layout.positions;
    const double sigma2 = s.sigma2;
    for (int k = 1; k <= p; ++k)
        for (int l = 1; l <= p; ++l) C[k][l] = XtX[k][l] / sigma2 + prior_precision[k][l];
    invert(w, C, V, p);
    // r = y - w_g'b_g - z_j'c_j and the four sums of X'r in one pass.
    double xr1 = 0.0, xr2 = 0.0, xr3 = 0.0, xr4 = 0.0;
    int i = 0;
    for (int g = 1; g <= layout.groups; ++g) {
        const double group = group_fit(s, g);
        for (int j = 1; j <= J; ++j) {
            ++i;
            const double residual = (y[i] - group) - position_fits[j];
            r[i] = residual;
            const double *x = X[i];
            xr1 += x[1] * residual;
            xr2 += x[2] * residual;
            xr3 += x[3] * residual;
            xr4 += x[4] * residual;
        }
    }
    const double xr[kFixedCoefficients + 1] = {0.0, xr1, xr2, xr3, xr4};
    for (int k = 1; k <= p; ++k) {
        double sum = 0.0;
        for (int l = 1; l <= p; ++l) sum += prior_precision[k][l] * mu0[l];
        mu[k] = sum;
    }
    for (int k = 1; k <= p; ++k) a[k] = xr[k] / sigma2;
    for (int k = 1; k <= p; ++k) mu[k] = mu[k] + a[k];
    for (int k = 1; k <= p; ++k) {
        double sum = 0.0;
        for (int l = 1; l <= p; ++l) sum += V[k][l] * mu[l];
        a[k] = sum;
        beta[k] = a[k];
    }
}

void update_group_effects(FitState &s, SweepStorage &w, const Layout &layout) {
    double **W = s.group_design->get();
    const double *y = s.response->get();
    double *r = s.partial_residual->get();
    double **b = s.group_effects->get();
    double **precision = s.group_precision->get();
    double **V = s.group_post_cov->get();
    double **C = s.work_matrix->get();
    double *mu = s.work_mean->get();
    double *a = s.work_draw->get();
    double **X = s.fixed_design->get();
    const double *position_fits = w.position_fits->get();
    const int q = kGroupCoefficients, J = layout.positions;
    const double sigma2 = s.sigma2;
    const double positions = static_cast<double>(J);
    // Held in registers: the stores into r cannot change them.
    const double *beta = s.beta->get();
    const double beta1 = beta[1], beta2 = beta[2], beta3 = beta[3], beta4 = beta[4];
    // D_b is left holding its LU factors until update_group_cov sets it.
    invert(w, s.group_cov->get(), precision, q);
    int i = 0;
    for (int g = 1; g <= layout.groups; ++g) {
        // The group's data term: r = (y - x'beta) - z_j'c_j summed against
        // w_g; r keeps y - x'beta for the position step.
        const double *wg = W[g];
        const double w1 = wg[1], w2 = wg[2], w3 = wg[3], w4 = wg[4], w5 = wg[5];
        double sum1 = 0.0, sum2 = 0.0, sum3 = 0.0, sum4 = 0.0, sum5 = 0.0;
        for (int j = 1; j <= J; ++j) {
            ++i;
            const double *x = X[i];
            double fit = 0.0;
            fit += x[1] * beta1;
            fit += x[2] * beta2;
            fit += x[3] * beta3;
            fit += x[4] * beta4;
            const double fixed_residual = y[i] - fit;
            const double residual = fixed_residual - position_fits[j];
            r[i] = fixed_residual;
            sum1 += residual * w1;
            sum2 += residual * w2;
            sum3 += residual * w3;
            sum4 += residual * w4;
            sum5 += residual * w5;
        }
        for (int k = 1; k <= q; ++k) {
            const double scaled = positions * wg[k];
            for (int l = 1; l <= q; ++l) C[k][l] = scaled * wg[l];
        }
        for (int k = 1; k <= q; ++k)
            for (int l = 1; l <= q; ++l) C[k][l] = C[k][l] / sigma2 + precision[k][l];
        invert(w, C, V, q);
        a[1] = sum1 / sigma2;
        a[2] = sum2 / sigma2;
        a[3] = sum3 / sigma2;
        a[4] = sum4 / sigma2;
        a[5] = sum5 / sigma2;
        for (int k = 1; k <= q; ++k) {
            double sum = 0.0;
            for (int l = 1; l <= q; ++l) sum += V[k][l] * a[l];
            mu[k] = sum;
        }
        draw(w, a, mu, V, q);
        for (int k = 1; k <= q; ++k) b[g][k] = a[k];
    }
}

void update_position_effects(FitState &s, SweepStorage &w, const Layout &layout) {
    double **Z = s.position_design->get();
    double *r = s.partial_residual->get();
    double **c = s.position_effects->get();
    double **precision = s.position_precision->get();
    double **V = s.position_post_cov->get();
    double **C = s.work_matrix->get();
    double *mu = s.work_mean->get();
    double *a = s.work_draw->get();
    double *position_fits = w.position_fits->get();
    const int q = kPositionCoefficients, m = layout.groups, J = layout.positions;
    const double sigma2 = s.sigma2;
    const double groups = static_cast<double>(m);
    // D_c is left holding its LU factors until update_position_cov sets it.
    invert(w, s.position_cov->get(), precision, q);
    // The data terms of all positions in one pass over the rows: the sum for
    // (j, k) still runs over g in increasing order. c_j, which this step
    // replaces, holds the sums until its draw.
    for (int j = 1; j <= J; ++j)
        for (int k = 1; k <= q; ++k) c[j][k] = 0.0;
    int i = 0;
    for (int g = 1; g <= m; ++g) {
        const double group = group_fit(s, g);
        for (int j = 1; j <= J; ++j) {
            ++i;
            const double residual = r[i] - group;
            r[i] = residual;
            const double *z = Z[j];
            double *sums = c[j];
            for (int k = 1; k <= q; ++k) sums[k] += z[k] * residual;
        }
    }
    for (int j = 1; j <= J; ++j) {
        const double *z = Z[j];
        for (int k = 1; k <= q; ++k) {
            const double scaled = groups * z[k];
            for (int l = 1; l <= q; ++l) C[k][l] = scaled * z[l];
        }
        for (int k = 1; k <= q; ++k)
            for (int l = 1; l <= q; ++l) C[k][l] = C[k][l] / sigma2 + precision[k][l];
        invert(w, C, V, q);
        for (int k = 1; k <= q; ++k) a[k] = c[j][k] / sigma2;
        for (int k = 1; k <= q; ++k) {
            double sum = 0.0;
            for (int l = 1; l <= q; ++l) sum += V[k][l] * a[l];
            mu[k] = sum;
        }
        draw(w, a, mu, V, q);
        for (int k = 1; k <= q; ++k) c[j][k] = a[k];
    }
    for (int j = 1; j <= J; ++j) position_fits[j] = position_fit(s, j);
}

void update_sigma2(FitState &s, SweepStorage &w, const Layout &layout) {
    double *r = s.partial_residual->get();
    const double *position_fits = w.position_fits->get();
    const int J = layout.positions;
    double sum_of_squares = 0.0;
    int i = 0;
    for (int g = 1; g <= layout.groups; ++g) {
        for (int j = 1; j <= J; ++j) {
            ++i;
            const double residual = r[i] - position_fits[j];
            r[i] = residual;
            sum_of_squares += residual * residual;
        }
    }
    s.sigma2 = (sum_of_squares * 0.5 + kSigma2PriorScale) /
               ((static_cast<double>(layout.rows) * 0.5 + kSigma2PriorShape) - 1.0);
}

}  // namespace crossed_fit
}  // namespace pemrix

// One complete fit, called from R through .C. Arguments that break the layout
// are refused with one console line before anything is obtained, drawn or
// opened. Otherwise prints up to three progress lines, rewrites "aa00.path",
// appends the averages to "aa00.out" and saves R's random state last.
// Nothing is written through the arguments.
extern "C" void podm0(int *n_groups, int *n_per_group, double *data_rows, int *data_length,
                      int *n_rows, int *n_kept, int *n_burnin) {
    namespace cf = pemrix::crossed_fit;
    namespace hr = pemrix::host_random;
    cf::Layout layout;
    if (!cf::accept_arguments(n_groups, n_per_group, data_rows, data_length, n_rows, n_kept,
                              n_burnin, &layout))
        return;
    hr::Scope scope;
    const bool loaded = cf::fit(layout, data_rows, *data_length, *n_kept, *n_burnin);
    // After an allocation failure the save still has its load, so that R's
    // saved seed is written back unchanged rather than overwritten by
    // whatever the generator held before the call.
    if (!loaded) hr::load_state();
    hr::save_state();
}
