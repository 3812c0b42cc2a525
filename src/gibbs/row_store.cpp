// row_store.cpp - the design's rows in every term's level order (see
// row_store.h). Each order comes from a stable counting sort of its codes,
// so that the rows of each level keep the order in which they were given;
// the rows are then copied to their places by the team's threads.
#include "gibbs/row_store.h"

#include <cstdint>
#include <cstring>

#include "boundary.h"
#include "numeric/checks.h"

namespace pemrix {
namespace gibbs {

namespace {

// The given rows one task of the copy places in the orders.
constexpr std::size_t kCopyChunk = std::size_t(1) << 16;

Status no_storage(const char *what) {
    return Status::failure(StatusCode::storage, 0.0,
                           "the sampler could not obtain the storage of %s", what);
}

// Consecutive levels into ranges of at least kRangeRows rows or kRangeLevels
// levels; the boundaries go to ranges (at most levels + 1 of them), and the
// number of ranges is returned.
int cut_ranges(const int *start, int levels, int *ranges) {
    int count = 0;
    ranges[0] = 0;
    int first = 0;
    for (int l = 0; l < levels; ++l) {
        const bool full = start[l + 1] - start[first] >= kRangeRows || l + 1 - first >= kRangeLevels;
        if (full || l + 1 == levels) {
            ranges[++count] = l + 1;
            first = l + 1;
        }
    }
    return count;
}

// Whether two arrays hold the same bytes, compared in pieces between looks
// for a user's interrupt.
bool same_bytes(const void *a, const void *b, std::size_t bytes) {
    const std::size_t piece = std::size_t(1) << 22;
    const char *x = static_cast<const char *>(a), *y = static_cast<const char *>(b);
    for (std::size_t at = 0; at < bytes; at += piece) {
        host::poll_interrupt(std::int64_t(1) << 19);
        const std::size_t n = bytes - at < piece ? bytes - at : piece;
        if (std::memcmp(x + at, y + at, n) != 0) return false;
    }
    return true;
}

bool same_codes(const int *a, const int *b, int rows) {
    return a == b || same_bytes(a, b, sizeof(int) * static_cast<std::size_t>(rows));
}

}  // namespace

Status RowStore::build(const Design &d, host::Team &team, bool weighted) {
    rows_ = d.rows;
    weighted_ = weighted || d.weights != nullptr;
    fixed_intercept_ = d.intercept;
    const std::size_t N = static_cast<std::size_t>(d.rows);
    const int p = d.fixed();
    if (!terms_.obtain(static_cast<std::size_t>(d.term_count))) return no_storage("its terms");

    // The stored columns: each passed column once, a column with the same
    // values as an earlier one at the earlier one's slot.
    long long passed = d.fixed_column_count;
    for (int k = 0; k < d.term_count; ++k) passed += d.terms[k].column_count;
    OwnedBlock<const double *> stored;
    if (!stored.obtain(static_cast<std::size_t>(passed)) ||
        !fixed_slots_.obtain_filled(static_cast<std::size_t>(p), 0))
        return no_storage("its columns");
    int distinct = 0;
    auto slot_of = [&](const double *column) {
        for (int s = 0; s < distinct; ++s)
            if (stored[static_cast<std::size_t>(s)] == column ||
                same_bytes(stored[static_cast<std::size_t>(s)], column, sizeof(double) * N))
                return s;
        stored[static_cast<std::size_t>(distinct)] = column;
        return distinct++;
    };
    const int fixed_ones = d.intercept ? 1 : 0;
    for (int c = 0; c < d.fixed_column_count; ++c)
        fixed_slots_[static_cast<std::size_t>(fixed_ones + c)] = slot_of(d.fixed_columns[c]);
    for (int k = 0; k < d.term_count; ++k) {
        TermRows &t = terms_[static_cast<std::size_t>(k)];
        const TermDesign &term = d.terms[k];
        t.levels = term.levels;
        t.intercept = term.intercept;
        t.dim = term.dim();
        if (!t.own_slots.obtain_filled(static_cast<std::size_t>(t.dim), 0))
            return no_storage("its columns");
        const int ones = term.intercept ? 1 : 0;
        for (int c = 0; c < term.column_count; ++c)
            t.own_slots[static_cast<std::size_t>(ones + c)] = slot_of(term.columns[c]);
        t.slots = t.own_slots.get();
    }
    long long width = distinct;

    // One order, and one code, per distinct code vector; a term with the
    // codes of an earlier one shares its order.
    OwnedBlock<int> first_of_order;
    if (!first_of_order.obtain(static_cast<std::size_t>(d.term_count))) return no_storage("its terms");
    int orders = 0;
    for (int k = 0; k < d.term_count; ++k) {
        TermRows &t = terms_[static_cast<std::size_t>(k)];
        t.order = -1;
        for (int o = 0; o < orders && t.order < 0; ++o) {
            const TermDesign &earlier = d.terms[first_of_order[static_cast<std::size_t>(o)]];
            if (earlier.levels == d.terms[k].levels && same_codes(earlier.codes, d.terms[k].codes, d.rows))
                t.order = o;
        }
        if (t.order < 0) {
            first_of_order[static_cast<std::size_t>(orders)] = k;
            t.order = orders++;
        }
    }
    if (!checks::fits_in_int({width}) ||
        !checks::fits_in_bytes({width + orders, d.rows, orders}, sizeof(double)))
        return Status::failure(StatusCode::too_large, 0.0,
                               "the design of %d rows and %lld values per row is too large for "
                               "the sampler's storage",
                               d.rows, width);
    width_ = static_cast<int>(width);

    if (!orders_.obtain(static_cast<std::size_t>(orders))) return no_storage("its orders");
    for (int o = 0; o < orders; ++o) {
        const Status sorted = sort_order(d, o, d.terms[first_of_order[static_cast<std::size_t>(o)]]);
        if (!sorted.ok()) return sorted;
    }
    // Each chunk of given rows goes to its places in every order; the
    // chunks are shared among the team's threads (every row has its own
    // places, so the store is the same whoever copies what).
    const long chunks = static_cast<long>((N + kCopyChunk - 1) / kCopyChunk);
    const std::size_t W = static_cast<std::size_t>(width_);
    team.run(chunks, [&](long chunk, int) {
        const std::size_t first = static_cast<std::size_t>(chunk) * kCopyChunk;
        const std::size_t last = first + kCopyChunk < N ? first + kCopyChunk : N;
        host::poll_interrupt(static_cast<std::int64_t>((last - first) * W) * orders);
        for (int o = 0; o < orders; ++o) {
            RowOrder &order = orders_[static_cast<std::size_t>(o)];
            for (std::size_t row = first; row < last; ++row) {
                const std::size_t at = static_cast<std::size_t>(order.position_of[row]);
                const std::size_t i = d.order != nullptr ? static_cast<std::size_t>(d.order[row] - 1) : row;
                double *record = order.records.get() + at * W;
                order.response[at] = d.offset != nullptr ? d.response[i] - d.offset[i] : d.response[i];
                if (weighted_) order.weights[at] = d.weights != nullptr ? d.weights[i] : 1.0;
                for (int s = 0; s < distinct; ++s)
                    record[s] = stored[static_cast<std::size_t>(s)][i];
                for (int other = 0; other < orders; ++other) {
                    if (other == o) continue;
                    const int *codes = d.terms[first_of_order[static_cast<std::size_t>(other)]].codes;
                    order.codes[static_cast<std::size_t>(other < o ? other : other - 1) * N + at] = codes[i] - 1;
                }
            }
        }
    });
    // Where each position of a term's order lies in the previous term's.
    const int carried_terms = detail::carried_terms > 3 ? detail::carried_terms : 3;
    carried_ = d.term_count >= carried_terms;
    if (carried_) {
        for (int k = 1; k < d.term_count; ++k) {
            TermRows &t = terms_[static_cast<std::size_t>(k)];
            const int from = terms_[static_cast<std::size_t>(k - 1)].order;
            if (t.order == from) continue;
            if (!t.own_carry_from.obtain(N)) return no_storage("the rows");
            int *carry = t.own_carry_from.get();
            const int *to_position = orders_[static_cast<std::size_t>(t.order)].position_of.get();
            const int *from_position = orders_[static_cast<std::size_t>(from)].position_of.get();
            team.run(chunks, [&](long chunk, int) {
                const std::size_t first = static_cast<std::size_t>(chunk) * kCopyChunk;
                const std::size_t last = first + kCopyChunk < N ? first + kCopyChunk : N;
                host::poll_interrupt(static_cast<std::int64_t>(last - first));
                for (std::size_t row = first; row < last; ++row)
                    carry[to_position[row]] = from_position[row];
            });
            t.carry_from = carry;
        }
    }
    for (int k = 0; k < d.term_count; ++k) {
        TermRows &t = terms_[static_cast<std::size_t>(k)];
        const RowOrder &order = orders_[static_cast<std::size_t>(t.order)];
        t.records = order.records.get();
        t.response = order.response.get();
        t.weights = weighted_ ? order.weights.get() : nullptr;
        t.start = order.start.get();
        t.range_start = order.range_start.get();
        t.ranges = order.ranges;
    }
    return Status();
}

// The term's order: a stable counting sort of the rows by its codes.
Status RowStore::sort_order(const Design &d, int o, const TermDesign &term) {
    RowOrder &order = orders_[static_cast<std::size_t>(o)];
    const std::size_t N = static_cast<std::size_t>(d.rows);
    const std::size_t levels = static_cast<std::size_t>(term.levels);
    if (!order.start.obtain_filled(levels + 1, 0) || !order.position_of.obtain(N) ||
        !order.range_start.obtain(levels + 1) ||
        !order.records.obtain(N * static_cast<std::size_t>(width_)) || !order.response.obtain(N) ||
        !order.weights.obtain(weighted_ ? N : 0) || !order.codes.obtain((orders_.size() - 1) * N))
        return no_storage("the rows");
    int *start = order.start.get();
    const int *given_order = d.order;
    auto given = [given_order](std::size_t i) {
        return given_order != nullptr ? static_cast<std::size_t>(given_order[i] - 1) : i;
    };
    for (std::size_t i = 0; i < N; ++i) {
        if ((i & 0xfffff) == 0) host::poll_interrupt(std::int64_t(1) << 20);
        ++start[term.codes[given(i)]];
    }
    int running = 0;
    for (std::size_t l = 0; l < levels; ++l) {
        const int count = start[l + 1];
        start[l] = running;
        running += count;
    }
    start[levels] = running;
    for (std::size_t i = 0; i < N; ++i) {
        if ((i & 0xfffff) == 0) host::poll_interrupt(std::int64_t(1) << 20);
        order.position_of[i] = start[term.codes[given(i)] - 1]++;
    }
    for (std::size_t l = levels; l > 0; --l) start[l] = start[l - 1];
    start[0] = 0;
    order.ranges = cut_ranges(start, term.levels, order.range_start.get());
    return Status();
}

namespace detail {
int carried_terms = kCarriedTerms;
}

namespace testing {
void set_carried_terms(int terms) { detail::carried_terms = terms; }
}  // namespace testing

double RowStore::response(std::size_t i) const {
    return orders_[0].response[static_cast<std::size_t>(orders_[0].position_of[i])];
}

void RowStore::set_response(std::size_t i, double value) {
    for (std::size_t o = 0; o < orders_.size(); ++o) {
        RowOrder &order = orders_[o];
        order.response[static_cast<std::size_t>(order.position_of[i])] = value;
    }
}

double RowStore::weight(std::size_t i) const {
    return weighted_ ? orders_[0].weights[static_cast<std::size_t>(orders_[0].position_of[i])] : 1.0;
}

void RowStore::set_weight(std::size_t i, double value) {
    if (!weighted_) return;
    for (std::size_t o = 0; o < orders_.size(); ++o) {
        RowOrder &order = orders_[o];
        order.weights[static_cast<std::size_t>(order.position_of[i])] = value;
    }
}

}  // namespace gibbs
}  // namespace pemrix
