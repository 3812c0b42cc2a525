// The ascending-order permutation by heapsort, and scatters through it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "harness.h"
#include "pemrix.h"

namespace {

// A vector over 1..n in a block of exactly n elements, so that under
// AddressSanitizer any access outside 1..n is caught.
template <typename T>
class Exact {
  public:
    explicit Exact(const std::vector<T> &values)
        : n_(static_cast<int>(values.size())),
          block_(static_cast<T *>(std::malloc(sizeof(T) * values.size() + 1))) {
        for (int i = 0; i < n_; ++i) block_[i] = values[i];
    }
    explicit Exact(int n, T fill = T()) : Exact(std::vector<T>(n, fill)) {}
    ~Exact() { std::free(block_); }
    Exact(const Exact &) = delete;
    Exact &operator=(const Exact &) = delete;
    T *v() const { return block_ - 1; }
    std::vector<T> values() const { return std::vector<T>(block_, block_ + n_); }

  private:
    int n_;
    T *block_;
};

TEST(IndexSorting, SmallCasesFixTheOrderOfEqualKeys) {
    struct Case {
        std::vector<double> keys;
        std::vector<int> expected;
    } cases[] = {
        {{1, 2}, {1, 2}},
        {{2, 1}, {2, 1}},
        {{1, 1}, {2, 1}},
        {{5, 5, 5}, {2, 3, 1}},
        {{4, 4, 1}, {3, 2, 1}},
        {{3, 1, 2}, {2, 3, 1}},
        {{0.5, 3, 3, 1}, {1, 4, 3, 2}},
        {{7}, {1}},
        // A comparison with NaN is false: the NaN key is never moved past.
        {{NAN, 1}, {2, 1}},
        {{1, NAN}, {2, 1}},
    };
    for (const Case &c : cases) {
        const int n = static_cast<int>(c.keys.size());
        Exact<double> keys(c.keys);
        Exact<int> idx(n, -1);
        indexx(n, keys.v(), idx.v());
        EXPECT_EQ(idx.values(), c.expected) << n << " keys from " << c.keys[0];
        // The int version on keys that are whole numbers gives the same
        // permutation (0.5 truncates to 0, still the smallest).
        bool whole = true;
        std::vector<int> int_keys;
        for (double k : c.keys) {
            whole = whole && !std::isnan(k);
            int_keys.push_back(static_cast<int>(whole ? k : 0));
        }
        if (!whole) continue;
        Exact<int> ikeys(int_keys);
        Exact<int> iidx(n, -1);
        indexx_integer(n, ikeys.v(), iidx.v());
        EXPECT_EQ(iidx.values(), c.expected) << n << " int keys from " << int_keys[0];
    }
}

TEST(IndexSorting, EmptyInputTouchesNothing) {
    // Null vectors: any access would crash.
    for (int n : {0, -1, INT_MIN}) {
        indexx(n, nullptr, nullptr);
        indexx_integer(n, nullptr, nullptr);
        indexx_convert_double(n, nullptr, nullptr, nullptr);
        indexx_convert_integer(n, nullptr, nullptr, nullptr);
    }
    SUCCEED();
}

TEST(IndexSorting, ScatterPlacesEachElementAtItsIndex) {
    Exact<int> idx(std::vector<int>{2, 3, 1});
    Exact<int> source(std::vector<int>{1, 2, 3});
    Exact<int> destination(3, 0);
    indexx_convert_integer(3, idx.v(), source.v(), destination.v());
    EXPECT_EQ(destination.values(), (std::vector<int>{3, 1, 2}));  // ranks of (3, 1, 2)

    Exact<double> dsource(std::vector<double>{0.5, -1, 8});
    Exact<double> ddestination(3, 0.0);
    indexx_convert_double(3, idx.v(), dsource.v(), ddestination.v());
    EXPECT_EQ(ddestination.values(), (std::vector<double>{8, 0.5, -1}));

    // An index outside 1..n names no element and is passed over.
    Exact<int> bad(std::vector<int>{0, 4, 1, -7});
    Exact<int> four(std::vector<int>{10, 20, 30, 40});
    Exact<int> out(4, -1);
    indexx_convert_integer(4, bad.v(), four.v(), out.v());
    EXPECT_EQ(out.values(), (std::vector<int>{30, -1, -1, 20}));
    Exact<double> dfour(std::vector<double>{1, 2, 3, 4});
    Exact<double> dout(4, -1.0);
    Exact<int> wild(std::vector<int>{INT_MIN, INT_MAX, 2, 5});
    indexx_convert_double(4, wild.v(), dfour.v(), dout.v());
    EXPECT_EQ(dout.values(), (std::vector<double>{-1, 3, -1, -1}));
}

// idx is a permutation of 1..n.
bool is_permutation(const std::vector<int> &idx) {
    std::vector<char> seen(idx.size() + 1, 0);
    for (int i : idx) {
        if (i < 1 || i > static_cast<int>(idx.size()) || seen[i]) return false;
        seen[i] = 1;
    }
    return true;
}

TEST(IndexSorting, SortsManyKeysWithTiesIntoAPermutation) {
    struct Case {
        int seed;
        const char *keys;  // R code
    } cases[] = {
        {1, "floor(runif(1e5) * 1000)"},          // about 100 copies of each key
        {2, "sample(c(-1, 0, 2.5), 1e5, TRUE)"},  // three keys
        {3, "round(rnorm(1e5), 1)"},
    };
    for (const Case &c : cases) {
        harness::use_r_generator(c.seed);
        const std::vector<double> data = harness::r_doubles(std::string("x <- ") + c.keys + "; x");
        const std::vector<double> sorted = harness::r_doubles("sort(x)");
        const int n = static_cast<int>(data.size());
        Exact<double> keys(data);
        Exact<int> idx(n, 0);
        indexx(n, keys.v(), idx.v());
        const std::vector<int> order = idx.values();
        ASSERT_TRUE(is_permutation(order)) << c.keys;
        bool ascending = true;
        for (int i = 0; i < n; ++i) ascending = ascending && data[order[i] - 1] == sorted[i];
        EXPECT_TRUE(ascending) << c.keys;

        // The same keys as ints give the same permutation: one algorithm.
        std::vector<int> int_data;
        for (double k : data) int_data.push_back(static_cast<int>(std::lround(k * 10)));
        Exact<int> int_keys(int_data);
        Exact<int> int_idx(n, 0);
        indexx_integer(n, int_keys.v(), int_idx.v());
        EXPECT_EQ(int_idx.values(), order) << c.keys;

        // Scattering 1..n through the permutation gives each key's rank, and
        // reading the ranks back in key order gives 1..n again.
        std::vector<double> identity(n);
        for (int i = 0; i < n; ++i) identity[i] = i + 1;
        Exact<double> source(identity), ranks(n, 0.0);
        indexx_convert_double(n, idx.v(), source.v(), ranks.v());
        bool ranked = true;
        for (int i = 1; i <= n; ++i) ranked = ranked && ranks.v()[idx.v()[i]] == i;
        EXPECT_TRUE(ranked) << c.keys;
    }
}

TEST(IndexSorting, DistinctKeysGiveRsOrder) {
    harness::use_r_generator(42);
    const std::vector<double> data = harness::r_doubles("x <- rnorm(20001); x");
    const std::vector<double> order = harness::r_doubles("order(x)");
    const int n = static_cast<int>(data.size());
    Exact<double> keys(data);
    Exact<int> idx(n, 0);
    indexx(n, keys.v(), idx.v());
    std::vector<int> expected(order.begin(), order.end());
    EXPECT_EQ(idx.values(), expected);
}

TEST(IndexSorting, PresortedReversedAndConstantRuns) {
    const int n = 1025;
    struct Case {
        const char *what;
        double (*key)(int);
    } cases[] = {
        {"sorted", [](int i) { return static_cast<double>(i); }},
        {"reversed", [](int i) { return static_cast<double>(-i); }},
        {"constant", [](int) { return 3.0; }},
        {"sawtooth", [](int i) { return static_cast<double>(i % 7); }},
    };
    for (const Case &c : cases) {
        std::vector<double> data(n);
        for (int i = 0; i < n; ++i) data[i] = c.key(i + 1);
        Exact<double> keys(data);
        Exact<int> idx(n, 0);
        indexx(n, keys.v(), idx.v());
        const std::vector<int> order = idx.values();
        ASSERT_TRUE(is_permutation(order)) << c.what;
        for (int i = 1; i < n; ++i)
            ASSERT_LE(data[order[i - 1] - 1], data[order[i] - 1]) << c.what << " at " << i;
    }
}

}  // namespace
