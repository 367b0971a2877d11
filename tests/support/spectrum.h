#pragma once

#include <complex>
#include <cstddef>
#include <vector>

// The lines of a sound that loops once a second: it has a line at each whole
// hertz and nothing between, so a DFT over whole seconds finds each line in
// its own bin, wherever the seconds begin in the loop.
namespace pellitra::test {

class Lines {
public:
    explicit Lines(int rate = 44100);

    // The complex amplitude of x (whole seconds of one channel) at hz.
    std::complex<double> At(const std::vector<double>& x, int hz) const;
    double Power(const std::vector<double>& x, int hz) const { return std::norm(At(x, hz)); }

private:
    std::vector<std::complex<double>> turn; // a line at 1 Hz, frame by frame
};

// One channel of `frames` frames of interleaved stereo samples, from frame
// `first` on.
template <class T>
std::vector<double> ChannelOf(const std::vector<T>& samples, std::size_t first, std::size_t frames,
                              int channel) {
    std::vector<double> x(frames);
    for (std::size_t n = 0; n < frames; ++n)
        x[n] = samples[2 * (first + n) + static_cast<std::size_t>(channel)];
    return x;
}

// Power ratios in dB, and the angle from one line's phase to another's in
// degrees, in (-180, 180].
double Db(double power, double reference);
double DegreesBetween(std::complex<double> from, std::complex<double> to);

} // namespace pellitra::test
