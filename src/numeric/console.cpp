// console.cpp - console output and the three-line error report.
//
// Texts are formatted here and passed to Rprintf as "%s" with the finished
// string, so a message can never be read as a format of its own.
#include "console.h"

#include <R_ext/Print.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "pemrix.h"

namespace pemrix {

void console_print(const char *format, ...) {
    char small[512];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof small) {
        va_end(again);
        Rprintf("%s", small);
        return;
    }
    // A text longer than the buffer is formatted into storage of its own
    // size; if that cannot be had, the first part is shown rather than none.
    char *large = static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (large == nullptr) {
        va_end(again);
        Rprintf("%s", small);
        return;
    }
    std::vsnprintf(large, static_cast<std::size_t>(length) + 1, format, again);
    va_end(again);
    Rprintf("%s", large);
    std::free(large);
}

void error_report(const char *message) {
    console_print("Numerical Recipes run-time error...\n");
    console_print("%s\n", message != nullptr ? message : "");
    console_print("...now exiting to system...\n");
}

}  // namespace pemrix

extern "C" void nrerror(const char *message) { pemrix::error_report(message); }
