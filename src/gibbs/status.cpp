// status.cpp - the engine's status values (see status.h).
#include "gibbs/status.h"

#include <cstdarg>
#include <cstdio>

namespace pemrix {
namespace gibbs {

// Each enumerator returns from its own case and there is no default, so a compiler that checks
// switches over an enum can point out a code added without a name here.
const char *code_name(StatusCode code) {
    switch (code) {
        case StatusCode::ok: return "ok";
        case StatusCode::invalid_input: return "invalid_input";
        case StatusCode::too_large: return "too_large";
        case StatusCode::storage: return "storage";
        case StatusCode::not_positive_definite: return "not_positive_definite";
        case StatusCode::not_finite: return "not_finite";
        case StatusCode::interrupted: return "interrupted";
    }
    // Reached only by a value that is none of the enumerators, such as an integer cast to
    // StatusCode.
    return "invalid_input";
}

namespace {

// Takes a va_list so that both variadic functions below can share it; they start and end the list
// themselves.
Status with_message(StatusCode code, double sweep, const char *format, std::va_list args) {
    Status s;
    s.code = code;
    s.sweep = sweep;
    // Bounded by the size of the array, so a longer message is cut and still ends in a null byte.
    std::vsnprintf(s.message, sizeof s.message, format, args);
    return s;
}

}  // namespace

Status Status::failure(StatusCode code, double sweep, const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    Status s = with_message(code, sweep, format, args);
    va_end(args);
    return s;
}

Status Status::refusal(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    Status s = with_message(StatusCode::invalid_input, 0.0, format, args);
    va_end(args);
    return s;
}

}  // namespace gibbs
}  // namespace pemrix
