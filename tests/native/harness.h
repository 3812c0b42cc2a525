// harness.h - the native tests' view of the embedded R: console capture,
// scripted uniforms through R's user-supplied generator, R's own generator
// with a fixed seed, and evaluation of R code.
#ifndef PEMRIX_TEST_HARNESS_H
#define PEMRIX_TEST_HARNESS_H

#include <functional>
#include <string>
#include <vector>

namespace harness {

// The console hook that R calls with every text it writes.
void capture_console_entry(const char *text, int length, int kind);

// Calls listener with every text R writes to the console, from inside R's
// console output (as R code in a console connection would run); an empty
// listener stops it.
void on_console(std::function<void(const std::string &)> listener);

// Everything handed to the console since the last call, as one string; the
// capture is emptied.
std::string console();

// Evaluates R code in the global environment; a failure fails the test.
void r_run(const std::string &code);
double r_double(const std::string &code);
int r_int(const std::string &code);
std::vector<double> r_doubles(const std::string &code);

// Runs fn as R runs a native routine that R code calls, in a context of its
// own: returns false when R unwound out of it (an error or an interrupt, which
// R has then dealt with as at its prompt, printing an error's message).
bool run_from_r(const std::function<void()> &fn);

// Switches R to the scripted generator with the given uniforms and rewinds
// both the live and the saved cursor to 0.
void use_script(const std::vector<double> &uniforms);
// How many uniforms the generator has handed out (the live cursor).
int live_cursor();
// The cursor R holds in .Random.seed (the saved seed).
int saved_cursor();
// Sets the saved cursor without touching the live one.
void set_saved_cursor(int k);

// Switches R to its default generator, seeded with set.seed(seed).
void use_r_generator(int seed);

// Empties both deviate caches of the library.
void clear_caches();

// Moves into a fresh temporary directory for its lifetime, and removes it
// with everything in it when it goes back to the directory it came from.
class TemporaryDirectory {
  public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
    // The names of the files in it.
    std::vector<std::string> entries() const;

  private:
    std::string previous_, path_;
};

// N = m J rows of 17 doubles for podm0 with every column in play (golden-
// ratio steps in [-2, 2), responses around 10).
std::vector<double> layout_rows(int m, int J);

// Whether two doubles have the same bits (so that -0 and 0 differ and NaNs
// compare).
bool same_bits(double a, double b);

// The whole contents of a file (empty when it cannot be read).
std::string file_text(const std::string &name);

// A matrix over 1..rows x 1..cols filled row by row from values.
struct Matrix {
    Matrix(int rows, int cols, const std::vector<double> &values = {});
    ~Matrix();
    Matrix(const Matrix &) = delete;
    Matrix &operator=(const Matrix &) = delete;
    double **m;
    int rows, cols;
};

// A vector over 1..n.
struct Vector {
    explicit Vector(const std::vector<double> &values);
    explicit Vector(int n, double fill = 0.0);
    ~Vector();
    Vector(const Vector &) = delete;
    Vector &operator=(const Vector &) = delete;
    double *v;
    int n;
};

}  // namespace harness

#endif
