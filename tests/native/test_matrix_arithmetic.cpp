// Trace, element-wise sum, products, the bilinear form and copies.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "harness.h"
#include "pemrix.h"

namespace {

using harness::Matrix;
using harness::Vector;

const double kUntouched = -777.0;

void fill(Matrix &m, double value) {
    for (int i = 1; i <= m.rows; ++i)
        for (int j = 1; j <= m.cols; ++j) m.m[i][j] = value;
}

// Every element of m equals the row-major expected values.
void expect_matrix(const Matrix &m, const std::vector<double> &expected, const char *what) {
    for (int i = 1; i <= m.rows; ++i)
        for (int j = 1; j <= m.cols; ++j)
            EXPECT_EQ(m.m[i][j], expected[(i - 1) * m.cols + (j - 1)])
                << what << " at " << i << "," << j;
}

TEST(MatrixArithmetic, ScalarResultsSumInIncreasingIndexOrder) {
    // 1 + 1e16 rounds to 1e16, so the in-order sum of (1, 1e16, -1e16) is 0;
    // any other order gives 1.
    Matrix diagonal(3, 3, {1, 5, 5, 5, 1e16, 5, 5, 5, -1e16});
    Matrix identity(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    Matrix ones_row(1, 3, {1, 1, 1});
    Matrix square(2, 2, {1, 2, 3, 4});
    Vector x(std::vector<double>{1, 1e16, -1e16}), ones(std::vector<double>{1, 1, 1}),
        a(std::vector<double>{1, -2}), b(std::vector<double>{3, 5});
    Vector u(std::vector<double>{1.5, -2, 0.25});
    Vector seven(std::vector<double>{0.7}), three(std::vector<double>{0.3});
    Matrix tenth(1, 1, {0.1});
    struct Case {
        const char *what;
        double result, expected;
    } cases[] = {
        {"trace of 1, 1e16, -1e16", matrix_trace(diagonal.m, 3), 0.0},
        {"trace of a 2x2", matrix_trace(square.m, 2), 5.0},
        {"trace over the first 2", matrix_trace(diagonal.m, 2), 1e16},
        {"trace n = 0", matrix_trace(nullptr, 0), 0.0},
        {"trace n < 0", matrix_trace(nullptr, -4), 0.0},
        // sum_i sum_j (A[i][j] x[i]) y[j] as one running sum, j inner.
        {"x' 1 x cancels in order", vector_matrix_vector(ones.v, ones_row.m, x.v, 1, 3), 0.0},
        {"x' I x is the sum of squares", vector_matrix_vector(u.v, identity.m, u.v, 3, 3),
         1.5 * 1.5 + 4.0 + 0.0625},
        {"a' A b", vector_matrix_vector(a.v, square.m, b.v, 2, 2),
         1.0 * 3 + 2.0 * 5 + (-2.0 * 3) * 3 + (-2.0 * 4) * 5},
        // (A x) y: (0.1 * 0.7) * 0.3 rounds to 0.020999999999999998, while
        // 0.1 * (0.7 * 0.3) gives 0.021.
        {"grouping of each term", vector_matrix_vector(seven.v, tenth.m, three.v, 1, 1),
         0.020999999999999998},
        {"rows = 0", vector_matrix_vector(a.v, nullptr, b.v, 0, 2), 0.0},
        {"cols = 0", vector_matrix_vector(a.v, square.m, b.v, 2, 0), 0.0},
        {"rows < 0", vector_matrix_vector(nullptr, nullptr, nullptr, -1, 3), 0.0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(harness::console(), "");
}

TEST(MatrixArithmetic, ProductsWriteExactlyTheirOutputRange) {
    // A is 2 x 3, B is 3 x 2; C is 3 x 3 so that its third row and column
    // show what is left alone.
    Matrix A(2, 3, {1, 2, 3, 4, 5, 6});
    Matrix B(3, 2, {7, 8, 9, 10, 11, 12});
    Matrix C(3, 3);
    fill(C, kUntouched);
    EXPECT_EQ(matrix_multiply(A.m, B.m, C.m, 2, 3, 2), 0);
    const double u = kUntouched;
    expect_matrix(C, {58, 64, u, 139, 154, u, u, u, u}, "2x3 times 3x2");

    // inner <= 0: the output range is set to 0.
    for (int inner : {0, -2}) {
        fill(C, kUntouched);
        EXPECT_EQ(matrix_multiply(A.m, B.m, C.m, 2, inner, 3), 0);
        expect_matrix(C, {0, 0, 0, 0, 0, 0, u, u, u}, "inner <= 0");
    }
    // rows or cols <= 0: nothing is written.
    fill(C, kUntouched);
    matrix_multiply(A.m, B.m, C.m, 0, 3, 2);
    matrix_multiply(A.m, B.m, C.m, 2, 3, -1);
    expect_matrix(C, {u, u, u, u, u, u, u, u, u}, "empty output");

    Vector x(std::vector<double>{1, -1, 2}), y(3, kUntouched);
    EXPECT_EQ(matrix_vector_prod(A.m, x.v, y.v, 2, 3), 0);
    EXPECT_EQ(y.v[1], 1.0 - 2.0 + 6.0);
    EXPECT_EQ(y.v[2], 4.0 - 5.0 + 12.0);
    EXPECT_EQ(y.v[3], kUntouched);
    for (int cols : {0, -3}) {
        Vector z(3, kUntouched);
        EXPECT_EQ(matrix_vector_prod(A.m, x.v, z.v, 2, cols), 0);
        EXPECT_EQ(z.v[1], 0.0);
        EXPECT_EQ(z.v[2], 0.0);
        EXPECT_EQ(z.v[3], kUntouched);
    }
    Vector w(3, kUntouched);
    matrix_vector_prod(A.m, x.v, w.v, 0, 3);
    EXPECT_EQ(w.v[1], kUntouched);
    EXPECT_EQ(harness::console(), "");
}

TEST(MatrixArithmetic, ProductsAccumulateInIncreasingInnerIndex) {
    // Row (1, 1e16, -1e16) times a column of ones: 0 in order, 1 otherwise.
    Matrix row(1, 3, {1, 1e16, -1e16});
    Matrix column(3, 1, {1, 1, 1});
    Matrix C(1, 1);
    matrix_multiply(row.m, column.m, C.m, 1, 3, 1);
    EXPECT_EQ(C.m[1][1], 0.0);
    Vector ones(std::vector<double>{1, 1, 1}), y(1);
    matrix_vector_prod(row.m, ones.v, y.v, 1, 3);
    EXPECT_EQ(y.v[1], 0.0);
}

TEST(MatrixArithmetic, SumAndCopiesWorkElementByElementAndMayWorkInPlace) {
    const double u = kUntouched;
    Matrix A(2, 3, {1, 2, 3, 4, 5, 6});
    Matrix B(2, 3, {0.5, -2, 0, 1e300, 1e308, -6});
    Matrix C(2, 3);
    fill(C, kUntouched);
    EXPECT_EQ(matrix_sum(A.m, B.m, C.m, 2, 2), 0);
    expect_matrix(C, {1.5, 0, u, 1e300, 1e308, u}, "sum of 2x2");
    // The output may be one of the inputs.
    EXPECT_EQ(matrix_sum(A.m, A.m, A.m, 2, 3), 0);
    expect_matrix(A, {2, 4, 6, 8, 10, 12}, "A + A into A");
    fill(C, kUntouched);
    matrix_sum(A.m, B.m, C.m, 0, 3);
    matrix_sum(A.m, B.m, C.m, 2, -1);
    expect_matrix(C, {u, u, u, u, u, u}, "empty sum");

    Matrix D(2, 3);
    fill(D, kUntouched);
    copy_matrix(B.m, D.m, 1, 3);
    expect_matrix(D, {0.5, -2, 0, u, u, u}, "copy of one row");
    copy_matrix(B.m, D.m, 2, 3);
    expect_matrix(D, {0.5, -2, 0, 1e300, 1e308, -6}, "full copy");
    copy_matrix(D.m, D.m, 2, 3);
    expect_matrix(D, {0.5, -2, 0, 1e300, 1e308, -6}, "copy onto itself");
    copy_matrix(nullptr, nullptr, 0, 3);
    copy_matrix(nullptr, nullptr, 3, 0);

    Vector source(std::vector<double>{1, NAN, -0.0}), destination(4, kUntouched);
    copy_vector(source.v, destination.v, 3);
    EXPECT_EQ(destination.v[1], 1.0);
    EXPECT_TRUE(std::isnan(destination.v[2]));
    EXPECT_TRUE(std::signbit(destination.v[3]));
    EXPECT_EQ(destination.v[4], kUntouched);
    copy_vector(nullptr, nullptr, 0);
    copy_vector(nullptr, nullptr, -5);
    EXPECT_EQ(harness::console(), "");
}

}  // namespace
