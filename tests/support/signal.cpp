/*
 * Reads rendered sound files into float samples and measures their level, pitch and spectrum.
 * Ranges are sample indexes with `from` included and `to` left out, and apart from all_zero and
 * first_above the measurements rely on the caller to keep them inside the vector. Pitches are
 * worked out from the constant `rate`, whatever rate a file declares. Nothing is kept between
 * calls.
 */
#include "support/signal.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

// Full scale 1.0 gives 0 dB, 0.5 about -6.02, and 0 gives minus infinity.
double dbfs(double amplitude) {
    return 20 * std::log10(amplitude);
}

// The range must not be empty, as the sum is divided by its length.
double rms(const std::vector<float> &x, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

double peak(const std::vector<float> &x, size_t from, size_t to) {
    double top = 0;
    for (size_t i = from; i < to; ++i)
        top = std::max(top, std::fabs(static_cast<double>(x[i])));
    return top;
}

double measured_hz(const std::vector<float> &x, size_t from, size_t to) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            // Where the line between the two samples meets zero: from -0.25 to 0.75 it is a
            // quarter of a sample past i - 1. The divisor cannot be zero, as the first is negative
            // and the second is not.
            double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    if (crossings < 2)
        return 0;
    // N crossings enclose N - 1 cycles: 11 crossings over 1,102.5 samples give 10 * 44100 / 1102.5
    // = 400 Hz.
    return (crossings - 1) * rate / (last - first);
}

size_t first_above(const std::vector<float> &x, size_t from, double threshold) {
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return i;
    // The size of x means that no sample exceeded the threshold.
    return x.size();
}

bool all_zero(const std::vector<float> &x, size_t from, size_t to) {
    for (size_t i = from; i < to && i < x.size(); ++i)
        if (x[i] != 0)
            return false;
    return true;
}

// In-place radix-2 transform without scaling; the length must be a power of two.
void fft(std::vector<std::complex<double>> &a) {
    size_t n = a.size();
    // Puts the samples in bit-reversed order, j counting with its bits mirrored: for n = 8 it runs
    // 4, 2, 6, 1, 5, 3, 7. Swapping only when i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Joins neighbouring transforms of len / 2 into one of len, doubling until the whole array is
    // one.
    for (size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> step = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

std::vector<double> power_spectrum(const std::vector<float> &x, size_t from, size_t n) {
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) {
        double p = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        double w =
            0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
        a[i] = w * x[from + i];
    }
    fft(a);
    // Real input mirrors its spectrum, so the upper half is left out. Bin i lies at i * rate / n:
    // with n = 4096, bin 100 is about 1,076.7 Hz.
    std::vector<double> power(n / 2);
    for (size_t i = 0; i < n / 2; ++i)
        power[i] = std::norm(a[i]);
    return power;
}

double fundamental_hz(const std::vector<float> &x, size_t from, size_t to, double min_hz,
                      double max_hz) {
    // The pitch limits become lags in samples: 100 to 1,000 Hz gives lags 44 to 442, and the range
    // must then be longer than 884 samples.
    auto min_lag = static_cast<size_t>(rate / max_hz),
         max_lag = static_cast<size_t>(rate / min_hz) + 1;
    if (to <= from + 2 * max_lag)
        return 0;
    // Every lag sums the same number of products, so the sums compare fairly; the longest, max_lag
    // + 1, reads up to sample to - 1.
    size_t n = to - from - max_lag - 1;
    auto correlation = [&](size_t lag) {
        double sum = 0;
        for (size_t i = from; i < from + n; ++i)
            sum += static_cast<double>(x[i]) * x[i + lag];
        return sum;
    };
    std::vector<double> r(max_lag + 2, 0.0);
    double best = 0;
    for (size_t lag = min_lag; lag <= max_lag + 1; ++lag) {
        // The lag past max_lag is computed only as a right-hand neighbour for the peak test and
        // doesn't count towards best.
        r[lag] = correlation(lag);
        if (lag <= max_lag)
            best = std::max(best, r[lag]);
    }
    if (best <= 0)
        return 0;
    // the first peak close to the best one: the period, not a multiple of it
    for (size_t lag = std::max<size_t>(min_lag, 1) + 1; lag <= max_lag; ++lag)
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            // A parabola through the three points places the peak between lags: 0.9, 1.0 and 0.96
            // around lag 100 shift it by about 0.214, giving 440.06 Hz instead of 441.
            double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
            return rate / (static_cast<double>(lag) + shift);
        }
    return 0;
}

std::vector<float> read_sound_file(const std::string &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 1) {
        if (file != nullptr)
            sf_close(file);
        return {};
    }
    std::vector<float> samples(static_cast<size_t>(info.frames));
    sf_read_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

std::vector<float> read_sound_all(const std::string &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<float> samples(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    // Counts in frames, not single values, so the buffer holds frames times channels.
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

std::vector<float> read_sound_side(const std::string &path, int side) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<float> all(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_float(file, all.data(), info.frames);
    sf_close(file);
    std::vector<float> out;
    if (side < 0 || side >= info.channels)
        return out;
    // Samples are interleaved: side 1 of a stereo file takes indexes 1, 3, 5 and so on.
    for (size_t i = static_cast<size_t>(side); i < all.size(); i += static_cast<size_t>(info.channels))
        out.push_back(all[i]);
    return out;
}
