// Index-range vectors and matrices, the two float views and the error report.
#include <gtest/gtest.h>

#include <string>

#include "arrays_impl.h"
#include "harness.h"
#include "pemrix.h"

namespace {

// The first and last lines nrerror prints around a message. The expectations compare the whole
// console text, so these strings must match it to the newline.
const std::string kHeader = "Numerical Recipes run-time error...\n";
const std::string kTrailer = "...now exiting to system...\n";

// Builds the complete expected console text for one failure. An empty message still takes a line
// of its own, so report("") has a blank second line.
std::string report(const std::string &message) { return kHeader + message + "\n" + kTrailer; }

// The last message holds percent signs and conversion letters and must come out verbatim, which
// fails if nrerror ever uses the message as a format string.
TEST(ErrorReport, PrintsThreeLinesAndReturns) {
    struct Case {
        const char *message;
    } cases[] = {{"x"}, {""}, {"Singular matrix in routine LUDCMP"}, {"100% %s %d"}};
    for (const Case &c : cases) {
        nrerror(c.message);
        // Reaching this line is the real check: although the trailer speaks of exiting, nrerror
        // must return to its caller, and a call that ended the process would never get here.
        bool returned = true;
        EXPECT_TRUE(returned);
        // Reading the console also empties it: each round expects its own report alone, without
        // those of the earlier rounds.
        EXPECT_EQ(harness::console(), report(c.message)) << c.message;
    }
}

// The ranges cover a single element (1..1), a zero and a negative lower bound, and a range far
// from zero (7..9), because the handle's offset depends on lo.
TEST(IndexRangeVector, ElementsOfTheRangeAreUsableAndIndependent) {
    struct Case {
        int lo, hi;
    } cases[] = {{1, 1}, {1, 10}, {0, 100}, {-5, 5}, {7, 9}};
    for (const Case &c : cases) {
        double *d = dvector(c.lo, c.hi);
        int *i = ivector(c.lo, c.hi);
        float *f = vector(c.lo, c.hi);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(i, nullptr);
        ASSERT_NE(f, nullptr);
        for (int k = c.lo; k <= c.hi; ++k) {
            d[k] = k + 0.5;
            i[k] = -k;
            f[k] = static_cast<float>(k) * 2.0f;
        }
        // Reading back in a second pass, after all three vectors are filled, exposes overlapping
        // elements or blocks; checking right after each write would not.
        for (int k = c.lo; k <= c.hi; ++k) {
            // Exact comparison is sound here, since k + 0.5 and 2k are represented exactly for
            // these small k.
            EXPECT_EQ(d[k], k + 0.5);
            EXPECT_EQ(i[k], -k);
            EXPECT_EQ(f[k], static_cast<float>(k) * 2.0f);
        }
        // The handle sits lo elements before the block: v[lo] is contiguous
        // with v[hi].
        EXPECT_EQ(&d[c.hi] - &d[c.lo], c.hi - c.lo);
        // The release needs the lo used at allocation, because the start of the block is worked
        // out from the handle and lo. Another lo would pass a wrong address to the deallocator.
        free_dvector(d, c.lo);
        free_ivector(i, c.lo);
        free_vector(f, c.lo);
    }
    EXPECT_EQ(harness::console(), "");
}

// The element count hi - lo + 1 is 0 for {1, 0} and {5, 4}, -10 for {1, -10} and -8 for {10, 1}.
// Such a range must still give a non-null handle, since null is kept for allocation failure. No
// element may be touched, only the release.
TEST(IndexRangeVector, EmptyOrReversedRangeIsNoFailureAndReleasable) {
    struct Case {
        int lo, hi;
    } cases[] = {{1, 0}, {5, 4}, {1, -10}, {10, 1}};
    for (const Case &c : cases) {
        double *d = dvector(c.lo, c.hi);
        int *i = ivector(c.lo, c.hi);
        float *f = vector(c.lo, c.hi);
        EXPECT_NE(d, nullptr);
        EXPECT_NE(i, nullptr);
        EXPECT_NE(f, nullptr);
        free_dvector(d, c.lo);
        free_ivector(i, c.lo);
        free_vector(f, c.lo);
        // The empty range is tried as the rows, then as the columns, then as both, since the row
        // table and the rows are separate allocations.
        double **m = dmatrix(c.lo, c.hi, 1, 3);
        double **n = dmatrix(1, 3, c.lo, c.hi);
        int **im = imatrix(c.lo, c.hi, c.lo, c.hi);
        float **fm = matrix(1, 2, c.lo, c.hi);
        EXPECT_NE(m, nullptr);
        EXPECT_NE(n, nullptr);
        EXPECT_NE(im, nullptr);
        EXPECT_NE(fm, nullptr);
        free_dmatrix(m, c.lo, c.hi, 1);
        free_dmatrix(n, 1, 3, c.lo);
        free_imatrix(im, c.lo, c.hi, c.lo);
        free_matrix(fm, 1, 2, c.lo);
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(IndexRangeMatrix, RowsAreIndependentBlocks) {
    const int rows = 4, cols = 3;
    double **m = dmatrix(1, rows, 1, cols);
    // The same 4 x 3 shape with other bounds, rows 0..3 and columns 2..4, so element (i, j) of m
    // corresponds to im[i - 1][j + 1].
    int **im = imatrix(0, rows - 1, 2, cols + 1);
    float **fm = matrix(1, rows, 1, cols);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(im, nullptr);
    ASSERT_NE(fm, nullptr);
    // Known zeros come first, because the check below expects 0 in elements not yet written and
    // fresh storage gives no such promise.
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) {
            m[i][j] = 0.0;
            fm[i][j] = 0.0f;
            im[i - 1][j + 1] = 0;
        }
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) {
            // The value encodes its position, 32 for row 3, column 2, so a misplaced write shows
            // which element it came from.
            m[i][j] = 10.0 * i + j;
            fm[i][j] = static_cast<float>(10 * i + j);
            im[i - 1][j + 1] = 10 * i + j;
            // Writing one element leaves every element already written alone.
            for (int r = 1; r <= rows; ++r)
                for (int s = 1; s <= cols; ++s) {
                    // The fill runs row by row. At i = 2, j = 1 the elements (1,1) to (1,3) and
                    // (2,1) count as written, while (2,2) must still be 0.
                    const bool written = r < i || (r == i && s <= j);
                    EXPECT_EQ(m[r][s], written ? 10.0 * r + s : 0.0);
                    EXPECT_EQ(im[r - 1][s + 1], written ? 10 * r + s : 0);
                }
        }
    free_dmatrix(m, 1, rows, 1);
    free_imatrix(im, 0, rows - 1, 2);
    free_matrix(fm, 1, rows, 1);
    EXPECT_EQ(harness::console(), "");
}

TEST(FloatViews, SubmatrixWritesThroughToItsSource) {
    float **a = matrix(1, 4, 1, 5);
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 5; ++j) a[i][j] = static_cast<float>(10 * i + j);
    // Rows 2..3, columns from 2 on, viewed as rows 1.., columns 1..
    float **view = submatrix(a, 2, 3, 2, 5, 1, 1);
    ASSERT_NE(view, nullptr);
    // view[1][1] is a[2][2] = 22 and view[2][4] is a[3][5] = 35: rows shift by 1 and columns by 1.
    EXPECT_EQ(view[1][1], 22.0f);
    EXPECT_EQ(view[2][4], 35.0f);
    view[2][1] = -1.0f;
    EXPECT_EQ(a[3][2], -1.0f);
    free_submatrix(view, 1);
    // The source stays whole and usable after the view is released.
    a[3][2] = 32.0f;
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 5; ++j) EXPECT_EQ(a[i][j], static_cast<float>(10 * i + j));
    // Other new bounds: rows 0.., columns 10..
    float **shifted = submatrix(a, 1, 2, 3, 5, 0, 10);
    ASSERT_NE(shifted, nullptr);
    // Row 0, column 10 stands for a[1][3] = 13, and row 1, column 12 for a[2][5] = 25.
    EXPECT_EQ(shifted[0][10], 13.0f);
    EXPECT_EQ(shifted[1][12], 25.0f);
    free_submatrix(shifted, 0);
    free_matrix(a, 1, 4, 1);
    EXPECT_EQ(harness::console(), "");
}

TEST(FloatViews, ConvertMatrixIndexesARowMajorBlock) {
    float block[6] = {1, 2, 3, 4, 5, 6};
    float **view = convert_matrix(block, 1, 2, 1, 3);
    ASSERT_NE(view, nullptr);
    // With three columns, view[i][j] is block[(i - 1) * 3 + (j - 1)], so view[2][1] is block[3]
    // and view[1][3] is block[2].
    EXPECT_EQ(view[2][1], block[3]);
    EXPECT_EQ(view[1][3], block[2]);
    EXPECT_EQ(view[2][3], block[5]);
    view[1][2] = 9.0f;
    EXPECT_EQ(block[1], 9.0f);
    // Only the view is released. The block is a local array and serves the next view with
    // zero-based bounds.
    free_convert_matrix(view, 1);
    float **zero_based = convert_matrix(block, 0, 1, 0, 2);
    ASSERT_NE(zero_based, nullptr);
    EXPECT_EQ(zero_based[1][0], block[3]);
    free_convert_matrix(zero_based, 0);
    EXPECT_EQ(harness::console(), "");
}

// fail_at is the ordinal of the allocation that fails. For three rows, allocation 1 is the row
// table and 2 to 4 are the rows, so 4 is the last row.
TEST(Allocation, FailureReportsItsMessageAndReturnsNull) {
    struct Case {
        const char *what;
        long fail_at;
        std::string message;
    } cases[] = {
        {"vector", 1, "allocation failure in vector()"},
        {"ivector", 1, "allocation failure in ivector()"},
        {"dvector", 1, "allocation failure in dvector()"},
        {"matrix", 1, "allocation failure 1 in matrix()"},
        {"matrix", 3, "allocation failure 2 in matrix()"},
        {"dmatrix", 1, "allocation failure 1 in dmatrix()"},
        {"dmatrix", 2, "allocation failure 2 in dmatrix()"},
        {"dmatrix", 4, "allocation failure 2 in dmatrix()"},
        {"imatrix", 1, "allocation failure 1 in imatrix()"},
        {"imatrix", 4, "allocation failure 2 in imatrix()"},
        {"submatrix", 1, "allocation failure in submatrix()"},
        {"convert_matrix", 1, "allocation failure in convert_matrix()"},
    };
    float block[6] = {0};
    // Obtained before any failure is armed, so its own allocations neither fail nor shift the
    // count for submatrix.
    float **source = matrix(1, 2, 1, 3);
    for (const Case &c : cases) {
        // Arming restarts the count, which is why every case can number its allocations from 1.
        pemrix::testing::fail_allocation_at(c.fail_at);
        const std::string what = c.what;
        const void *result = nullptr;
        if (what == "vector") result = vector(1, 3);
        if (what == "ivector") result = ivector(1, 3);
        if (what == "dvector") result = dvector(1, 3);
        if (what == "matrix") result = matrix(1, 3, 1, 3);
        if (what == "dmatrix") result = dmatrix(1, 3, 1, 3);
        if (what == "imatrix") result = imatrix(1, 3, 1, 3);
        if (what == "submatrix") result = submatrix(source, 1, 2, 1, 3, 1, 1);
        if (what == "convert_matrix") result = convert_matrix(block, 1, 2, 1, 3);
        // Zero disarms the failure, so that no later allocation is hit.
        pemrix::testing::fail_allocation_at(0);
        EXPECT_EQ(result, nullptr) << c.what << " " << c.fail_at;
        EXPECT_EQ(harness::console(), report(c.message)) << c.what << " " << c.fail_at;
    }
    free_matrix(source, 1, 2, 1);
}

// Callers may hand a failed allocation's result straight to its release function; null must be
// accepted without a message.
TEST(Allocation, ReleaseOfANullHandleIsHarmless) {
    free_dvector(nullptr, 1);
    free_ivector(nullptr, 1);
    free_vector(nullptr, 1);
    free_dmatrix(nullptr, 1, 3, 1);
    free_imatrix(nullptr, 1, 3, 1);
    free_matrix(nullptr, 1, 3, 1);
    free_submatrix(nullptr, 1);
    free_convert_matrix(nullptr, 1);
    EXPECT_EQ(harness::console(), "");
}

TEST(OwnedStorage, ReleasesOnScopeExitAndReportsFailure) {
    {
        // Both holders use the bounds of the plain functions, and get() exposes the same one-based
        // handle as the index operator.
        pemrix::DoubleVector v(1, 5);
        pemrix::DoubleMatrix m(1, 3, 1, 3);
        ASSERT_TRUE(v.ok());
        ASSERT_TRUE(m.ok());
        v[5] = 1.0;
        m[3][3] = 2.0;
        EXPECT_EQ(v.get()[5], 1.0);
        EXPECT_EQ(m.get()[3][3], 2.0);
    }
    pemrix::testing::fail_allocation_at(1);
    {
        // The holder obtains its block through ivector, as the expected report shows. Leaving the
        // scope with a failed holder must add nothing to the console.
        pemrix::IntVector v(1, 5);
        EXPECT_FALSE(v.ok());
    }
    pemrix::testing::fail_allocation_at(0);
    EXPECT_EQ(harness::console(), report("allocation failure in ivector()"));
}

}  // namespace
