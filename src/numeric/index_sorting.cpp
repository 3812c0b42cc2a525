// index_sorting.cpp - the permutation that puts a vector of keys in
// ascending order, and scatters through such a permutation.
//
// Heapsort on the index vector: in place, no working storage, no recursion,
// at most about 2 n log2 n key comparisons for every input (sorted, reversed
// and constant ones included). Comparisons are strict, which fixes the order
// of equal keys; the sort is not stable. Keys are only read.
#include "boundary.h"
#include "pemrix.h"

namespace pemrix {

namespace {

// idx[1..n] receives a permutation of 1..n with keys[idx[1]] <= ... <=
// keys[idx[n]]. A comparison involving a not-a-number key is false. For n = 1
// idx[1] = 1; for n <= 0 nothing is touched.
template <typename Key>
void heap_index_sort(int n, const Key *keys, int *idx) {
    for (int j = 1; j <= n; ++j) idx[j] = j;
    if (n < 2) return;
    int l = n / 2 + 1;
    int r = n;
    for (;;) {
        int t;
        if (l > 1) {
            // Building the heap: sift the element at l down.
            t = idx[--l];
        } else {
            // The heap's largest goes to position r; the last leaf is sifted
            // down from the root.
            t = idx[r];
            idx[r] = idx[1];
            if (--r == 1) {
                idx[1] = t;
                return;
            }
        }
        const Key q = keys[t];
        // Child positions run up to 2r, beyond the range of int for the
        // largest n.
        long long i = l;
        long long j = 2LL * l;
        while (j <= r) {
            if (j < r && keys[idx[j + 1]] > keys[idx[j]]) ++j;
            if (!(keys[idx[j]] > q)) break;
            idx[i] = idx[j];
            i = j;
            j += j;
        }
        idx[i] = t;
    }
}

// destination[idx[i]] = source[i] for i = 1..n. An entry of idx outside
// 1..n names no element of destination and is passed over.
template <typename T>
void scatter(int n, const int *idx, const T *source, T *destination) {
    for (int i = 1; i <= n; ++i) {
        const int to = idx[i];
        if (to >= 1 && to <= n) destination[to] = source[i];
    }
}

}  // namespace

}  // namespace pemrix

// idx receives the permutation of 1..n that reads the double keys in
// non-decreasing order (heapsort, O(n log n) in every case).
extern "C" void indexx(int n, const double *keys, int *idx) {
    return pemrix::host::guarded([&] {
        pemrix::heap_index_sort(n, keys, idx);
    });
}

// As indexx, for int keys.
extern "C" void indexx_integer(int n, const int *keys, int *idx) {
    return pemrix::host::guarded([&] {
        pemrix::heap_index_sort(n, keys, idx);
    });
}

// destination[idx[i]] = source[i]; with source[i] = i and idx from indexx,
// destination[j] is the rank of key j. Entries of idx outside 1..n are
// passed over.
extern "C" void indexx_convert_double(int n, const int *idx, const double *source,
                                      double *destination) {
    return pemrix::host::guarded([&] {
        pemrix::scatter(n, idx, source, destination);
    });
}

// As indexx_convert_double, for int vectors.
extern "C" void indexx_convert_integer(int n, const int *idx, const int *source, int *destination) {
    return pemrix::host::guarded([&] {
        pemrix::scatter(n, idx, source, destination);
    });
}
