// entry_points.cpp - the .Call entry points of the library's fits: the
// starts of each kind of session, and the run, result and release that
// every session shares, and the table of the contract's names.
//
//   .Call("pemrix_fit_run", handle, sweeps)   # list(done, status)
//   .Call("pemrix_fit_result", handle)        # the session's named list
//   .Call("pemrix_fit_release", handle)       # or leave it to R's collector
//   .Call("pemrix_contract")                  # list of character vectors
#define R_NO_REMAP
#include <Rinternals.h>

#include <cstdint>

#include "boundary.h"
#include "contract.h"
#include "r_entry_points.h"
#include "r_objects.h"
#include "session.h"
#include "starts.h"

namespace pemrix {
namespace r_api {

SEXP contract_table() {
    const int kinds = static_cast<int>(sizeof contract::kAllKinds / sizeof contract::kAllKinds[0]);
    SEXP table = PROTECT(host::new_list(kinds));
    SEXP names = PROTECT(host::new_strings(kinds));
    for (int k = 0; k < kinds; ++k) {
        const contract::ListKind &kind = *contract::kAllKinds[k];
        SEXP elements = PROTECT(host::new_strings(kind.count));
        for (int e = 0; e < kind.count; ++e) host::set_string(elements, e, kind.name(e));
        SET_VECTOR_ELT(table, k, elements);
        UNPROTECT(1);
        host::set_string(names, k, kind.kind);
    }
    host::call([&] { Rf_setAttrib(table, R_NamesSymbol, names); });
    UNPROTECT(2);
    return table;
}

namespace {

const char kCannotGoOn[] =
    "the fit was interrupted in the middle of a sweep and cannot go on; start a new one";

SEXP run_list(std::int64_t done, const gibbs::Status &status) {
    SEXP count = PROTECT(host::new_doubles(1));
    REAL(count)[0] = static_cast<double>(done);
    SEXP reported = PROTECT(status_of(status));
    const SEXP elements[] = {count, reported};
    SEXP made = list_of(contract::kRun, elements);
    UNPROTECT(2);
    return made;
}

}  // namespace
}  // namespace r_api
}  // namespace pemrix

using pemrix::host::guarded;
namespace ra = pemrix::r_api;

// Starts a fit of the conditional iteration from its named list: checks
// it, obtains the state, reads the data, sets the priors and draws the
// starting values.
extern "C" SEXP pemrix_podm0_start(SEXP fit) {
    return guarded([&] { return ra::podm0_start(fit); });
}

// Starts a chain of the Gibbs engine from its named list; draws nothing.
// list(handle, status): the handle is NULL when the status is not "ok".
extern "C" SEXP pemrix_gibbs_start(SEXP fit) {
    return guarded([&] { return ra::gibbs_start(fit); });
}

// Adds a chain to a chain of the Gibbs engine: the same model on the same
// rows (held once for all its chains), from another start. list(handle,
// status), as pemrix_gibbs_start.
extern "C" SEXP pemrix_gibbs_add_chain(SEXP handle, SEXP start) {
    return guarded([&] { return ra::gibbs_add_chain(handle, start); });
}

// Runs up to `sweeps` further sweeps of each chain in `handles`, the chains
// on threads of their own (as many at once as `threads` allows, each with
// the threads its control asked for), each from its stream: `seeds` holds
// each chain's .Random.seed, and the run returns them as they are after it.
// R's own .Random.seed is as it was. list(done, status, seeds), a value
// per chain.
extern "C" SEXP pemrix_fit_run_chains(SEXP handles, SEXP sweeps, SEXP seeds, SEXP threads) {
    return guarded([&] { return ra::run_chains(handles, sweeps, seeds, threads); });
}

// Runs up to `sweeps` further sweeps, after a check for a user's interrupt:
// list(done, status), the sweeps done so far and why the chain stopped, if
// it did.
extern "C" SEXP pemrix_fit_run(SEXP handle, SEXP sweeps) {
    return guarded([&] {
        ra::Session *s = ra::session_of(handle);
        if (s->broken) {
            if (!s->keeps_results_when_interrupted()) pemrix::host::refuse(ra::kCannotGoOn);
            return ra::run_list(s->done(), ra::interrupted_status(s->done()));
        }
        if (TYPEOF(sweeps) != REALSXP && TYPEOF(sweeps) != INTSXP)
            pemrix::host::refuse("`sweeps` must be a number");
        if (XLENGTH(sweeps) != 1) pemrix::host::refuse("`sweeps` must be one number");
        double count = 0.0;
        pemrix::host::call([&] { count = Rf_asReal(sweeps); });
        if (!(count >= 0.0)) pemrix::host::refuse("`sweeps` must be a non-negative number");
        const std::int64_t want =
            count >= 9.0e18 ? INT64_MAX : static_cast<std::int64_t>(count);
        // An interrupt that came while R ran between pieces (R's evaluator
        // looks for one only every thousand evaluations) or during the last
        // piece (too short to reach a check of its own) ends the fit here,
        // before a sweep is begun.
        pemrix::host::check_interrupt();
        s->broken = true;
        const std::int64_t done = s->run(want);
        s->broken = false;
        return ra::run_list(done, s->status());
    });
}

// The results of a fit so far (the session's named list).
extern "C" SEXP pemrix_fit_result(SEXP handle) {
    return guarded([&] {
        ra::Session *s = ra::session_of(handle);
        if (s->broken && !s->keeps_results_when_interrupted())
            pemrix::host::refuse(ra::kCannotGoOn);
        return s->result();
    });
}

// Releases the fit's storage at once (and closes its files); a released
// handle refuses further use.
extern "C" SEXP pemrix_fit_release(SEXP handle) {
    return guarded([&]() -> SEXP {
        ra::check_handle(handle);
        ra::release(handle);
        return R_NilValue;
    });
}

// The contract's table of names, one character vector per kind of list.
extern "C" SEXP pemrix_contract(void) {
    return guarded([&] { return ra::contract_table(); });
}
