// gibbs_session.cpp - the Gibbs engine's session and its start from R's
// named list:
//
//   started <- .Call("pemrix_gibbs_start", fit)  # list(handle, status)
//   .Call("pemrix_fit_run", started$handle, sweeps)  # list(done, status)
//   .Call("pemrix_fit_result", started$handle)
//
// fit (contract.h, kGibbsStart): response, fixed, terms, prior, start,
// control. Every element is checked with its path before the engine is
// built; a refusal, a design too large and storage that cannot be had come
// back as the status with a NULL handle, never as console text.
#include "gibbs_session.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "chain_threads.h"
#include "host_random.h"
#include "list_reader.h"
#include "r_objects.h"
#include "starts.h"

namespace pemrix {
namespace r_api {

namespace gb = gibbs;

// A sampler that rejects its arguments does not throw here: it is left with a status that is not
// ok, which handed_over tests before it asks for records. The counts are copied, so a session
// keeps its own plan of burn-in, thinning and kept draws.
GibbsSession::GibbsSession(const gb::Design &design, const gb::Priors &priors,
                           const gb::Start &start, const gb::Control &control,
                           const ChainCounts &counts)
    : sampler_(design, priors, start, control), counts_(counts) {}

// Builds another chain from a chain that exists: the sampler is made from the other's sampler and
// a new start, and the counts are the same. The recorder, the sinks and R's blocks are not carried
// over, so the new session needs its own call of obtain_records before it runs.
GibbsSession::GibbsSession(const GibbsSession &like, const gb::Start &start)
    : sampler_(like.sampler_, start), counts_(like.counts_) {}

// Makes the storage a chain records into: the recorder's own, the arrays of per-term addresses,
// and R matrices with one row per kept draw. Failures that can be foreseen return a status with
// *blocks left at R_NilValue. On success the caller must protect *blocks at once, because the list
// is unprotected on return.
gb::Status GibbsSession::obtain_records(SEXP *blocks) {
    *blocks = R_NilValue;
    gb::Status status = recorder_.obtain(sampler_);
    if (!status.ok()) return status;
    const int K = sampler_.term_count();
    const int p = sampler_.fixed();
    const int kept = static_cast<int>(counts_.kept);
    for (int k = 0; k < K; ++k) {
        const gb::TermBlock &t = sampler_.term(k);
        // The product is taken in 64 bits before it is compared, since the matrices below are
        // sized with int arithmetic. A term of 1100000000 levels and 2 coefficients needs
        // 2200000000 columns, above INT_MAX (2147483647), and is refused here rather than
        // overflowing further down.
        const long long values = static_cast<long long>(t.levels()) * t.dim();
        if (counts_.keep_effects && values > INT_MAX)
            return gb::Status::failure(
                gb::StatusCode::too_large, 0.0,
                "keeping every effect of term '%s' needs %lld columns, more than R's matrices "
                "hold (%d); keep only the effects' moments",
                t.name(), values, INT_MAX);
    }
    const std::size_t terms = static_cast<std::size_t>(K);
    if (!covariance_sinks_.obtain(terms) || !auxiliary_sinks_.obtain(terms) ||
        !effect_sinks_.obtain(terms))
        return gb::Status::failure(gb::StatusCode::storage, 0.0,
                                   "the sampler could not obtain the storage of its records");
    // One protected list holds every block, and each new vector is stored in it as soon as it is
    // made, so nothing else needs protecting while later allocations may run R's collector. Blocks
    // that the model does not use get length or width zero, so that result can still read their
    // slot.
    SEXP list = PROTECT(host::new_list(kBlocks));
    SET_VECTOR_ELT(list, kBeta, host::new_matrix(kept, p));
    SET_VECTOR_ELT(list, kSigma2, host::new_doubles(sampler_.has_sigma2() ? kept : 0));
    SET_VECTOR_ELT(list, kSigma2Auxiliary,
                   host::new_doubles(sampler_.has_sigma2_auxiliary() ? kept : 0));
    SET_VECTOR_ELT(list, kCovariances, host::new_list(K));
    SET_VECTOR_ELT(list, kAuxiliary, host::new_list(K));
    SET_VECTOR_ELT(list, kEffectDraws, counts_.keep_effects ? host::new_list(K) : R_NilValue);
    for (int k = 0; k < K; ++k) {
        const gb::TermBlock &t = sampler_.term(k);
        SET_VECTOR_ELT(VECTOR_ELT(list, kCovariances), k,
                       host::new_matrix(kept, gb::triangle_size(t.dim())));
        SET_VECTOR_ELT(VECTOR_ELT(list, kAuxiliary), k,
                       host::new_matrix(kept, t.huang_wand() ? t.dim() : 0));
        if (counts_.keep_effects)
            SET_VECTOR_ELT(VECTOR_ELT(list, kEffectDraws), k,
                           host::new_matrix(kept, t.levels() * t.dim()));
    }
    // From here on the recorder writes through plain addresses into R's vectors. This works
    // because R does not move a vector once it is allocated, but the addresses are good only as
    // long as the list of blocks is reachable, which is why the handle is given that list.
    sinks_.capacity = static_cast<std::size_t>(kept);
    sinks_.beta = REAL(VECTOR_ELT(list, kBeta));
    // A null sink marks a quantity the model does not have. The block behind it has length zero,
    // so its address must not be used for writing.
    sinks_.sigma2 = sampler_.has_sigma2() ? REAL(VECTOR_ELT(list, kSigma2)) : nullptr;
    sinks_.sigma2_auxiliary =
        sampler_.has_sigma2_auxiliary() ? REAL(VECTOR_ELT(list, kSigma2Auxiliary)) : nullptr;
    for (int k = 0; k < K; ++k) {
        covariance_sinks_[static_cast<std::size_t>(k)] =
            REAL(VECTOR_ELT(VECTOR_ELT(list, kCovariances), k));
        auxiliary_sinks_[static_cast<std::size_t>(k)] =
            REAL(VECTOR_ELT(VECTOR_ELT(list, kAuxiliary), k));
        effect_sinks_[static_cast<std::size_t>(k)] =
            counts_.keep_effects ? REAL(VECTOR_ELT(VECTOR_ELT(list, kEffectDraws), k)) : nullptr;
    }
    sinks_.covariances = covariance_sinks_.get();
    sinks_.auxiliary = auxiliary_sinks_.get();
    sinks_.effects = counts_.keep_effects ? effect_sinks_.get() : nullptr;
    blocks_ = list;
    *blocks = list;
    UNPROTECT(1);
    return gb::Status();
}

// Sets the sweep at which the next piece ends, and must be called before run_piece. The sweeps
// left are compared with count, instead of adding first, because count may be INT64_MAX and done_
// + count would overflow. With 1000 sweeps in total and 900 done, a count of 250 ends at 1000 and
// a count of 50 at 950.
void GibbsSession::plan_piece(std::int64_t count) {
    piece_end_ = total() - done_ < count ? total() : done_ + count;
}

// Sweeps until the planned end or until the sampler fails. It touches only the session and the
// team it is given, and no R object is created here, so run_chains can hand it to other threads.
void GibbsSession::run_piece(host::Team &team) {
    while (done_ < piece_end_ && sampler_.ok()) {
        sampler_.sweep(team);
        // A sweep that fails is neither counted nor recorded, so done_ stays at the last complete
        // sweep and the records hold only draws from complete sweeps.
        if (!sampler_.ok()) break;
        ++done_;
        // Burn-in sweeps are passed over, then every thin-th sweep is recorded. With a burn-in of
        // 100 and thin of 5, sweep 100 is not recorded and sweeps 105, 110 and 115 are. The test
        // uses the total count, so the choice of draws does not depend on how the sweeps are split
        // into pieces.
        if (done_ > counts_.burnin && (done_ - counts_.burnin) % counts_.thin == 0)
            recorder_.record(sampler_, sinks_, team);
    }
}

std::int64_t GibbsSession::run(std::int64_t count) {
    ConsoleCollector::Collecting collecting(console);
    plan_piece(count);
    // Nothing left to do, or a sampler that has already failed, returns the count as it stands. A
    // caller can therefore ask again after the end without changing the chain.
    if (done_ >= piece_end_ || !sampler_.ok()) return done_;
    // With one thread the piece runs here on the calling thread with a team of one. Nothing sets
    // `abandon` in this branch; the team only needs a flag to refer to.
    if (sampler_.control().threads == 1) {
        std::atomic<bool> abandon{false};
        host::Team team(1, abandon);
        run_piece(team);
        return done_;
    }
    // With more threads the chain goes through run_served as a single entry. It carries no seed
    // (null, length 0), unlike the entries of run_chains, which each bring a seed of their own.
    host::ServedChain chain = {&sampler_.draws().feed(), nullptr, 0,
                               [](void *session, host::Team &team) {
                                   static_cast<GibbsSession *>(session)->run_piece(team);
                               },
                               this, false};
    host::run_served(&chain, 1, 1, sampler_.control().threads);
    return done_;
}

// An interrupted session reports the interruption, whatever the sampler says, because the sampler
// was left in the middle of a sweep and its own status does not tell of it.
gb::Status GibbsSession::reported_status() const {
    return broken ? interrupted_status(done_) : sampler_.status();
}

// Builds the result list from what has been recorded so far, so it can be called between pieces.
// The blocks have `kept` rows from the start; first_rows cuts them to the `recorded` rows that are
// filled. The chain itself is not changed.
SEXP GibbsSession::result() {
    const int K = sampler_.term_count();
    const int kept = static_cast<int>(counts_.kept);
    const int recorded = static_cast<int>(recorder_.recorded());
    int protected_count = 0;
    // Protects and counts, so that the single UNPROTECT at the end matches however many objects
    // were made. Objects made inside the loop over terms are protected and released there and do
    // not enter this count.
    auto keep = [&](SEXP x) {
        PROTECT(x);
        ++protected_count;
        return x;
    };
    SEXP sweeps = keep(host::new_doubles(2));
    REAL(sweeps)[0] = static_cast<double>(done_);
    REAL(sweeps)[1] = static_cast<double>(recorded);
    SEXP beta = keep(first_rows(VECTOR_ELT(blocks_, kBeta), kept, recorded, sampler_.fixed()));
    SEXP sigma2 = keep(host::doubles_from(REAL(VECTOR_ELT(blocks_, kSigma2)),
                                          sampler_.has_sigma2() ? recorded : 0));
    // The share of Metropolis-Hastings proposals kept: beta's own step
    // (plain blocking), then each term's block; NA where none was made.
    SEXP acceptance = keep(host::new_doubles(K + 1));
    // The loop starts at -1 so that beta's own step falls in slot 0 and term k in slot k + 1. With
    // two terms the slots are beta, first term, second term.
    for (int k = -1; k < K; ++k) {
        const long long proposed = k < 0 ? sampler_.beta_proposals() : sampler_.proposals(k);
        const long long accepted = k < 0 ? sampler_.beta_acceptances() : sampler_.acceptances(k);
        REAL(acceptance)[k + 1] =
            proposed > 0 ? static_cast<double>(accepted) / static_cast<double>(proposed) : NA_REAL;
    }
    SEXP sigma2_auxiliary = keep(host::doubles_from(
        REAL(VECTOR_ELT(blocks_, kSigma2Auxiliary)), sampler_.has_sigma2_auxiliary() ? recorded : 0));
    SEXP covariances = keep(host::new_list(K));
    SEXP auxiliary = keep(host::new_list(K));
    SEXP effects = keep(host::new_list(K));
    for (int k = 0; k < K; ++k) {
        const gb::TermBlock &t = sampler_.term(k);
        const int q = t.dim(), T = gb::triangle_size(q), m = t.levels();
        SET_VECTOR_ELT(covariances, k,
                       first_rows(VECTOR_ELT(VECTOR_ELT(blocks_, kCovariances), k), kept, recorded, T));
        // The auxiliary draws exist only under the Huang-Wand prior, so other terms give a matrix
        // of zero columns. The list keeps one element per term either way, and positions match the
        // terms.
        SET_VECTOR_ELT(auxiliary, k,
                       first_rows(VECTOR_ELT(VECTOR_ELT(blocks_, kAuxiliary), k), kept, recorded,
                                  t.huang_wand() ? q : 0));
        SEXP mean = PROTECT(host::new_matrix(m, q));
        SEXP covariance = PROTECT(host::new_matrix(m, T));
        const double *means = recorder_.means(k), *comoments = recorder_.comoments(k);
        for (int l = 0; l < m; ++l) {
            // The mask lets the poll through at levels 0, 16384, 32768 and so on, so a term with
            // very many levels can still be interrupted while its moments are copied, without the
            // cost of a poll at each level.
            if ((l & 0x3fff) == 0) host::poll_interrupt(std::int64_t(1) << 16);
            // The recorder stores moments level by level, while R's matrices run column by column,
            // so the indices are swapped. With 3 levels and 2 coefficients, level 1 and
            // coefficient 1 are read from means[3] and written to mean[4].
            for (int a = 0; a < q; ++a)
                REAL(mean)[static_cast<std::size_t>(a) * m + l] = means[static_cast<std::size_t>(l) * q + a];
            // The sample covariance of the recorded draws (divisor count - 1).
            for (int e = 0; e < T; ++e)
                REAL(covariance)[static_cast<std::size_t>(e) * m + l] =
                    recorded > 1 ? comoments[static_cast<std::size_t>(l) * T + e] / (recorded - 1)
                                 : NA_REAL;
        }
        SEXP draws = R_NilValue;
        if (counts_.keep_effects)
            draws = first_rows(VECTOR_ELT(VECTOR_ELT(blocks_, kEffectDraws), k), kept, recorded,
                               m * q);
        // Protected even when it is R_NilValue, so that the UNPROTECT(3) below is right with and
        // without kept effects. The three parts must survive the allocations in list_of.
        PROTECT(draws);
        const SEXP parts[] = {mean, covariance, draws};
        SET_VECTOR_ELT(effects, k, list_of(contract::kEffects, parts));
        UNPROTECT(3);
    }
    SEXP status = keep(status_of(reported_status()));
    SEXP console_text = keep(console_of(console));
    // The order of the elements has to follow the order of names in contract::kResult, since the
    // list is put together by position. The same holds for the other arrays handed to list_of.
    const SEXP elements[] = {sweeps,           beta,    sigma2,     covariances, auxiliary,
                             sigma2_auxiliary, effects, acceptance, status,      console_text};
    SEXP made = list_of(contract::kResult, elements);
    UNPROTECT(protected_count);
    return made;
}

namespace {

// Everything the engine is handed, read from R's list, in the library's
// storage.
struct Arguments {
    OwnedArray<gb::TermDesign> terms;
    OwnedArray<gb::TermPrior> term_priors;
    OwnedBlock<const double *> columns;      // the fixed columns, then each term's
    OwnedBlock<const double *> covariances;  // the start's
    OwnedBlock<double> work;                 // the matrix checks' scratch
    OwnedBlock<unsigned char> seen;          // the rows the order names
    // The design, priors and start hold addresses, not values: some point into the blocks above,
    // others straight into R's vectors. The struct and R's list must therefore both stay alive
    // until the engine has been built from them.
    gb::Design design;
    gb::Priors priors;
    gb::Start start;
    gb::Control control;
    // Only the elements given in the control list are written over; for the optional ones, NULL
    // leaves the value the struct began with.
    ChainCounts counts;
};

// Turns a failed allocation into the same kind of refusal as a bad argument, so gibbs_start needs
// only one catch to report either as a status, here with the storage code.
void obtain_or_refuse(bool obtained) {
    if (!obtained)
        refuse_list_as(gb::StatusCode::storage,
                       "the sampler could not obtain the storage to read its arguments");
}

// The element `kind` of a list that must have one, before the list is read
// as the kind it names.
const char *kind_of(SEXP list, const Path &path) {
    if (TYPEOF(list) == VECSXP) {
        SEXP names = R_NilValue;
        host::call([&] { names = Rf_getAttrib(list, R_NamesSymbol); });
        // Names that are missing, not strings or not as many as the elements fall through to the
        // refusal below. An NA name is skipped before its text is compared. If several elements
        // are named `kind`, the first one is taken.
        if (TYPEOF(names) == STRSXP && XLENGTH(names) == XLENGTH(list))
            for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
                if (STRING_ELT(names, i) != NA_STRING && std::strcmp(host::string_in(names, i), "kind") == 0)
                    return read_string(VECTOR_ELT(list, i), path.child("kind"));
    }
    char words[128];
    describe(list, words, sizeof words);
    refuse_list("%s must be a named list with an element `kind`; it is %s", path.quoted(), words);
}

// A list of double vectors of N finite values each; their addresses go to
// columns.
int read_columns(SEXP x, R_xlen_t N, const Path &path, const double **columns, int room) {
    read_list(x, -1, path);
    // The length is checked before any address is stored, because `columns` points into a block
    // sized beforehand and has space for only `room` more.
    if (XLENGTH(x) > room)
        refuse_list_as(gb::StatusCode::too_large, "%s has %lld columns, more than the sampler takes",
                       path.quoted(), static_cast<long long>(XLENGTH(x)));
    for (R_xlen_t c = 0; c < XLENGTH(x); ++c)
        columns[c] = read_finite(VECTOR_ELT(x, c), N, path.item(c + 1));
    return static_cast<int>(XLENGTH(x));
}

// Asks only for the length, so that the columns of the whole design can be counted before any
// storage for their addresses exists.
R_xlen_t list_length(SEXP list, const char *name, const Path &root) {
    return XLENGTH(read_list(list, -1, root.child(name)));
}

// A chain's start list (kStart) for p fixed effects and the terms' orders;
// the covariances' addresses go to covariances, the matrix checks' scratch
// is work. `family` names a family without a residual variance (null for
// the gaussian), whose start has no sigma2.
template <typename Dims>
void read_start(SEXP x, const Path &path, int p, Dims dims, const double **covariances,
                double *work, const char *family, gb::Start &into) {
    const ListReader start(x, contract::kStart, path);
    into.beta = read_finite(start.get("beta"), p, start.path("beta"));
    if (family == nullptr && start.get("sigma2") == R_NilValue)
        refuse_list("%s is required for the gaussian family", start.path("sigma2").quoted());
    if (family != nullptr && start.get("sigma2") != R_NilValue)
        refuse_list("%s must be absent for the %s family, which has no residual variance",
                    start.path("sigma2").quoted(), family);
    // Families without a residual variance carry the value 1 here; for the gaussian family it is
    // replaced by the value read below.
    into.sigma2 = 1.0;
    if (family == nullptr) {
        const double sigma2 = read_number(start.get("sigma2"), start.path("sigma2"));
        // Written as a negated comparison so that NaN is refused too, since a comparison with NaN
        // is false. The other range checks in this file take the same form.
        if (!(sigma2 > 0.0))
            refuse_list("%s must be positive; it is %.15g", start.path("sigma2").quoted(), sigma2);
        into.sigma2 = sigma2;
    }
    const R_xlen_t K = static_cast<R_xlen_t>(dims.size());
    // One covariance is read for each term, in the terms' order, and must have that term's
    // dimension. `work` is overwritten by each check and must have space for twice the square of
    // the largest order.
    SEXP list = read_list(start.get("covariances"), K, start.path("covariances"));
    for (R_xlen_t k = 0; k < K; ++k)
        covariances[k] = read_spd(VECTOR_ELT(list, k), dims[static_cast<std::size_t>(k)],
                                  start.path("covariances").item(k + 1), work);
    // Only the address of the caller's array is kept, so that array must live until a sampler has
    // been built from `into`.
    into.covariances = covariances;
}

// The terms' orders, as read_start takes them.
struct DesignDims {
    const gb::TermDesign *terms;
    std::size_t count;
    std::size_t size() const { return count; }
    int operator[](std::size_t k) const { return terms[k].dim(); }
};
// Gives read_start the orders from a sampler already built, for a chain added to another;
// DesignDims gives them from the term designs, before any sampler exists.
struct ChainDims {
    const gb::Sampler *sampler;
    std::size_t size() const { return static_cast<std::size_t>(sampler->term_count()); }
    int operator[](std::size_t k) const { return sampler->term(static_cast<int>(k)).dim(); }
};

// Reads the parts in an order that later parts depend on: the response fixes the number of rows,
// the terms fix the orders and the size of the scratch, and only then can the priors and the start
// be checked for size. The first fault found ends the reading with a refusal that names its path.
void read_arguments(SEXP x, Arguments &s) {
    const ListReader list(x, contract::kGibbsStart, Path::root("the fit's list"));

    // The response.
    const ListReader response(list.get("response"), contract::kResponse, list.path("response"));
    const char *family = read_string(response.get("family"), response.path("family"));
    const char *link = read_string(response.get("link"), response.path("link"));
    struct FamilyLink {
        const char *family, *link;
        gb::Family f;
        gb::Link l;
    };
    static const FamilyLink kFamilies[] = {
        {"gaussian", "identity", gb::Family::gaussian, gb::Link::identity},
        {"binomial", "logit", gb::Family::binomial, gb::Link::logit},
        {"binomial", "probit", gb::Family::binomial, gb::Link::probit},
        {"poisson", "log", gb::Family::poisson, gb::Link::log},
    };
    const FamilyLink *chosen = nullptr;
    // Kept apart from `chosen` so that the two mistakes get their own messages. A family of
    // "binomial" with link "log" is a known family but leaves `chosen` null, and the refusal then
    // lists the links that this family has.
    bool known_family = false;
    for (const FamilyLink &f : kFamilies) {
        if (std::strcmp(family, f.family) != 0) continue;
        known_family = true;
        if (std::strcmp(link, f.link) == 0) chosen = &f;
    }
    if (!known_family)
        refuse_list("%s must be \"gaussian\", \"binomial\" or \"poisson\", the families the "
                    "sampler fits; it is \"%s\"",
                    response.path("family").quoted(), family);
    if (chosen == nullptr) {
        const char *links = std::strcmp(family, "gaussian") == 0   ? "\"identity\""
                            : std::strcmp(family, "binomial") == 0 ? "\"logit\" or \"probit\""
                                                                   : "\"log\"";
        refuse_list("%s must be %s for the %s family; it is \"%s\"", response.path("link").quoted(),
                    links, family, link);
    }
    const bool gaussian = chosen->f == gb::Family::gaussian;
    s.design.family = chosen->f;
    s.design.link = chosen->l;
    SEXP y = response.get("y");
    if (TYPEOF(y) != REALSXP || XLENGTH(y) < 1) {
        char words[128];
        describe(y, words, sizeof words);
        refuse_list("%s must be a double vector of at least one value; it is %s",
                    response.path("y").quoted(), words);
    }
    // The length is tested before it is narrowed, because rows are counted in int from here on and
    // the cast below would not keep a larger value.
    if (XLENGTH(y) > INT_MAX)
        refuse_list_as(gb::StatusCode::too_large, "%s has %lld values; the sampler takes at most %d rows",
                       response.path("y").quoted(), static_cast<long long>(XLENGTH(y)), INT_MAX);
    const R_xlen_t N = XLENGTH(y);
    s.design.rows = static_cast<int>(N);
    s.design.response = read_finite(y, N, response.path("y"));
    // Whole numbers of successes (in 0..trials) or counts (from 0 on).
    auto check_whole = [&](const double *values, const Path &path, double low, const char *what) {
        // The upper limit is 2^53, up to which a double holds every whole number exactly. NaN
        // fails the comparisons and is refused, and the message counts elements from 1 as R does.
        for (R_xlen_t i = 0; i < N; ++i)
            if (!(values[i] >= low && values[i] <= 9007199254740992.0 &&
                  values[i] == std::floor(values[i])))
                refuse_list("%s must be %s; element %lld is %.15g", path.quoted(), what,
                            static_cast<long long>(i + 1), values[i]);
    };
    if (chosen->f == gb::Family::poisson)
        check_whole(s.design.response, response.path("y"), 0.0, "whole counts from 0 to 2^53");
    if (chosen->f == gb::Family::binomial) {
        // Without `trials` the design's pointer stays null, which stands for one trial per row, so
        // the check below then accepts only 0 and 1. The trials are checked first because they
        // bound the successes: 3 successes of 2 trials are refused.
        if (response.get("trials") != R_NilValue) {
            s.design.trials = read_finite(response.get("trials"), N, response.path("trials"));
            check_whole(s.design.trials, response.path("trials"), 1.0,
                        "whole numbers of trials from 1 to 2^53");
        }
        check_whole(s.design.response, response.path("y"), 0.0, "whole numbers of successes");
        for (R_xlen_t i = 0; i < N; ++i) {
            const double n = s.design.trials != nullptr ? s.design.trials[i] : 1.0;
            if (s.design.response[i] > n)
                refuse_list("%s must not exceed %s; element %lld is %.15g of %.15g",
                            response.path("y").quoted(),
                            s.design.trials != nullptr ? response.path("trials").quoted()
                                                       : "one trial (`trials` is NULL)",
                            static_cast<long long>(i + 1), s.design.response[i], n);
        }
    } else if (response.get("trials") != R_NilValue) {
        refuse_list("%s must be NULL for the %s family", response.path("trials").quoted(), family);
    }
    if (response.get("weights") != R_NilValue) {
        if (!gaussian)
            refuse_list("%s must be NULL for the %s family: precision weights belong to the "
                        "gaussian family%s",
                        response.path("weights").quoted(), family,
                        chosen->f == gb::Family::binomial ? " (a binomial response has `trials`)" : "");
        const double *w = read_finite(response.get("weights"), N, response.path("weights"));
        for (R_xlen_t i = 0; i < N; ++i)
            if (!(w[i] > 0.0))
                refuse_list("%s must be %lld positive finite doubles; element %lld is %.15g",
                            response.path("weights").quoted(), static_cast<long long>(N),
                            static_cast<long long>(i + 1), w[i]);
        s.design.weights = w;
    }
    if (response.get("offset") != R_NilValue) {
        const double *offset = read_finite(response.get("offset"), N, response.path("offset"));
        // Both values can be finite while their difference is not: 1.7e308 less -1.7e308 overflows
        // to infinity. Only the gaussian family is checked, as the residual there starts from this
        // difference.
        for (R_xlen_t i = 0; i < N; ++i)
            if (gaussian && !std::isfinite(s.design.response[i] - offset[i]))
                refuse_list("%s less %s overflows in element %lld (%.15g - %.15g)",
                            response.path("y").quoted(), response.path("offset").quoted(),
                            static_cast<long long>(i + 1), s.design.response[i], offset[i]);
        s.design.offset = offset;
    }

    // The fixed part and the terms.
    const ListReader fixed(list.get("fixed"), contract::kFixed, list.path("fixed"));
    SEXP terms = read_list(list.get("terms"), -1, list.path("terms"));
    const R_xlen_t K = XLENGTH(terms);
    if (K < 1) refuse_list("%s must hold at least one term; it is empty", list.path("terms").quoted());
    if (K > 1024) refuse_list_as(gb::StatusCode::too_large, "%s holds %lld terms; the sampler takes at most 1024",
                                 list.path("terms").quoted(), static_cast<long long>(K));
    // First pass over the design: only the columns are counted, those of the fixed part and of
    // each term. The count is kept in R_xlen_t and limited to 100000 below, so that the later
    // casts to int keep its value.
    R_xlen_t room = list_length(fixed.get("columns"), "columns", fixed.path());
    for (R_xlen_t k = 0; k < K; ++k) {
        const Path term_path = list.path("terms").item(k + 1);
        const ListReader term(VECTOR_ELT(terms, k), contract::kTerm, term_path);
        room += list_length(term.get("columns"), "columns", term_path);
    }
    if (room > 100000)
        refuse_list_as(gb::StatusCode::too_large, "the design has %lld columns; the sampler takes at most 100000",
                       static_cast<long long>(room));
    obtain_or_refuse(s.columns.obtain(static_cast<std::size_t>(room)) &&
                     s.terms.obtain(static_cast<std::size_t>(K)) &&
                     s.term_priors.obtain(static_cast<std::size_t>(K)) &&
                     s.covariances.obtain(static_cast<std::size_t>(K)));
    // One block holds all the column addresses, the fixed part first and then each term in turn,
    // with `used` marking the next free place. With 2 fixed columns and terms of 1 and 0 columns,
    // room is 3, the terms begin at places 2 and 3, and the last is left with room 0.
    const double **columns = s.columns.get();
    int used = 0;
    s.design.intercept = read_flag(fixed.get("intercept"), fixed.path("intercept"));
    s.design.fixed_columns = columns;
    s.design.fixed_column_count =
        read_columns(fixed.get("columns"), N, fixed.path("columns"), columns, static_cast<int>(room));
    used += s.design.fixed_column_count;
    // The largest matrix order met, among the fixed effects and the terms. It starts with the
    // fixed part because beta's prior covariance goes through the same scratch.
    int longest = s.design.fixed();
    for (R_xlen_t k = 0; k < K; ++k) {
        const Path term_path = list.path("terms").item(k + 1);
        const ListReader term(VECTOR_ELT(terms, k), contract::kTerm, term_path);
        gb::TermDesign &t = s.terms[static_cast<std::size_t>(k)];
        t.name = read_string(term.get("name"), term.path("name"));
        // The number of levels is read before the codes, since it is the upper limit they are
        // checked against.
        t.levels = static_cast<int>(read_count(term.get("levels"), 1, INT_MAX, term.path("levels")));
        t.codes = read_codes(term.get("codes"), N, t.levels, term.path("codes"));
        t.intercept = read_flag(term.get("intercept"), term.path("intercept"));
        t.columns = columns + used;
        t.column_count = read_columns(term.get("columns"), N, term.path("columns"), columns + used,
                                      static_cast<int>(room) - used);
        used += t.column_count;
        if (t.dim() < 1)
            refuse_list("%s must have at least one coefficient: its `intercept` is FALSE and its "
                        "`columns` are empty",
                        term_path.quoted());
        if (t.dim() > longest) longest = t.dim();
    }
    s.design.terms = s.terms.begin();
    s.design.term_count = static_cast<int>(K);
    const int p = s.design.fixed();
    // Obtained once, after all the orders are known and before the first matrix is checked. Every
    // read_spd below shares it, so nothing in it outlasts one check.
    obtain_or_refuse(s.work.obtain(2 * static_cast<std::size_t>(longest) * static_cast<std::size_t>(longest)));

    // The priors.
    const ListReader prior(list.get("prior"), contract::kPrior, list.path("prior"));
    s.priors.beta_mean = read_finite(prior.get("beta_mean"), p, prior.path("beta_mean"));
    s.priors.beta_cov = read_spd(prior.get("beta_cov"), p, prior.path("beta_cov"), s.work.get());
    const Path sigma2_path = prior.path("sigma2");
    auto positive = [](double v, const Path &path) {
        if (!(v > 0.0)) refuse_list("%s must be positive; it is %.15g", path.quoted(), v);
        return v;
    };
    // A residual variance, its prior and its start belong to the gaussian
    // family alone.
    if (gaussian && prior.get("sigma2") == R_NilValue)
        refuse_list("%s is required for the gaussian family", sigma2_path.quoted());
    if (!gaussian && prior.get("sigma2") != R_NilValue)
        refuse_list("%s must be absent for the %s family, which has no residual variance",
                    sigma2_path.quoted(), family);
    // The kind decides which contract the list is read under, so it is looked up before a
    // ListReader is made. The other families have no such list and take an empty string that is
    // not looked at.
    const char *sigma2_kind = gaussian ? kind_of(prior.get("sigma2"), sigma2_path) : "";
    if (!gaussian) {
        // No residual variance.
    } else if (std::strcmp(sigma2_kind, "inverse_gamma") == 0) {
        const ListReader ig(prior.get("sigma2"), contract::kSigma2InverseGamma, sigma2_path);
        s.priors.sigma2.kind = gb::Sigma2Kind::inverse_gamma;
        s.priors.sigma2.shape = positive(read_number(ig.get("shape"), ig.path("shape")), ig.path("shape"));
        s.priors.sigma2.scale = positive(read_number(ig.get("scale"), ig.path("scale")), ig.path("scale"));
    } else if (std::strcmp(sigma2_kind, "half_t") == 0) {
        const ListReader ht(prior.get("sigma2"), contract::kSigma2HalfT, sigma2_path);
        s.priors.sigma2.kind = gb::Sigma2Kind::half_t;
        s.priors.sigma2.df = positive(read_number(ht.get("df"), ht.path("df")), ht.path("df"));
        s.priors.sigma2.scale = positive(read_number(ht.get("scale"), ht.path("scale")), ht.path("scale"));
        // A positive scale can still be too small: 1e-160 squared is about 1e-320, and the inverse
        // of that overflows to infinity. A scale of 1e-150 passes, its inverse square being about
        // 1e300.
        if (!std::isfinite(1.0 / (s.priors.sigma2.scale * s.priors.sigma2.scale)))
            refuse_list("%s must be a scale whose inverse square is finite; it is %.15g",
                        ht.path("scale").quoted(), s.priors.sigma2.scale);
    } else {
        refuse_list("%s must be \"inverse_gamma\" or \"half_t\"; it is \"%s\"",
                    sigma2_path.child("kind").quoted(), sigma2_kind);
    }
    // The priors are matched to the terms by position, so the list is asked for with exactly K
    // elements, and each one is checked against the order q of the term in the same place.
    SEXP term_priors = read_list(prior.get("terms"), K, prior.path("terms"));
    for (R_xlen_t k = 0; k < K; ++k) {
        const Path path = prior.path("terms").item(k + 1);
        const int q = s.terms[static_cast<std::size_t>(k)].dim();
        gb::TermPrior &tp = s.term_priors[static_cast<std::size_t>(k)];
        SEXP element = VECTOR_ELT(term_priors, k);
        const char *kind = kind_of(element, path);
        if (std::strcmp(kind, "inverse_wishart") == 0) {
            const ListReader iw(element, contract::kTermInverseWishart, path);
            tp.kind = gb::CovarianceKind::inverse_wishart;
            tp.scale = read_spd(iw.get("scale"), q, iw.path("scale"), s.work.get());
            // The degrees of freedom need not be whole. A term of 3 coefficients needs more than
            // 2, so 2.5 is accepted and 2 is refused.
            tp.df = read_number(iw.get("df"), iw.path("df"));
            // IW(Psi, nu) in dimension q is a proper law only for nu > q - 1.
            if (!(tp.df > static_cast<double>(q - 1)))
                refuse_list("%s must exceed %d for a term of %d %s; it is %.15g",
                            iw.path("df").quoted(), q - 1, q, q == 1 ? "coefficient" : "coefficients",
                            tp.df);
        } else if (std::strcmp(kind, "huang_wand") == 0) {
            const ListReader hw(element, contract::kTermHuangWand, path);
            tp.kind = gb::CovarianceKind::huang_wand;
            tp.df = positive(read_number(hw.get("df"), hw.path("df")), hw.path("df"));
            tp.scales = read_finite(hw.get("scales"), q, hw.path("scales"));
            for (int j = 0; j < q; ++j)
                if (!(tp.scales[j] > 0.0) || !std::isfinite(1.0 / (tp.scales[j] * tp.scales[j])))
                    refuse_list("%s must be %d positive scales whose inverse squares are finite; "
                                "element %d is %.15g",
                                hw.path("scales").quoted(), q, j + 1, tp.scales[j]);
        } else {
            refuse_list("%s must be \"inverse_wishart\" or \"huang_wand\"; it is \"%s\"",
                        path.child("kind").quoted(), kind);
        }
    }
    s.priors.terms = s.term_priors.begin();

    // The start.
    read_start(list.get("start"), list.path("start"), p,
               DesignDims{s.terms.begin(), static_cast<std::size_t>(K)}, s.covariances.get(),
               s.work.get(), gaussian ? nullptr : family, s.start);

    // The order of the rows: a permutation of 1..N.
    if (list.get("rows") != R_NilValue) {
        const Path path = list.path("rows");
        // The codes are read with N as their upper limit, so each entry minus 1 is a valid index
        // into `seen`. N entries within 1..N without a repeat must name each row once, so looking
        // for repeats is enough. For N = 3, the order 2, 3, 2 is refused at element 3.
        const int *order = read_codes(list.get("rows"), N, static_cast<int>(N), path);
        obtain_or_refuse(s.seen.obtain_filled(static_cast<std::size_t>(N), 0));
        for (R_xlen_t i = 0; i < N; ++i) {
            unsigned char &seen = s.seen[static_cast<std::size_t>(order[i] - 1)];
            if (seen)
                refuse_list("%s must be a permutation of 1..%lld; element %lld repeats %d",
                            path.quoted(), static_cast<long long>(N), static_cast<long long>(i + 1),
                            order[i]);
            seen = 1;
        }
        s.design.order = order;
    }

    // The control.
    const ListReader control(list.get("control"), contract::kControl, list.path("control"));
    s.counts.kept = read_count(control.get("n_kept"), 1, INT_MAX, control.path("n_kept"));
    // The limit of 2^53 keeps the burn-in exact as a double, which is how R passes large counts.
    s.counts.burnin = read_count(control.get("n_burnin"), 0, 1LL << 53, control.path("n_burnin"));
    s.counts.thin = read_count(control.get("thin"), 1, INT_MAX, control.path("thin"));
    if (control.get("keep_effects") != R_NilValue)
        s.counts.keep_effects = read_flag(control.get("keep_effects"), control.path("keep_effects"));
    if (control.get("blocking") != R_NilValue) {
        const char *blocking = read_string(control.get("blocking"), control.path("blocking"));
        if (std::strcmp(blocking, "collapsed") == 0) s.control.blocking = gb::Blocking::collapsed;
        else if (std::strcmp(blocking, "plain") == 0) s.control.blocking = gb::Blocking::plain;
        else
            refuse_list("%s must be \"collapsed\" or \"plain\"; it is \"%s\"",
                        control.path("blocking").quoted(), blocking);
    }
    if (control.get("hold_variances") != R_NilValue)
        s.control.hold_variances = read_flag(control.get("hold_variances"), control.path("hold_variances"));
    // Results are the same bits for every thread count; beyond the library's
    // most a count is that most.
    if (control.get("threads") != R_NilValue) {
        const long long threads = read_count(control.get("threads"), 1, 1024, control.path("threads"));
        s.control.threads = static_cast<int>(
            threads < worker_threads::kMaxThreads ? threads : worker_threads::kMaxThreads);
    }
}

SEXP started(SEXP handle, const gb::Status &status) {
    // The handle may be new and held by nothing else, and building the status allocates, so it is
    // protected first. R_NilValue passes through in the same way when there is no chain to hand
    // over.
    PROTECT(handle);
    SEXP reported = PROTECT(status_of(status));
    const SEXP elements[] = {handle, reported};
    SEXP made = list_of(contract::kStarted, elements);
    UNPROTECT(2);
    return made;
}

// The start list of a session just built: its handle, or the status of
// what failed (no storage, a sampler that refused its arguments, no records).
// The handle takes the session only once nothing more can fail.
SEXP handed_over(Owned<GibbsSession> &owned) {
    GibbsSession *session = owned.get();
    // A null pointer here means that the nothrow construction got no memory. This test has to come
    // first, because the sampler's status can be read only from a session that exists.
    if (session == nullptr)
        return started(R_NilValue, gb::Status::failure(gb::StatusCode::storage, 0.0,
                                                       "the sampler could not obtain the storage "
                                                       "of its session"));
    if (!session->sampler().ok()) return started(R_NilValue, session->sampler().status());
    SEXP blocks = R_NilValue;
    const gb::Status recording = session->obtain_records(&blocks);
    if (!recording.ok()) return started(R_NilValue, recording);
    // The blocks left obtain_records unprotected, so nothing that allocates may come between that
    // call and this line except on the path that gives them up.
    PROTECT(blocks);
    // The handle is made with a null address, and the session is put in only after the returned
    // list is complete. Until then `owned` still frees the session if an allocation fails. Setting
    // the address allocates nothing, so the change of owner cannot stop halfway, and the finalizer
    // and `owned` never both hold the session.
    SEXP handle = PROTECT(host::new_handle(nullptr, tag(), blocks, finalize));
    SEXP made = started(handle, gb::Status());
    R_SetExternalPtrAddr(handle, owned.release());
    UNPROTECT(2);
    return made;
}

}  // namespace

SEXP gibbs_start(SEXP x) {
    // Declared outside the try block because the engine is built from addresses held in it after
    // the reading is over.
    Arguments arguments;
    try {
        read_arguments(x, arguments);
    } catch (const ListRefusal &refusal) {
        return started(R_NilValue, gb::Status::failure(refusal.code, 0.0, "%s", refusal.message));
    }
    // The report of an index-range block the engine cannot obtain is not
    // printed: the status says what failed.
    ConsoleCollector obtaining;
    // The optional lets the session be built inside the block, where console reports are
    // collected, and yet outlive that block. Collecting ends as soon as the construction does.
    std::optional<Owned<GibbsSession>> owned;
    {
        ConsoleCollector::Collecting collecting(obtaining);
        owned.emplace(std::nothrow, arguments.design, arguments.priors, arguments.start, arguments.control,
                      arguments.counts);
    }
    return handed_over(*owned);
}

SEXP gibbs_add_chain(SEXP handle, SEXP start) {
    // session_of gives the base type, and other kinds of session share the same handles, so the
    // cast is what tells a Gibbs chain from the rest. Wrong handles are refused through
    // host::refuse, while faults in the start list come back as a status with a NULL handle.
    GibbsSession *like = dynamic_cast<GibbsSession *>(session_of(handle));
    if (like == nullptr) host::refuse("`handle` is not a chain of the Gibbs engine");
    if (like->broken)
        host::refuse("the chain was interrupted in the middle of a sweep; start a new one");
    const gb::Sampler &model = like->sampler();
    const int K = model.term_count();
    // The scratch is sized by the terms alone: a start has a covariance for each term but only a
    // vector for beta, so the number of fixed effects does not count here.
    int longest = 1;
    for (int k = 0; k < K; ++k) longest = model.term(k).dim() > longest ? model.term(k).dim() : longest;
    OwnedBlock<const double *> covariances;
    OwnedBlock<double> work;
    if (!covariances.obtain(static_cast<std::size_t>(K)) ||
        !work.obtain(2 * static_cast<std::size_t>(longest) * static_cast<std::size_t>(longest)))
        return started(R_NilValue, gb::Status::failure(gb::StatusCode::storage, 0.0,
                                                       "the sampler could not obtain the storage "
                                                       "to read its arguments"));
    gb::Start chain_start;
    try {
        // The same reader as for a first chain, with the orders taken from the existing model. The
        // sampler is asked only whether it has a residual variance, so the text for the message
        // covers both families without one.
        read_start(start, Path::root("the fit's list").child("start"), model.fixed(),
                   ChainDims{&model}, covariances.get(), work.get(),
                   model.has_sigma2() ? nullptr : "binomial or poisson", chain_start);
    } catch (const ListRefusal &refusal) {
        return started(R_NilValue, gb::Status::failure(refusal.code, 0.0, "%s", refusal.message));
    }
    ConsoleCollector obtaining;
    std::optional<Owned<GibbsSession>> owned;
    {
        ConsoleCollector::Collecting collecting(obtaining);
        owned.emplace(std::nothrow, *like, chain_start);
    }
    return handed_over(*owned);
}

// Checks every handle and seed first, then copies the seeds, plans the pieces, runs the chains and
// builds the lists. A refusal in the checks therefore comes before any chain has moved. The
// returned values keep the order of `handles`, including chains that had nothing to run.
SEXP run_chains(SEXP handles, SEXP sweeps, SEXP seeds, SEXP threads) {
    if (TYPEOF(handles) != VECSXP || XLENGTH(handles) < 1)
        host::refuse("`handles` must be a list of at least one chain");
    const R_xlen_t C = XLENGTH(handles);
    if (C > 4096) host::refuse("`handles` holds %lld chains; the library runs at most 4096 at once",
                               static_cast<long long>(C));
    if (TYPEOF(seeds) != VECSXP || XLENGTH(seeds) != C)
        host::refuse("`seeds` must be a list of one seed per chain (%lld)", static_cast<long long>(C));
    double count = 0.0, thread_count = 0.0;
    if ((TYPEOF(sweeps) != REALSXP && TYPEOF(sweeps) != INTSXP) || XLENGTH(sweeps) != 1)
        host::refuse("`sweeps` must be one number");
    if ((TYPEOF(threads) != REALSXP && TYPEOF(threads) != INTSXP) || XLENGTH(threads) != 1)
        host::refuse("`threads` must be one number");
    host::call([&] {
        count = Rf_asReal(sweeps);
        thread_count = Rf_asReal(threads);
    });
    if (!(count >= 0.0)) host::refuse("`sweeps` must be a non-negative number");
    if (!(thread_count >= 1.0)) host::refuse("`threads` must be at least 1");
    // A cast from a double beyond the range of int64 is undefined, so anything from 9.0e18 up,
    // infinity included, becomes INT64_MAX. plan_piece then cuts it to the sweeps that are left.
    const std::int64_t want = count >= 9.0e18 ? INT64_MAX : static_cast<std::int64_t>(count);

    OwnedBlock<GibbsSession *> sessions;
    OwnedBlock<host::ServedChain> served;
    OwnedBlock<int> seed_values;
    int seed_length = 0;
    if (!sessions.obtain(static_cast<std::size_t>(C)) || !served.obtain(static_cast<std::size_t>(C)))
        host::refuse("the library could not obtain the storage to run the chains");
    for (R_xlen_t c = 0; c < C; ++c) {
        GibbsSession *s = dynamic_cast<GibbsSession *>(session_of(VECTOR_ELT(handles, c)));
        if (s == nullptr) host::refuse("`handles[[%lld]]` is not a chain of the Gibbs engine", static_cast<long long>(c + 1));
        if (s->broken)
            host::refuse("chain %lld was interrupted in the middle of a sweep and cannot go on; "
                         "start a new one",
                         static_cast<long long>(c + 1));
        // The same session given twice would be swept by two threads at once. Each handle is
        // compared with those before it, which for the limit of 4096 chains is about 8.4 million
        // comparisons of pointers.
        for (R_xlen_t e = 0; e < c; ++e)
            if (sessions[static_cast<std::size_t>(e)] == s)
                host::refuse("`handles` holds chain %lld twice", static_cast<long long>(e + 1));
        sessions[static_cast<std::size_t>(c)] = s;
        SEXP seed = VECTOR_ELT(seeds, c);
        // The first seed sets the length and the others must match it, because all the seeds are
        // laid end to end in one block with a fixed stride.
        if (TYPEOF(seed) != INTSXP || XLENGTH(seed) < 1 || XLENGTH(seed) > 1024 ||
            (c > 0 && XLENGTH(seed) != seed_length))
            host::refuse("`seeds[[%lld]]` must be a .Random.seed of the chains' generator (an "
                         "integer vector as long as the others)",
                         static_cast<long long>(c + 1));
        seed_length = static_cast<int>(XLENGTH(seed));
    }
    if (!seed_values.obtain(static_cast<std::size_t>(C) * static_cast<std::size_t>(seed_length)))
        host::refuse("the library could not obtain the storage to run the chains");
    int most_threads = 1;
    for (R_xlen_t c = 0; c < C; ++c) {
        const int *seed = host::integers_in(VECTOR_ELT(seeds, c));
        // The chains work on this copy, so the vectors the caller passed in `seeds` stay as they
        // were, and the streams' new states are returned in new vectors.
        for (int k = 0; k < seed_length; ++k)
            seed_values[static_cast<std::size_t>(c) * seed_length + k] = seed[k];
        const int t = sessions[static_cast<std::size_t>(c)]->sampler().control().threads;
        most_threads = t > most_threads ? t : most_threads;
    }
    // The chains that have sweeps to run, each served from its own stream.
    int running = 0;
    for (R_xlen_t c = 0; c < C; ++c) {
        GibbsSession *s = sessions[static_cast<std::size_t>(c)];
        s->plan_piece(want);
        // A chain that is finished or has failed is left out, as is every chain when no sweeps are
        // asked for. Its seed copy is not touched, so it comes back unchanged.
        if (s->done() >= s->total() || !s->status().ok() || want == 0) continue;
        // The entries are packed at the front while the seeds stay at their chain's place. If only
        // chains 0 and 2 of three run, served[1] points at the seed that begins at 2 *
        // seed_length.
        served[static_cast<std::size_t>(running++)] = {
            &s->sampler().draws().feed(), seed_values.get() + static_cast<std::size_t>(c) * seed_length,
            seed_length,
            [](void *session, host::Team &team) { static_cast<GibbsSession *>(session)->run_piece(team); },
            s, false};
    }
    // An interrupt that came while R ran between pieces ends the run here.
    host::check_interrupt();
    // Limited to a million first so that the cast to int is defined even for an infinite
    // `threads`. The rest is shared out by the chain that asks for most: 8 threads with at most 3
    // per chain run 2 chains at once, and 2 threads with 4 per chain give 0, which is raised to 1.
    const double total_threads = thread_count < 1e6 ? thread_count : 1e6;
    int concurrent = static_cast<int>(total_threads / most_threads);
    if (concurrent < 1) concurrent = 1;
    if (running > 0) {
        // The chains are marked broken before the run and cleared only after it returns. If an
        // interrupt or an error leaves run_served early, the marks stay, and later calls refuse
        // these chains rather than go on from half a sweep. This covers all the chains of the
        // call, also those with nothing to run.
        for (R_xlen_t c = 0; c < C; ++c) sessions[static_cast<std::size_t>(c)]->broken = true;
        // Serving the chains from their own seeds goes through R's generator state, so the
        // session's own .Random.seed is saved before the run and put back after it.
        host_random::SavedSeed saved;
        host::run_served(served.get(), running, concurrent, most_threads);
        saved.restore();
        for (R_xlen_t c = 0; c < C; ++c) sessions[static_cast<std::size_t>(c)]->broken = false;
    }
    int protected_count = 0;
    auto keep = [&](SEXP x) {
        PROTECT(x);
        ++protected_count;
        return x;
    };
    SEXP done = keep(host::new_doubles(C));
    SEXP statuses = keep(host::new_list(C));
    SEXP after = keep(host::new_list(C));
    for (R_xlen_t c = 0; c < C; ++c) {
        GibbsSession *s = sessions[static_cast<std::size_t>(c)];
        REAL(done)[c] = static_cast<double>(s->done());
        SET_VECTOR_ELT(statuses, c, status_of(s->status()));
        SEXP seed = host::new_integers(seed_length);
        // The new vector is stored in the protected list at once and filled afterwards, so it
        // needs no PROTECT of its own.
        SET_VECTOR_ELT(after, c, seed);
        for (int k = 0; k < seed_length; ++k)
            INTEGER(seed)[k] = seed_values[static_cast<std::size_t>(c) * seed_length + k];
    }
    const SEXP elements[] = {done, statuses, after};
    SEXP made = list_of(contract::kRunChains, elements);
    UNPROTECT(protected_count);
    return made;
}

}  // namespace r_api
}  // namespace pemrix
