// special_reference.h - helpers of the special-function tests: R vectors of
// exact doubles for reference values from R's own functions, and a record of
// the largest error seen in an accuracy sweep.
#ifndef PEMRIX_TEST_SPECIAL_REFERENCE_H
#define PEMRIX_TEST_SPECIAL_REFERENCE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace special_reference {

// An R expression c(...) holding exactly the given doubles (17 significant
// digits round-trip; Inf and NaN by name).
inline std::string r_vector(const std::vector<double> &values) {
    std::string text = "c(";
    char number[40];
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (std::isnan(v)) {
            text += "NaN";
        } else if (std::isinf(v)) {
            text += v > 0 ? "Inf" : "-Inf";
        } else {
            std::snprintf(number, sizeof number, "%.17g", v);
            text += number;
        }
        text += i + 1 < values.size() ? "," : "";
    }
    return text + ")";
}

// The next double above / below x.
inline double up(double x) { return std::nextafter(x, HUGE_VAL); }
inline double down(double x) { return std::nextafter(x, -HUGE_VAL); }

// Keeps the largest error of a sweep and where it occurred, and shows it in
// the test log (and as a test property) when the sweep ends.
class WorstError {
public:
    explicit WorstError(std::string name) : name_(std::move(name)) {}
    void add(double error, const std::string &where) {
        if (!(error <= worst_)) {  // a not-a-number error always counts as worst
            worst_ = error;
            where_ = where;
        }
    }
    double worst() const { return worst_; }
    ~WorstError() {
        std::printf("[ accuracy ] %s: largest error %.3g at %s\n", name_.c_str(), worst_,
                    where_.c_str());
        ::testing::Test::RecordProperty(name_, std::to_string(worst_));
    }

private:
    std::string name_;
    double worst_ = 0.0;
    std::string where_ = "-";
};

inline std::string args(double a) {
    char text[40];
    std::snprintf(text, sizeof text, "(%.17g)", a);
    return text;
}
inline std::string args(double a, double b) {
    char text[80];
    std::snprintf(text, sizeof text, "(%.17g, %.17g)", a, b);
    return text;
}

}  // namespace special_reference

#endif
