// LU decomposition with implicit partial pivoting, back-substitution,
// inverse and log-determinant.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arrays_impl.h"
#include "harness.h"
#include "pemrix.h"

namespace {

using harness::Matrix;
using harness::Vector;

// Placed in output arrays before a call, so that finding it afterwards shows the routine did not
// write there. -777 is exact in binary, so EXPECT_EQ can compare it.
const double kUntouched = -777.0;
// The console text is compared character for character, so the line breaks and dots count as much
// as the words. It equals report("Singular matrix in routine LUDCMP").
const std::string kSingular =
    "Numerical Recipes run-time error...\nSingular matrix in routine LUDCMP\n"
    "...now exiting to system...\n";

// Zero times gives the empty string, the same as a silent console.
std::string repeated(const std::string &text, int times) {
    std::string all;
    for (int k = 0; k < times; ++k) all += text;
    return all;
}

// Frames a message with the two lines the library prints around it, giving the whole console text
// of one error.
std::string report(const std::string &message) {
    return "Numerical Recipes run-time error...\n" + message + "\n...now exiting to system...\n";
}

// x in scientific notation, for the recorded figures.
std::string scientific(double x) {
    // Three significant digits need far fewer than 32 characters: "-1.23e-308" is 10 and its
    // terminator one more.
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", x);
    return text;
}

// Row-major elements of the n x n matrix a.
std::vector<double> elements(double **a, int n) {
    // Matrices are indexed from 1, the list from 0: element (i, j) lands at (i - 1) * n + j - 1,
    // so (2, 1) of a 3 x 3 matrix is entry 3.
    std::vector<double> all;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) all.push_back(a[i][j]);
    return all;
}

// Bitwise equal element lists (NaN equal to NaN, signed zeros apart).
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    // Must come before the loop, which indexes b by the length of a.
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (std::memcmp(&a[k], &b[k], sizeof(double)) != 0) return false;
    }
    return true;
}

// The matrix R computes from code, as an n x n test matrix; the R variable A
// holds it afterwards.
std::unique_ptr<Matrix> r_matrix(const std::string &code, int n) {
    // R stores matrices by column; transposing first makes as.vector run along the rows, the order
    // elements() uses. The braces let code hold several statements, the last one giving the
    // matrix. Because A persists in R, r_matrix("A", n) yields a further copy of the same matrix,
    // and later R expressions can refer to A.
    return std::make_unique<Matrix>(n, n,
                                    harness::r_doubles("A <- {" + code + "}; as.vector(t(A))"));
}

// Drops the unused slot 0, so p must point to at least n + 1 ints.
std::vector<int> permutation_of(const int *p, int n) { return std::vector<int>(p + 1, p + n + 1); }

// Entry j of a permutation is the row exchanged with row j at step j, not the final row order. {2,
// 2} therefore means one interchange, at step 1, and parity -1; {2, 3, 3} means two, and parity
// +1.
TEST(LuDecomposition, PivotingExamples) {
    // Multipliers come from multiplying by the reciprocal of the pivot, so expected factors are
    // written with this rounded value. For [[1,2],[3,4]] the multiplier is 1 * third and the
    // second pivot 2 - third * 4, about 0.667; 3 times that is the determinant's modulus, 2.
    const double third = 1.0 / 3.0;
    // Doubles just above 1 are 2^-52 apart, so subtracting 2^-54 from 1 + 2^-52 rounds straight
    // back. Only when the 1 has been subtracted first does the small term survive, which is how
    // the "increasing k" case tells the two orders apart.
    const double tiny = std::ldexp(1.0, -27);  // tiny^2 = 2^-54
    struct Case {
        const char *what;
        int n;
        std::vector<double> a;
        std::vector<int> permutation;
        double parity;
        // L and U packed in one matrix: multipliers below the diagonal, U on and above it. The
        // unit diagonal of L is not stored.
        std::vector<double> factors;
        // Logarithm of the determinant's modulus, so "exchange", with determinant -1, expects 0.
        // The tolerance applies to this figure alone; the factors must match bit for bit.
        double log_det, tolerance;
    } cases[] = {
        {"identity", 2, {1, 0, 0, 1}, {1, 2}, 1, {1, 0, 0, 1}, 0, 0},
        {"exchange", 2, {0, 1, 1, 0}, {2, 2}, -1, {1, 0, 0, 1}, 0, 0},
        // Scaled candidates 1/2 (row 1) and 3/4 (row 2): row 2 is the pivot.
        {"[[1,2],[3,4]]",
         2,
         {1, 2, 3, 4},
         {2, 2},
         -1,
         {3, 4, third, 2 - third * 4},
         std::log(2.0),
         4e-16},
        // Equal candidates: the later row wins; the zero second pivot becomes
        // 1e-20.
        {"[[1,1],[1,1]]", 2, {1, 1, 1, 1}, {2, 2}, -1, {1, 1, 1, 1e-20}, std::log(1e-20), 0},
        {"equal candidates", 2, {2, 1, -2, 1}, {2, 2}, -1, {-2, 1, -1, 2}, std::log(4.0), 4e-16},
        // The multiplier is 7 * (1/3) = 2.333333333333333, not 7 / 3.
        {"reciprocal multiplier",
         2,
         {3, 0, 7, 100},
         {1, 2},
         1,
         {3, 0, 7 * third, 100},
         std::log(300.0),
         1e-15},
        // Two interchanges: parity +1.
        {"cyclic", 3, {0, 0, 1, 1, 0, 0, 0, 1, 0}, {2, 3, 3}, 1, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0, 0},
        // After the first interchange row 3 carries the scale of the row it
        // replaced (1/4, not 1/9), which makes row 3 the pivot of column 2.
        {"scale follows its row",
         3,
         {-1, 4, 0, 4, 7, 3, 9, 2, 8},
         {3, 3, 3},
         1,
         {9, 2, 8, -0.1111111111111111, 4.222222222222222, 0.8888888888888888, 0.4444444444444444,
          1.4473684210526314, -1.8421052631578942},
         4.248495242049359,
         1e-15},
        // Factors whose rounding depends on the order of the terms above the
        // diagonal as well as below it (both in increasing k).
        {"three interchanges",
         4,
         {13, 0.3, 13, 5, 0.1, 1, 7, 13, 3, 0.1, 1.1, 13, 13, 2, 5, 13},
         {4, 4, 4, 4},
         -1,
         {13, 2, 5, 13, 1, -1.7, 8, -8, 0.007692307692307693, -0.579185520361991,
          11.595022624434389, 8.266515837104073, 0.23076923076923078, 0.21266968325791857,
          -0.1513756097560976, 12.952706341463417},
         8.107458280660861,
         4e-15},
        // U[3][3] = ((1 + 2^-52) - 1) - 2^-54 = 3 * 2^-54 with the terms
        // subtracted in increasing k; the other order gives 2^-52.
        {"increasing k",
         3,
         {1, 0, 1, 0, 1, tiny, 1, tiny, 1 + std::ldexp(1.0, -52)},
         {1, 2, 3},
         1,
         {1, 0, 1, 0, 1, tiny, 1, tiny, 3 * std::ldexp(1.0, -54)},
         std::log(3 * std::ldexp(1.0, -54)),
         0},
    };
    for (const Case &c : cases) {
        Matrix a(c.n, c.n, c.a);
        // One slot more than n because entries run from 1. No row is numbered -1, so an entry left
        // unset fails the comparison.
        std::vector<int> permutation(c.n + 1, -1);
        double parity = 0;
        ludcmp(a.m, c.n, permutation.data(), &parity);
        EXPECT_EQ(permutation_of(permutation.data(), c.n), c.permutation) << c.what;
        EXPECT_EQ(parity, c.parity) << c.what;
        EXPECT_TRUE(same_bits(elements(a.m, c.n), c.factors)) << c.what;

        // ludcmp has overwritten a with its factors, so matrix_logdet starts from a fresh copy. It
        // must leave the same factors behind.
        Matrix b(c.n, c.n, c.a);
        const double log_det = matrix_logdet(b.m, c.n);
        EXPECT_NEAR(log_det, c.log_det, c.tolerance) << c.what;
        EXPECT_TRUE(same_bits(elements(b.m, c.n), c.factors)) << c.what;
        // Also holds for [[1,1],[1,1]]: a pivot that cancels to zero is replaced by 1e-20
        // silently. The singular report belongs to rows that are zero from the start.
        EXPECT_EQ(harness::console(), "") << c.what;
    }
}

TEST(MatrixInverse, SmallExamples) {
    struct Case {
        const char *what;
        int n;
        std::vector<double> a, inverse;
        // One tolerance serves both the log-determinant and the elements of the inverse; 0 demands
        // equality.
        double log_det, tolerance;
    } cases[] = {
        {"identity", 2, {1, 0, 0, 1}, {1, 0, 0, 1}, 0, 0},
        {"exchange", 2, {0, 1, 1, 0}, {0, 1, 1, 0}, 0, 0},
        {"[[1,2],[3,4]]", 2, {1, 2, 3, 4}, {-2, 1, 1.5, -0.5}, std::log(2.0), 1e-15},
        {"1 x 1", 1, {-4}, {-0.25}, std::log(4.0), 0},
        {"diagonal",
         3,
         {2, 0, 0, 0, -8, 0, 0, 0, 0.5},
         {0.5, 0, 0, 0, -0.125, 0, 0, 0, 2},
         std::log(8.0),
         1e-15},
    };
    for (const Case &c : cases) {
        Matrix a(c.n, c.n, c.a), y(c.n, c.n);
        // Returns the log-determinant and writes the inverse to y, while a ends up holding the LU
        // factors.
        const double log_det = matrix_inverse(a.m, y.m, c.n);
        EXPECT_NEAR(log_det, c.log_det, c.tolerance) << c.what;
        const std::vector<double> inverse = elements(y.m, c.n);
        // The list runs along rows: for n = 2, element 1 is (1, 2) and element 2 is (2, 1).
        for (std::size_t k = 0; k < inverse.size(); ++k)
            EXPECT_NEAR(inverse[k], c.inverse[k], c.tolerance) << c.what << " element " << k;
        EXPECT_EQ(harness::console(), "") << c.what;
    }
}

// In "middle row" the scaled candidates 1/3 and 4/6 make row 3 the first pivot. The second step
// exchanges rows 2 and 3, as the zero row offers nothing, so that row ends last. The pivots are 4,
// 0.75 and 1e-20, and two interchanges give parity +1.
TEST(LuDecomposition, ZeroRowsAreReportedOnceEachAndFactorsStayFinite) {
    struct Case {
        const char *what;
        int n;
        std::vector<double> a;
        // Expected number of singular reports and also of 1e-20 pivots.
        int zero_rows;
        std::vector<int> permutation;
        double parity;
    } cases[] = {
        {"middle row", 3, {1, 2, 3, 0, 0, 0, 4, 5, 6}, 1, {3, 3, 3}, 1},
        {"first row", 2, {0, 0, 1, 2}, 1, {2, 2}, -1},
        // From column 2 on no candidate qualifies: row j itself is the pivot.
        {"last two rows", 3, {1, 2, 3, 0, 0, 0, 0, 0, 0}, 2, {1, 2, 3}, 1},
        {"all zero", 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, {1, 2, 3}, 1},
        {"1 x 1 zero", 1, {0}, 1, {1}, 1},
    };
    for (const Case &c : cases) {
        Matrix a(c.n, c.n, c.a);
        std::vector<int> permutation(c.n + 1, -1);
        double parity = 0;
        ludcmp(a.m, c.n, permutation.data(), &parity);
        EXPECT_EQ(harness::console(), repeated(kSingular, c.zero_rows)) << c.what;
        EXPECT_EQ(permutation_of(permutation.data(), c.n), c.permutation) << c.what;
        EXPECT_EQ(parity, c.parity) << c.what;
        // Dividing by a pivot of exactly zero would give infinities or NaN; the 1e-20 put in its
        // place keeps the factors finite.
        for (double f : elements(a.m, c.n)) EXPECT_TRUE(std::isfinite(f)) << c.what;
        int tiny_pivots = 0;
        // The comparison contributes 0 or 1. It can be exact because the pivot is set to 1e-20
        // rather than computed.
        for (int i = 1; i <= c.n; ++i) tiny_pivots += a.m[i][i] == 1e-20;
        EXPECT_EQ(tiny_pivots, c.zero_rows) << c.what;

        // The log-determinant adds log(1e-20) for each such pivot.
        Matrix b(c.n, c.n, c.a);
        const double log_det = matrix_logdet(b.m, c.n);
        // Reading the console also empties it: the reports checked after ludcmp do not appear
        // again here, so the count is that of matrix_logdet alone.
        EXPECT_EQ(harness::console(), repeated(kSingular, c.zero_rows)) << c.what;
        double expected = 0.0;
        // Uses the pivots ludcmp left in a, added from the first to the last. The result is
        // compared exactly, so another order of summation could change the last bit.
        for (int i = 1; i <= c.n; ++i) expected += std::log(std::fabs(a.m[i][i]));
        EXPECT_EQ(log_det, expected) << c.what;
        // log(1e-20) is about -46.05, and the 10 leaves room for the ordinary pivots. For "middle
        // row" these add log 4 + log 0.75 = log 3, so about -44.95 is held against a bound of
        // -36.05.
        EXPECT_LT(log_det, c.zero_rows * std::log(1e-20) + 10) << c.what;
    }
    // The all-zero matrix keeps its rows: the factors are 1e-20 on the
    // diagonal and 0 elsewhere.
    Matrix zero(3, 3);
    std::vector<int> permutation(4);
    double parity;
    ludcmp(zero.m, 3, permutation.data(), &parity);
    // Discards the three reports for the zero rows, which would otherwise be left for the next
    // console check.
    harness::console();
    // Comparing bits also requires the zeros off the diagonal to be positive; -0.0 would fail.
    EXPECT_TRUE(same_bits(elements(zero.m, 3), {1e-20, 0, 0, 0, 1e-20, 0, 0, 0, 1e-20}));
}

TEST(LuSolve, UnitAndZeroRightHandSides) {
    const int n = 6;
    harness::use_r_generator(5);
    auto a = r_matrix("matrix(rnorm(36), 6)[c(4, 1, 6, 2, 5, 3), ]", n);
    // matrix_inverse destroys its input, so it gets its own copy and a remains available for
    // ludcmp.
    auto copy = r_matrix("A", n);
    Matrix inverse(n, n);
    matrix_inverse(copy->m, inverse.m, n);
    std::vector<int> permutation(n + 1);
    double parity;
    ludcmp(a->m, n, permutation.data(), &parity);
    // Snapshot for the check, after several solves, that lubksb has not altered the factors.
    const std::vector<double> factors = elements(a->m, n);

    // b = e_j gives column j of the inverse, bit for bit.
    for (int j = 1; j <= n; ++j) {
        // lubksb replaces the right-hand side by the solution, hence a new vector for each column.
        Vector b(n, 0.0);
        b.v[j] = 1.0;
        lubksb(a->m, n, permutation.data(), b.v);
        for (int i = 1; i <= n; ++i) EXPECT_EQ(b.v[i], inverse.m[i][j]) << i << "," << j;
    }
    // b = 0 stays 0.
    Vector zero(n, 0.0);
    lubksb(a->m, n, permutation.data(), zero.v);
    for (int i = 1; i <= n; ++i) EXPECT_EQ(zero.v[i], 0.0) << i;
    // A general right-hand side: R's solve agrees to rounding.
    Vector b(harness::r_doubles("b <- rnorm(6); b"));
    // Relies on R still holding the unfactored A and on b having been assigned by the preceding
    // call. Only the C++ copies have been overwritten.
    const std::vector<double> x = harness::r_doubles("solve(A, b)");
    lubksb(a->m, n, permutation.data(), b.v);
    // Makes the tolerance relative to the largest solution component: with a largest modulus of 3,
    // each entry may differ by 3e-12.
    double scale = 0.0;
    for (double xi : x) scale = std::max(scale, std::fabs(xi));
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(b.v[i], x[i - 1], 1e-12 * scale);
    // The factors and the permutation are only read.
    EXPECT_TRUE(same_bits(elements(a->m, n), factors));

    // A NaN counts as not 0 in the forward pass: it starts the sums, so it
    // reaches every later entry.
    Matrix unit(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    const int identity[4] = {0, 1, 2, 3};
    // The multipliers of the unit matrix are 0, but 0 * NaN is NaN, so entries 2 and 3 are lost as
    // well once the sums have started.
    Vector with_nan(std::vector<double>{NAN, 0, 0});
    lubksb(unit.m, 3, identity, with_nan.v);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(std::isnan(with_nan.v[i])) << i;
    EXPECT_EQ(harness::console(), "");
}

TEST(MatrixInverse, TimesTheMatrixIsTheIdentityUpToFifty) {
    double worst_identity = 0, worst_log_det = 0;
    for (int n : {1, 2, 3, 4, 5, 7, 10, 16, 25, 36, 50}) {
        harness::use_r_generator(100 + n);
        // A shifted Gaussian matrix (eigenvalues within sqrt(n) of 3 sqrt(n),
        // condition number of a few units) with its rows shuffled, so that
        // every column needs an interchange search.
        auto a = r_matrix("n <- " + std::to_string(n) +
                              "; (matrix(rnorm(n * n), n) + 3 * sqrt(n) * diag(n))[sample(n), , "
                              "drop = FALSE]",
                          n);
        // Both copies are taken from R because a is about to be overwritten: one for the product
        // with the inverse, one for matrix_logdet.
        auto original = r_matrix("A", n);
        auto for_log_det = r_matrix("A", n);
        Matrix y(n, n);
        const double log_det = matrix_inverse(a->m, y.m, n);
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j) {
                double sum = 0.0;
                for (int k = 1; k <= n; ++k) sum += y.m[i][k] * original->m[k][j];
                const double error = std::fabs(sum - (i == j ? 1.0 : 0.0));
                worst_identity = std::max(worst_identity, error);
                EXPECT_LE(error, 1e-12) << "n = " << n << " at " << i << "," << j;
            }
        }
        // R's determinant() gives the natural logarithm of the modulus by default, the same
        // quantity matrix_inverse returns.
        const double reference = harness::r_double("determinant(A)$modulus");
        worst_log_det = std::max(worst_log_det, std::fabs(log_det - reference));
        EXPECT_NEAR(log_det, reference, 1e-10) << n;
        // matrix_logdet factorises the same way: the same bits.
        EXPECT_EQ(matrix_logdet(for_log_det->m, n), log_det) << n;
        // The factors left in A are those of ludcmp.
        EXPECT_TRUE(same_bits(elements(for_log_det->m, n), elements(a->m, n))) << n;
    }
    // Recorded in the test report for information; the limits are enforced by the expectations in
    // the loop.
    RecordProperty("worst_inverse_times_a_minus_identity", scientific(worst_identity));
    RecordProperty("worst_log_det_error", scientific(worst_log_det));
    EXPECT_EQ(harness::console(), "");
}

TEST(MatrixLogdet, AgreesWithRsDeterminantOnGeneralMatrices) {
    // Unshifted Gaussian and badly scaled matrices: the modulus of the
    // determinant, its sign discarded.
    struct Case {
        // n must be the dimension that code produces, since r_matrix builds an n x n matrix from
        // the values.
        int seed, n;
        const char *code;
    } cases[] = {
        {1, 8, "matrix(rnorm(64), 8)"},
        {2, 20, "matrix(rnorm(400), 20)"},
        {3, 30, "matrix(runif(900, -1, 1), 30) %*% diag(10^seq(-3, 3, length.out = 30))"},
        {4, 40, "crossprod(matrix(rnorm(1600), 40)) + diag(40)"},
        {5, 3, "-diag(3)"},
    };
    double worst = 0.0;
    for (const Case &c : cases) {
        // Seeding inside the loop makes each matrix independent of the cases run before it.
        harness::use_r_generator(c.seed);
        auto a = r_matrix(c.code, c.n);
        const double reference = harness::r_double("determinant(A)$modulus");
        const double log_det = matrix_logdet(a->m, c.n);
        worst = std::max(worst, std::fabs(log_det - reference));
        EXPECT_NEAR(log_det, reference, 1e-10) << c.code;
    }
    RecordProperty("worst_log_det_error_general", scientific(worst));
    EXPECT_EQ(harness::console(), "");
}

// The slight asymmetry of the input makes the plain inverse asymmetric too, so the averaging of
// mirrored elements can be observed. Three copies of A go to matrix_inverse_diag, matrix_inverse
// and ludcmp, whose results are compared exactly.
TEST(MatrixInverseDiag, GivesThePivotsAndAnExactlySymmetricInverse) {
    for (int n : {1, 2, 5, 12}) {
        harness::use_r_generator(200 + n);
        // A symmetric matrix disturbed in the ninth digit.
        const std::string code = "n <- " + std::to_string(n) +
                                 "; S <- crossprod(matrix(rnorm(n * n), n)) + diag(n);"
                                 " S + 1e-9 * matrix(rnorm(n * n), n)";
        auto a = r_matrix(code, n);
        auto b = r_matrix("A", n);
        auto c = r_matrix("A", n);
        Matrix y(n, n), plain(n, n);
        Vector diag(n, kUntouched);
        EXPECT_EQ(matrix_inverse_diag(a->m, y.m, diag.v, n), 0);
        matrix_inverse(b->m, plain.m, n);
        std::vector<int> permutation(n + 1);
        double parity;
        ludcmp(c->m, n, permutation.data(), &parity);
        for (int i = 1; i <= n; ++i) {
            EXPECT_EQ(diag.v[i], c->m[i][i]) << "pivot " << i;
            // Averaging a diagonal element with itself, (d + d) * 0.5, is exact, so symmetrising
            // must not change it.
            EXPECT_EQ(y.m[i][i], plain.m[i][i]) << "diagonal " << i;
            for (int k = 1; k <= n; ++k) {
                EXPECT_EQ(y.m[i][k], y.m[k][i]) << i << "," << k;
                EXPECT_EQ(y.m[i][k], (plain.m[i][k] + plain.m[k][i]) * 0.5) << i << "," << k;
            }
        }
        EXPECT_TRUE(same_bits(elements(a->m, n), elements(c->m, n)));
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(LinearAlgebra, EmptyDimensionTouchesNothing) {
    // Null arrays: any access would crash.
    for (int n : {0, -1, INT_MIN}) {
        // Parity is the one output still written for an empty matrix, so its pointer must be
        // valid. Starting from 0 shows that the 1 comes from ludcmp.
        double parity = 0;
        ludcmp(nullptr, n, nullptr, &parity);
        EXPECT_EQ(parity, 1.0);
        lubksb(nullptr, n, nullptr, nullptr);
        // An empty determinant is 1, whose logarithm is 0. A dimension below 1 is thus
        // distinguishable from an allocation failure, which gives NaN.
        EXPECT_EQ(matrix_logdet(nullptr, n), 0.0) << n;
        EXPECT_EQ(matrix_inverse(nullptr, nullptr, n), 0.0) << n;
        EXPECT_EQ(matrix_inverse_diag(nullptr, nullptr, nullptr, n), 0) << n;
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(LinearAlgebra, AllocationFailureLeavesEveryOutputUntouched) {
    const std::vector<double> values = {4, 1, 2, 1, 5, 3, 2, 3, 6};
    const std::string dvector_failure = report("allocation failure in dvector()");
    const std::string ivector_failure = report("allocation failure in ivector()");
    struct Case {
        const char *routine;
        // Position, counted from 1, of the allocation that fails within the call. The messages
        // thus fix the order of requests: matrix_inverse asks for a dvector, an ivector and
        // another dvector.
        long fail_at;
        std::string message;
    } cases[] = {
        {"ludcmp", 1, dvector_failure},
        {"matrix_logdet", 1, ivector_failure},
        {"matrix_logdet", 2, dvector_failure},
        {"matrix_inverse", 1, dvector_failure},
        {"matrix_inverse", 2, ivector_failure},
        {"matrix_inverse", 3, dvector_failure},
        {"matrix_inverse_diag", 1, dvector_failure},
        {"matrix_inverse_diag", 2, ivector_failure},
        {"matrix_inverse_diag", 3, dvector_failure},
    };
    for (const Case &c : cases) {
        // As a std::string the name is compared by content; == on two char pointers would compare
        // addresses.
        const std::string routine = c.routine;
        Matrix a(3, 3, values), y(3, 3, std::vector<double>(9, kUntouched));
        Vector diag(3, kUntouched);
        int permutation[4] = {-1, -1, -1, -1};
        double parity = kUntouched;
        double log_det = 0.0;
        // Starts at a value other than the expected 0, so the check shows that the routine
        // returned. Likewise log_det starts at 0 and must become NaN.
        int status = -1;
        // Armed after the matrices and vectors exist, so that building them cannot use up the
        // count.
        pemrix::testing::fail_allocation_at(c.fail_at);
        if (routine == "ludcmp") ludcmp(a.m, 3, permutation, &parity);
        if (routine == "matrix_logdet") log_det = matrix_logdet(a.m, 3);
        if (routine == "matrix_inverse") log_det = matrix_inverse(a.m, y.m, 3);
        if (routine == "matrix_inverse_diag") status = matrix_inverse_diag(a.m, y.m, diag.v, 3);
        // Disarms the failure before the checks build strings and lists of their own.
        pemrix::testing::fail_allocation_at(0);
        const std::string what = routine + " failing at " + std::to_string(c.fail_at);
        // Exactly one report is expected, even where a routine calls another and the failure
        // passes through both.
        EXPECT_EQ(harness::console(), c.message) << what;
        // An unchanged input means the storage is obtained before factorising begins, as ludcmp
        // works in place.
        EXPECT_EQ(elements(a.m, 3), values) << what;
        EXPECT_EQ(elements(y.m, 3), std::vector<double>(9, kUntouched)) << what;
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(diag.v[i], kUntouched) << what;
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(permutation[i], -1) << what;
        EXPECT_EQ(parity, kUntouched) << what;
        if (routine == "matrix_logdet" || routine == "matrix_inverse")
            EXPECT_TRUE(std::isnan(log_det)) << what;
        // matrix_inverse_diag returns 0 on success too, so its status does not reveal the failure;
        // the console message and the untouched outputs do.
        if (routine == "matrix_inverse_diag") EXPECT_EQ(status, 0) << what;
    }
    // Every block the routines obtain is one of those above.
    struct Count {
        const char *routine;
        long blocks;
    } counts[] = {
        {"ludcmp", 1}, {"matrix_logdet", 2}, {"matrix_inverse", 3}, {"matrix_inverse_diag", 3}};
    for (const Count &c : counts) {
        const std::string routine = c.routine;
        Matrix a(3, 3, values), y(3, 3);
        Vector diag(3);
        int permutation[4];
        double parity;
        // 0 lets every request succeed and restarts the counter, so the figure read after the call
        // covers that one routine.
        pemrix::testing::fail_allocation_at(0);
        if (routine == "ludcmp") ludcmp(a.m, 3, permutation, &parity);
        if (routine == "matrix_logdet") matrix_logdet(a.m, 3);
        if (routine == "matrix_inverse") matrix_inverse(a.m, y.m, 3);
        if (routine == "matrix_inverse_diag") matrix_inverse_diag(a.m, y.m, diag.v, 3);
        // Ties the table of failures to the code: a routine that gains an allocation fails here
        // until its count is updated, a reminder to add the matching failure case.
        EXPECT_EQ(pemrix::testing::allocations_counted(), c.blocks) << c.routine;
    }
    EXPECT_EQ(harness::console(), "");
}

}  // namespace
