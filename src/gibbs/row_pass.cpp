// row_pass.cpp - the pass over a term's rows (see row_pass.h), compiled for
// the small orders of orders.h and for one other term of order 1 or 2, the
// shapes of most designs; any other shape runs the same arithmetic with int
// bounds. A pass forms r afresh from the other terms' fits, or from the
// previous pass's kept r (the carried residual), and may keep its own.
#include "gibbs/row_pass.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "boundary.h"
#include "gibbs/orders.h"

namespace pemrix {
namespace gibbs {

namespace {

// The rows between two looks for a user's interrupt in a long level.
constexpr int kPollRows = 1 << 14;
// How many rows ahead a pass asks for the effects of far terms.
constexpr int kAhead = 32;

// Accumulators of a level's sums: in registers when the order is known at
// compile time, in the level's own storage otherwise. The terms and their
// order are the same either way.
template <typename Order>
struct Accumulator {
    double value[Order::value > 0 ? Order::value : 1];
    double *stored;
    explicit Accumulator(double *into) : stored(into) {
        for (int k = 0; k < Order::value; ++k) value[k] = 0.0;
    }
    double &operator[](int k) { return value[k]; }
    void store() {
        for (int k = 0; k < Order::value; ++k) stored[k] = value[k];
    }
};

template <>
struct Accumulator<int> {
    double *stored;
    Accumulator(double *into, int n) : stored(into) {
        for (int k = 0; k < n; ++k) stored[k] = 0.0;
    }
    double &operator[](int k) { return stored[k]; }
    void store() {}
};

template <typename Order>
Accumulator<Order> accumulator(double *into, Order) {
    return Accumulator<Order>(into);
}
inline Accumulator<int> accumulator(double *into, int n) { return Accumulator<int>(into, n); }

// A row's covariate k: 1 for an intercept (k = 0), else the record's value
// at its slot. With Ones the intercept is known to be there (the common
// shape, compiled without a test).
template <bool Ones>
inline double covariate(const double *record, const int *slots, int ones, int k) {
    if (Ones) return k == 0 ? 1.0 : record[slots[k]];
    return k < ones ? 1.0 : record[slots[k]];
}

// The slots of up to kSlots covariates, copied where the compiler keeps
// them for a whole pass.
constexpr int kSlots = 8;
struct Slots {
    int at[kSlots];
    const int *all;
    template <typename Order>
    Slots(const int *slots, Order n) : all(slots) {
        for (int k = 0; k < n && k < kSlots; ++k) at[k] = slots[k];
    }
    const int *get(int n) const { return n <= kSlots ? at : all; }
};

// The other terms' fit of a row, as a sum that starts at 0 and adds each
// coefficient's product in term order.
template <bool Ones, typename Order>
inline double add_fit(double sum, const OtherTerm &t, const double *record, int i, int l, Order q) {
    // A term on the pass's own codes is at the level being passed.
    const int code = t.codes != nullptr ? t.codes[i] : l;
    const double *c = t.effects + static_cast<std::size_t>(code) * q;
    const int ones = t.intercept ? 1 : 0;
    for (int k = 0; k < q; ++k) sum += covariate<Ones>(record, t.slots, ones, k) * c[k];
    return sum;
}

template <bool Ones>
struct NoOthers {
    double fit(const double *, int, int) const { return 0.0; }
    void prefetch(int) const {}
};

// Effects of more levels than this many bytes do not stay in a core's own
// caches beside the rows streaming by: a pass asks for a row's effects some
// rows ahead of their use.
constexpr std::size_t kFarEffects = std::size_t(1) << 18;

template <typename Order>
inline void prefetch_effects(const OtherTerm &t, int i, Order q) {
    if (t.codes != nullptr) __builtin_prefetch(t.effects + static_cast<std::size_t>(t.codes[i]) * q);
}

template <bool Ones, typename Order>
struct OneOther {
    OtherTerm term;
    Order q;
    Slots slots;
    bool far;
    OneOther(const OtherTerm &t, Order order)
        : term(t), q(order), slots(t.slots, order),
          far(static_cast<std::size_t>(t.levels) * static_cast<std::size_t>(t.dim) * sizeof(double) > kFarEffects) {
        term.slots = slots.get(q);
    }
    double fit(const double *record, int i, int l) const { return add_fit<Ones>(0.0, term, record, i, l, q); }
    void prefetch(int i) const {
        if (far) prefetch_effects(term, i, q);
    }
};

// Count other terms of one compiled order each, in term order.
template <bool Ones, typename Order, int Count>
struct FixedOthers {
    OtherTerm terms[Count];
    int slots[Count][Order::value];  // each term's slots, held where the pass keeps them
    Order q;
    bool far;
    FixedOthers(const OtherTerm *t, Order order) : q(order), far(false) {
        for (int k = 0; k < Count; ++k) {
            terms[k] = t[k];
            for (int j = 0; j < Order::value; ++j) slots[k][j] = t[k].slots[j];
            terms[k].slots = slots[k];
            far = far || static_cast<std::size_t>(t[k].levels) * static_cast<std::size_t>(t[k].dim) *
                                 sizeof(double) > kFarEffects;
        }
    }
    double fit(const double *record, int i, int l) const {
        double sum = 0.0;
        for (int t = 0; t < Count; ++t) sum = add_fit<Ones>(sum, terms[t], record, i, l, q);
        return sum;
    }
    void prefetch(int i) const {
        if (!far) return;
        for (int t = 0; t < Count; ++t) prefetch_effects(terms[t], i, q);
    }
};

// Several other terms of one compiled order each.
template <bool Ones, typename Order>
struct ManyOthersOf {
    const OtherTerm *terms;
    int count;
    Order q;
    double fit(const double *record, int i, int l) const {
        double sum = 0.0;
        for (int t = 0; t < count; ++t) sum = add_fit<Ones>(sum, terms[t], record, i, l, q);
        return sum;
    }
    void prefetch(int) const {}
};

template <bool Ones>
struct ManyOthers {
    const OtherTerm *terms;
    int count;
    double fit(const double *record, int i, int l) const {
        double sum = 0.0;
        for (int t = 0; t < count; ++t) sum = add_fit<Ones>(sum, terms[t], record, i, l, terms[t].dim);
        return sum;
    }
    void prefetch(int) const {}
};

// Where a pass's r comes from, and whether the pass keeps it.
enum class Source { fresh, fresh_kept, carried, carried_kept };

constexpr bool is_carried(Source s) { return s == Source::carried || s == Source::carried_kept; }
constexpr bool is_kept(Source s) { return s == Source::fresh_kept || s == Source::carried_kept; }

template <bool WithResidualSum, bool Ones, Source From, typename P, typename Q, typename Others>
double pass_kernel(const Pass &d, int first, int last, P p, Q q, const Others &others) {
    const RowStore &store = *d.store;
    const TermRows &own = *d.own;
    const double *records = own.records;
    const double *response = own.response;
    const double *weights = own.weights;
    const std::size_t width = static_cast<std::size_t>(store.width());
    const bool weighted = weights != nullptr;
    const int fixed_ones = store.fixed_intercept() ? 1 : 0;
    const Slots fixed_slots(store.fixed_slots(), p);
    const int *xs_at = fixed_slots.get(p);
    const int own_ones = own.intercept ? 1 : 0;
    const Slots own_slots(own.slots, q);
    const int *ws_at = own_slots.get(q);
    const double *carried_in = d.carried_in;
    const int *carry_from = d.carry_from;
    double *carried_out = d.carried_out;
    // The kept r of the previous order is read at scattered places: asked
    // for some rows ahead, across the range's levels.
    const int range_end = own.start[last];
    double residual_sum = 0.0;
    // A user's interrupt is seen within the pass, however many rows a level
    // has: the rows passed are counted at least every kPollRows rows, and
    // those of small levels together (a row counts its record's values and
    // its response).
    const std::int64_t row_units = static_cast<std::int64_t>(width + 2);
    int unpolled = 0;
    for (int l = first; l < last; ++l) {
        const int begin = own.start[l], end = own.start[l + 1];
        auto ws = accumulator(d.own_stat + static_cast<std::size_t>(l) * q, q);
        auto xs = accumulator(d.fixed_stat + static_cast<std::size_t>(l) * p, p);
        const double *b = d.own_effects + static_cast<std::size_t>(l) * q;
        for (int chunk = begin, chunk_end; chunk < end; chunk = chunk_end) {
            chunk_end = end - chunk > kPollRows - unpolled ? chunk + (kPollRows - unpolled) : end;
            unpolled += chunk_end - chunk;
            if (unpolled == kPollRows) {
                host::poll_interrupt(static_cast<std::int64_t>(unpolled) * row_units);
                unpolled = 0;
            }
            for (int i = chunk; i < chunk_end; ++i) {
                const double *record = records + static_cast<std::size_t>(i) * width;
                if (i + kAhead < end) others.prefetch(i + kAhead);
                double r;
                if constexpr (is_carried(From)) {
                    if (carry_from != nullptr) {
                        if (i + kAhead < range_end) __builtin_prefetch(carried_in + carry_from[i + kAhead]);
                        r = carried_in[carry_from[i]];
                    } else {
                        r = carried_in[i];
                    }
                    double own_fit = 0.0;
                    for (int k = 0; k < q; ++k)
                        own_fit += covariate<Ones>(record, ws_at, own_ones, k) * b[k];
                    r = (r + own_fit) - others.fit(record, i, l);
                } else {
                    r = response[i] - others.fit(record, i, l);
                }
                if constexpr (is_kept(From)) carried_out[i] = r;
                const double omega = weighted ? weights[i] : 1.0;
                if (WithResidualSum) {
                    double fixed_fit = 0.0, own_fit = 0.0;
                    for (int k = 0; k < p; ++k)
                        fixed_fit += covariate<Ones>(record, xs_at, fixed_ones, k) * d.beta[k];
                    for (int k = 0; k < q; ++k)
                        own_fit += covariate<Ones>(record, ws_at, own_ones, k) * b[k];
                    const double e = (r - fixed_fit) - own_fit;
                    residual_sum += (omega * e) * e;
                }
                const double weighted_r = omega * r;
                for (int k = 0; k < p; ++k)
                    xs[k] += covariate<Ones>(record, xs_at, fixed_ones, k) * weighted_r;
                for (int k = 0; k < q; ++k)
                    ws[k] += covariate<Ones>(record, ws_at, own_ones, k) * weighted_r;
            }
        }
        ws.store();
        xs.store();
    }
    if (unpolled > 0) host::poll_interrupt(static_cast<std::int64_t>(unpolled) * row_units);
    return residual_sum;
}

template <bool Ones, Source From = Source::fresh, typename P, typename Q, typename Others>
double run_kernel(const Pass &d, int first, int last, bool with_residual_sum, P p, Q q,
                  const Others &others) {
    return with_residual_sum ? pass_kernel<true, Ones, From>(d, first, last, p, q, others)
                             : pass_kernel<false, Ones, From>(d, first, last, p, q, others);
}

// A pass of K - 1 >= 2 other terms, r formed afresh and kept or not.
template <bool Ones, typename P, typename Q, typename Others>
double run_fresh(const Pass &d, int first, int last, bool with_residual_sum, P p, Q q,
                 const Others &others) {
    return d.carried_out != nullptr
               ? run_kernel<Ones, Source::fresh_kept>(d, first, last, with_residual_sum, p, q, others)
               : run_kernel<Ones, Source::fresh>(d, first, last, with_residual_sum, p, q, others);
}

template <bool Ones>
double pass_shape(const Pass &d, int first, int last, bool with_residual_sum) {
    double residual_sum = 0.0;
    with_fixed_order(d.fixed, [&](auto p) {
        with_term_order(d.own->dim, [&](auto q) {
            if (d.carried_in != nullptr) {
                // r from the kept one: the previous term is the one other.
                with_term_order(d.others[0].dim, [&](auto q_other) {
                    const OneOther<Ones, decltype(q_other)> other(d.others[0], q_other);
                    residual_sum =
                        d.carried_out != nullptr
                            ? run_kernel<Ones, Source::carried_kept>(d, first, last, with_residual_sum, p, q, other)
                            : run_kernel<Ones, Source::carried>(d, first, last, with_residual_sum, p, q, other);
                });
            } else if (d.other_count == 0) {
                residual_sum =
                    run_kernel<Ones>(d, first, last, with_residual_sum, p, q, NoOthers<Ones>());
            } else if (d.other_count == 1) {
                with_term_order(d.others[0].dim, [&](auto q_other) {
                    const OneOther<Ones, decltype(q_other)> other(d.others[0], q_other);
                    residual_sum = run_kernel<Ones>(d, first, last, with_residual_sum, p, q, other);
                });
            } else {
                // Other terms of one order (intercepts, or one slope each)
                // take the compiled loop.
                int order = d.others[0].dim;
                for (int t = 1; t < d.other_count; ++t)
                    if (d.others[t].dim != order) order = 0;
                if (!detail::generic_kernels && (order == 1 || order == 2)) {
                    with_term_order(order, [&](auto q_other) {
                        if constexpr (!std::is_same<decltype(q_other), int>::value) {
                            using QO = decltype(q_other);
                            switch (d.other_count) {
                                case 2:
                                    residual_sum = run_fresh<Ones>(d, first, last, with_residual_sum, p, q,
                                                                    FixedOthers<Ones, QO, 2>(d.others, q_other));
                                    return;
                                case 3:
                                    residual_sum = run_fresh<Ones>(d, first, last, with_residual_sum, p, q,
                                                                    FixedOthers<Ones, QO, 3>(d.others, q_other));
                                    return;
                                case 4:
                                    residual_sum = run_fresh<Ones>(d, first, last, with_residual_sum, p, q,
                                                                    FixedOthers<Ones, QO, 4>(d.others, q_other));
                                    return;
                                default: break;
                            }
                            const ManyOthersOf<Ones, QO> others{d.others, d.other_count, q_other};
                            residual_sum =
                                run_fresh<Ones>(d, first, last, with_residual_sum, p, q, others);
                        }
                    });
                } else {
                    const ManyOthers<Ones> others{d.others, d.other_count};
                    residual_sum = run_fresh<Ones>(d, first, last, with_residual_sum, p, q, others);
                }
            }
        });
    });
    return residual_sum;
}

}  // namespace

double pass_levels(const Pass &d, int first, int last, bool with_residual_sum) {
    // Every covariate list starts with an intercept: the common shape.
    bool ones = d.own->intercept && (d.fixed == 0 || d.store->fixed_intercept());
    for (int t = 0; t < d.other_count; ++t) ones = ones && d.others[t].intercept;
    return ones ? pass_shape<true>(d, first, last, with_residual_sum)
                : pass_shape<false>(d, first, last, with_residual_sum);
}

}  // namespace gibbs
}  // namespace pemrix
