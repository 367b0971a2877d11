/*
 * Measures single lines of a signal by summing its samples against a table of one turn of the unit
 * circle, then compares lines by power and phase. The sums are not divided by the sample count, so
 * powers compare only over equal lengths.
 */
#include "tests/support/spectrum.h"

#include <cmath>
#include <numbers>

namespace pellitra::test {

Lines::Lines(int rate) : turn(static_cast<std::size_t>(rate)) {
    for (int k = 0; k < rate; ++k)
        turn[static_cast<std::size_t>(k)] = std::polar(1.0, -2 * std::numbers::pi * k / rate);
}

// A line at hz (0 or more) turns by hz / rate of a circle a frame.
std::complex<double> Lines::At(const std::vector<double>& x, int hz) const {
    const std::size_t rate = turn.size();
    const std::size_t step = static_cast<std::size_t>(hz) % rate;
    std::complex<double> sum = 0;
    std::size_t k = 0;
    for (const double v : x) {
        sum += v * turn[k];
        k += step;
        // Both k and step are below rate, so one subtraction is enough.
        if (k >= rate)
            k -= rate;
    }
    return sum;
}

double Db(double power, double reference) {
    return 10 * std::log10(power / reference);
}

double DegreesBetween(std::complex<double> from, std::complex<double> to) {
    // From 170 to -170 degrees the difference is -340, which becomes 20.
    double d = (std::arg(to) - std::arg(from)) * 180 / std::numbers::pi;
    while (d <= -180)
        d += 360;
    while (d > 180)
        d -= 360;
    return d;
}

} // namespace pellitra::test
