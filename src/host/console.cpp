// console.cpp - console output, the three-line error report and the
// collection of a call's console text.
//
// Texts are formatted here and passed to Rprintf as "%s" with the finished
// string, so a message can never be read as a format of its own. Rprintf is
// a host call: R may raise an error inside it (a console connection that
// fails) and run R code (a sink into an R-level connection).
#include "console.h"

#include <R_ext/Print.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boundary.h"
#include "host_random.h"

namespace pemrix {

namespace {

ConsoleCollector *collector = nullptr;

void show(const char *text) {
    if (collector != nullptr) {
        collector->add(text);
        return;
    }
    host_random::synchronize();
    host::call([text] { Rprintf("%s", text); });
}

// Frees the text of a long message however show() ends.
struct HeapText {
    char *text;
    ~HeapText() { std::free(text); }
};

}  // namespace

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
        show(small);
        return;
    }
    // A text longer than the buffer is formatted into storage of its own
    // size; if that cannot be had, the first part is shown rather than none.
    HeapText large{static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1))};
    if (large.text == nullptr) {
        va_end(again);
        show(small);
        return;
    }
    std::vsnprintf(large.text, static_cast<std::size_t>(length) + 1, format, again);
    va_end(again);
    show(large.text);
}

void error_report(const char *message) {
    console_print("Numerical Recipes run-time error...\n");
    console_print("%s\n", message != nullptr ? message : "");
    console_print("...now exiting to system...\n");
}

ConsoleCollector::Collecting::Collecting(ConsoleCollector &c) : outer_(collector) {
    collector = &c;
}

ConsoleCollector::Collecting::~Collecting() { collector = outer_; }

int ConsoleCollector::kept() const {
    const long n = lines();
    return n < kKeptLines ? static_cast<int>(n) : kKeptLines;
}

const char *ConsoleCollector::line(int k) const { return first_[k]; }

void ConsoleCollector::add(const char *text) {
    for (const char *c = text; *c != '\0'; ++c) {
        const bool keeping = complete_ < kKeptLines;
        if (*c == '\n') {
            if (keeping) first_[complete_][pending_ < kLineWidth ? pending_ : kLineWidth - 1] = '\0';
            ++complete_;
            pending_ = 0;
            continue;
        }
        if (keeping) {
            if (pending_ < kLineWidth - 1) first_[complete_][pending_] = *c;
            first_[complete_][pending_ + 1 < kLineWidth ? pending_ + 1 : kLineWidth - 1] = '\0';
        }
        ++pending_;
    }
}

}  // namespace pemrix
