// embedded_r.h - starts R inside a test, benchmark, soak or fuzz program.
#ifndef PEMRIX_EMBEDDED_R_H
#define PEMRIX_EMBEDDED_R_H

namespace embedded_r {

// Starts R once per process (R_HOME from the environment, else the R the
// build found; --vanilla --silent --no-echo; R's C stack check off) and hands
// every text R writes to its console to `console`.
void start(void (*console)(const char *text, int length, int kind));

// Ends the embedded R.
void stop();

}  // namespace embedded_r

#endif
