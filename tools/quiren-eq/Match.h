#pragma once
// Matching a reference's tone: long-term average spectra and fractional-octave
// smoothing (MatchSpectrum.cpp), and a least-squares fit of bells and shelves
// to the difference (MatchFit.cpp).
//
// The fit evaluates every candidate band with the processor's own designs
// (makeBandCoeffs and cascadeResponseAt), so the curve it settles on is the
// curve the plug-in plays in Zero Latency, not a textbook approximation of it.
//
// Everything is measured on a logarithmic grid from 30 Hz to 16 kHz with one
// point per 1/24 octave; "RMS dB" is the root mean square over that grid,
// i.e. every octave weighs the same. The broadband level difference between
// the two files is not tone: it is taken out of the target (and reported)
// rather than spent on bands.

#include "base/Types.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <vector>

namespace quiren::match
{
constexpr double kLowHz = 30.0, kHighHz = 16000.0;
constexpr int kGridPointsPerOctave = 24;

// Analysis frame: the power of two at or above a third of the rate, so that
// bins stay about 3 Hz apart at any rate and a 1/6-octave band at 30 Hz
// still spans more than one bin.
int fftSizeFor(double sampleRate) noexcept;
// The shortest input that yields enough frames for a stable average.
int64_t minimumFrames(double sampleRate) noexcept;

// Welch's averaged periodogram (Hann window, half overlap) of the mid signal
// (L + R) / 2 and, when asked, the side signal (L - R) / 2, fed block by
// block. Mono input is mid only.
class SpectrumAverager
{
public:
    SpectrumAverager(double sampleRate, bool withSide);

    // right may be null (mono).
    void push(const float* left, const float* right, int n);

    int fftSize() const noexcept { return size; }
    int64_t frames() const noexcept { return framesSeen; }
    int64_t windows() const noexcept { return windowCount; }
    double sampleRate() const noexcept { return rate; }
    // Mean power per bin (0 … fftSize / 2) of every complete window so far.
    std::vector<double> midPower() const { return averaged(midSum); }
    std::vector<double> sidePower() const { return averaged(sideSum); }

private:
    void analyse();
    std::vector<double> averaged(const std::vector<double>& sum) const;

    double rate;
    int size, hop;
    bool side;
    juce::dsp::FFT fft;
    std::vector<float> window, midBuf, sideBuf, work;
    std::vector<double> midSum, sideSum;
    int filled = 0;
    int64_t framesSeen = 0, windowCount = 0;
};

// The top of the range at a rate: 16 kHz, or below Nyquist at rates under
// about 36 kHz.
double highHzFor(double sampleRate) noexcept;

// The fitting grid: 30 Hz to highHz, kGridPointsPerOctave points per octave,
// both ends included.
std::vector<double> logGrid(double highHz = kHighHz);

// Power spectrum (bins 0 … fftSize / 2) smoothed over `octaves` around each
// grid frequency (the mean of the linearly interpolated power over the band),
// in dB. Returns an empty vector when the spectrum has no power in the range.
std::vector<double> smoothedDb(const std::vector<double>& power, double sampleRate, const std::vector<double>& grid,
                               double octaves);

// The mean square of what lies between 30 Hz and highHzFor(rate), in dB
// re full scale (a full-scale sine reads -3 dB): what the silence check
// looks at.
double levelInRangeDb(const std::vector<double>& power, double sampleRate);

struct Band
{
    dorvieq::BandType type = dorvieq::BELL;
    double freqHz = 1000, gainDb = 0, q = 1;
    int channel = 0; // index of the target it was fitted to
};

// Magnitude in dB of one band as the processor designs it (12 dB/oct slope),
// at each grid frequency, added to out.
void addBandDb(const Band& band, double sampleRate, const std::vector<double>& grid, double* out);

// RMS of (target - bands) over the grid after its mean is removed.
double residualRmsDb(const std::vector<double>& targetDb, const std::vector<Band>& bands, int channel,
                     double sampleRate, const std::vector<double>& grid);

struct FitLimits
{
    int maxBands = 8;
    double maxGainDb = 12;
};

struct ChannelFit
{
    double rmsBeforeDb = 0, rmsAfterDb = 0;
    double levelOffsetDb = 0; // mean of target - bands: a level, not a tone
};

struct FitResult
{
    std::vector<Band> bands; // sorted by channel, then frequency
    std::vector<ChannelFit> channels;
};

// Fits up to limits.maxBands bands in all, shared among the targets (one per
// channel: mid, or mid and side), each band in [20 Hz, 20 kHz] (and below
// 0.45 of the rate) with |gain| <= limits.maxGainDb. Bands are added one at
// a time where they lower the total squared error most, every band of the
// channel refined together after each addition; it stops early when another
// band would not lower the residual noticeably.
FitResult fit(const std::vector<std::vector<double>>& targetsDb, const std::vector<double>& grid, double sampleRate,
              const FitLimits& limits);
} // namespace quiren::match
