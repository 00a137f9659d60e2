// Measuring rendered sound in the tests: levels, pitch, spectra, and
// reading a render back from its file.
#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

constexpr double rate = 44100;

double dbfs(double amplitude);
double rms(const std::vector<float> &x, size_t from, size_t to);
double peak(const std::vector<float> &x, size_t from, size_t to);
// Rising zero crossings, interpolated: cycles over the time they span.
double measured_hz(const std::vector<float> &x, size_t from, size_t to);
// The fundamental by autocorrelation, for tones with many crossings a period.
double fundamental_hz(const std::vector<float> &x, size_t from, size_t to, double min_hz,
                      double max_hz);
size_t first_above(const std::vector<float> &x, size_t from, double threshold);
bool all_zero(const std::vector<float> &x, size_t from, size_t to);
void fft(std::vector<std::complex<double>> &a);
// Power spectrum of 2^k samples under a Blackman-Harris window (-92 dB leakage).
std::vector<double> power_spectrum(const std::vector<float> &x, size_t from, size_t n);
// A mono sound file, full scale = 1.0; empty when it cannot be read (or is not mono).
std::vector<float> read_sound_file(const std::string &path);
// One side of a sound file (0 left or mono, 1 right); empty when it cannot be read or has no such side.
std::vector<float> read_sound_side(const std::string &path, int side);
// Every sample of a sound file, its channels interleaved: its level over both sides.
std::vector<float> read_sound_all(const std::string &path);
