// console.h - the library's one route to the R console.
//
// Every text the library shows goes through console_print, which formats it
// and hands the finished text to Rprintf. Nothing else in the library calls
// Rprintf.
#ifndef PEMRIX_CONSOLE_H
#define PEMRIX_CONSOLE_H

namespace pemrix {

// Formats like printf and hands the whole text to the console in one piece.
void console_print(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The three-line error report: a fixed header, the message and a fixed
// trailer. Returns to the caller.
void error_report(const char *message);

}  // namespace pemrix

#endif
