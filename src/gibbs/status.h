// status.h - how the Gibbs engine reports: a code, one sentence that names
// the term or quantity by the names it was given, and the sweep (0 before
// the first). The entry returns it to R as it is; nothing is read back from
// the console.
#ifndef PEMRIX_GIBBS_STATUS_H
#define PEMRIX_GIBBS_STATUS_H

namespace pemrix {
namespace gibbs {

enum class StatusCode {
    ok,
    invalid_input,
    too_large,
    storage,
    not_positive_definite,
    not_finite,
    interrupted,
};

// The code's name as R sees it ("ok", "invalid_input", ...).
const char *code_name(StatusCode code);

struct Status {
    static constexpr int kMessageSize = 512;

    StatusCode code = StatusCode::ok;
    char message[kMessageSize] = "";
    double sweep = 0.0;

    bool ok() const { return code == StatusCode::ok; }

    // A status with the formatted message (cut at kMessageSize - 1 bytes).
    static Status failure(StatusCode code, double sweep, const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    // A refusal of the arguments (invalid_input, before any sweep).
    static Status refusal(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 2)))
#endif
        ;
};

}  // namespace gibbs
}  // namespace pemrix

#endif
