// row_store.h - the rows of the design in the sampler's own compact form:
// for every term the rows in the order of its levels (stable, so each level
// keeps its rows in row order), so that every pass reads its term's rows
// one after another. Terms with the same codes share one order. No column
// of ones is stored, a column with the values of an earlier one (a random
// slope on a fixed covariate) is stored once, and the codes are 32-bit.
//
// An order holds a record of doubles per row (the distinct columns), the
// 0-based level codes of the other orders' terms (32-bit, one array per
// other order; a term's own level is where its row lies), and the working
// response z = y - offset and, when the rows are weighted, their precision
// weights: the values through which a response enters the sweeps, written
// for every order by one writer each (set_response, set_weight), as a
// latent response of another family would be. The records and codes never
// change once built, so chains may share them.
//
// A design of kCarriedTerms terms or more also holds, for every term after
// the first whose order differs from the term before's, where each of its
// positions lies in that term's order (carry_from): the passes of such
// designs carry the rows' partial residual from one term's order to the
// next (row_pass.h) instead of summing all other terms' fits at every row.
//
// The store's rows are the sampler's (the design's given rows in the
// design's order, when it has one): row i below is the sampler's row i.
//
// The levels of each term are cut into ranges: consecutive levels holding
// together at least kRangeRows rows or kRangeLevels levels (the last range
// may hold fewer). The partition depends on the design alone, so that the
// work of a range is the same whoever runs it, and a range is the unit of
// the work that threads share.
#ifndef PEMRIX_GIBBS_ROW_STORE_H
#define PEMRIX_GIBBS_ROW_STORE_H

#include <cstddef>
#include <cstring>

#include "gibbs/model.h"
#include "gibbs/status.h"
#include "numeric/owned_block.h"
#include "team.h"

namespace pemrix {
namespace gibbs {

constexpr int kRangeRows = 1 << 14;
constexpr int kRangeLevels = 1 << 12;
// From this many terms on the passes carry the partial residual. The
// carried residual costs a read per row and pass at a scattered place of an
// array of 8 bytes a row, which at 10^6 rows costs more than summing up to
// four other terms' fits afresh (bench/README.md, "Terms").
constexpr int kCarriedTerms = 6;

namespace detail {
extern int carried_terms;  // kCarriedTerms, unless a test asks for another
}

namespace testing {
// Makes the passes of designs of `terms` terms or more (3 at the least)
// carry the partial residual (kCarriedTerms restores the library's
// choice), for the tests
// that compare the two ways on small designs; read when a store or a chain
// is built.
void set_carried_terms(int terms);
}  // namespace testing

// The rows in one term's level order, and where each row went.
struct RowOrder {
    OwnedBlock<double> records;   // rows x width
    OwnedBlock<int> codes;        // (orders - 1) x rows: the other orders' codes
    OwnedBlock<double> response;  // z, rows
    OwnedBlock<double> weights;   // rows (weighted designs; empty otherwise)
    OwnedBlock<int> position_of;  // the position of each given row
    OwnedBlock<int> start;        // levels + 1: where each level's rows begin
    OwnedBlock<int> range_start;  // ranges + 1: the first level of each range
    int ranges = 0;
};

// One term's view of the stored rows.
struct TermRows {
    int levels = 0;
    bool intercept = false;
    int dim = 0;
    // The record slot of each covariate (entry 0 unused for an intercept).
    const int *slots = nullptr;
    int order = 0;                 // the order of the term's levels among the store's
    const double *records = nullptr;   // its order's records
    const double *response = nullptr;  // its order's working response
    const double *weights = nullptr;   // its order's weights, or null
    const int *start = nullptr;        // its levels' first positions (levels + 1)
    const int *range_start = nullptr;
    int ranges = 0;
    // For each position, the position of the same row in the previous
    // term's order; null for the first term, a term in the previous one's
    // order, and designs whose passes do not carry the residual.
    const int *carry_from = nullptr;

    OwnedBlock<int> own_slots;
    OwnedBlock<int> own_carry_from;
};

class RowStore {
  public:
    RowStore() = default;
    RowStore(const RowStore &) = delete;
    RowStore &operator=(const RowStore &) = delete;

    // Copies the design (whose codes and values the caller has checked)
    // into the store, the rows shared among the team's threads, with
    // weights when the design has them or `weighted` asks for them (all 1
    // then, for a latent response to write). A block that cannot be
    // obtained gives a storage status.
    Status build(const Design &design, host::Team &team, bool weighted = false);

    int rows() const { return rows_; }
    int width() const { return width_; }
    bool weighted() const { return weighted_; }
    // Whether the passes carry the partial residual (carry_from is set).
    bool carried() const { return carried_; }
    // Whether x_i starts with an intercept (a 1 that is not stored), and the
    // record slot of each of its covariates (entry 0 unused then).
    bool fixed_intercept() const { return fixed_intercept_; }
    const int *fixed_slots() const { return fixed_slots_.get(); }
    int term_count() const { return static_cast<int>(terms_.size()); }
    const TermRows &term(int k) const { return terms_[static_cast<std::size_t>(k)]; }
    int order_count() const { return static_cast<int>(orders_.size()); }
    // The 0-based level codes of order `of`'s term at the positions of order
    // o (o != of).
    const int *codes(int o, int of) const {
        return orders_[static_cast<std::size_t>(o)].codes.get() +
               static_cast<std::size_t>(of < o ? of : of - 1) * static_cast<std::size_t>(rows_);
    }
    // Record `position` of order o (the first term's order is 0), and its
    // working response and weight.
    const double *record(int o, std::size_t position) const {
        return orders_[static_cast<std::size_t>(o)].records.get() +
               position * static_cast<std::size_t>(width_);
    }
    double response_at(int o, std::size_t position) const {
        return orders_[static_cast<std::size_t>(o)].response[position];
    }
    double weight_at(int o, std::size_t position) const {
        return weighted_ ? orders_[static_cast<std::size_t>(o)].weights[position] : 1.0;
    }
    // The position of row i in order o.
    std::size_t position(int o, std::size_t i) const {
        return static_cast<std::size_t>(orders_[static_cast<std::size_t>(o)].position_of[i]);
    }
    // The working response of given row i, and its one writer (every order).
    double response(std::size_t i) const;
    void set_response(std::size_t i, double value);
    // The precision weight of given row i (1 when the rows are not
    // weighted), and its one writer (every order; weighted stores only).
    // Sampler::form_cross_products() forms the sums that depend on the
    // weights again.
    double weight(std::size_t i) const;
    void set_weight(std::size_t i, double value);

    // Covariate k of a record whose slots are given, the first of them an
    // intercept when ones is 1.
    static double covariate(const double *record, const int *slots, int ones, int k) {
        return k < ones ? 1.0 : record[slots[k]];
    }

  private:
    Status sort_order(const Design &design, int o, const TermDesign &term);

    int rows_ = 0, width_ = 0;
    bool weighted_ = false, fixed_intercept_ = false, carried_ = false;
    OwnedBlock<int> fixed_slots_;
    OwnedArray<RowOrder> orders_;
    OwnedArray<TermRows> terms_;
};

}  // namespace gibbs
}  // namespace pemrix

#endif
