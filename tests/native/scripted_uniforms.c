/*
 * scripted_uniforms.c - R's user-supplied uniform generator handing out a
 * script of chosen values, for the native tests.
 *
 * The generator's one seed integer is the cursor into the script, so R's
 * GetRNGstate and PutRNGstate really load and save it through .Random.seed.
 * Past the end of the script the values continue along golden-ratio steps,
 * so that rejection loops run by a test end even when they outrun it.
 */
#include <R_ext/Random.h>

#include <math.h>
#include <string.h>

#define SCRIPT_CAPACITY 65536

static double script[SCRIPT_CAPACITY];
static int script_length = 0;
static Int32 cursor = 0;
static int seed_count = 1;
static double value;

void scripted_set(const double *values, int n) {
    if (n < 0) n = 0;
    if (n > SCRIPT_CAPACITY) n = SCRIPT_CAPACITY;
    if (n > 0) memcpy(script, values, (size_t)n * sizeof(double));
    script_length = n;
    cursor = 0;
}

int scripted_cursor(void) { return (int)cursor; }

double *user_unif_rand(void) {
    const int k = (int)cursor;
    if (k >= 0 && k < script_length) {
        value = script[k];
    } else {
        const double step = 0.6180339887498949 * (double)(k + 1);
        value = step - floor(step);
    }
    cursor = cursor + 1;
    return &value;
}

int *user_unif_nseed(void) { return &seed_count; }
int *user_unif_seedloc(void) { return (int *)&cursor; }
