// The measuring half of the match: Welch averaging, the grid, smoothing.
#include "Match.h"

#include <algorithm>
#include <cmath>

namespace quiren::match
{
int fftSizeFor(double sampleRate) noexcept
{
    int n = 1024;
    while (n < sampleRate / 3.0)
        n *= 2;
    return n;
}

int64_t minimumFrames(double sampleRate) noexcept
{
    // Eight half-overlapping windows: fewer leave the lowest bands, which
    // average only a bin or two, varying by a decibel from one take to the
    // next.
    const int n = fftSizeFor(sampleRate);
    return (int64_t) n + 7 * (int64_t) (n / 2);
}

SpectrumAverager::SpectrumAverager(double sampleRate, bool withSide)
    : rate(sampleRate),
      size(fftSizeFor(sampleRate)),
      hop(size / 2),
      side(withSide),
      fft((int) std::lround(std::log2((double) size))),
      window((size_t) size),
      midBuf((size_t) size),
      sideBuf(withSide ? (size_t) size : 0),
      work((size_t) size * 2),
      midSum((size_t) size / 2 + 1, 0.0),
      sideSum(withSide ? (size_t) size / 2 + 1 : 0, 0.0)
{
    // Periodic Hann: with half overlap the windows sum to a constant, so every
    // sample of the input counts the same.
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * i / size));
}

void SpectrumAverager::push(const float* left, const float* right, int n)
{
    int pos = 0;
    while (pos < n)
    {
        const int take = std::min(n - pos, size - filled);
        for (int i = 0; i < take; ++i)
        {
            const float l = left[pos + i];
            const float r = right != nullptr ? right[pos + i] : l;
            midBuf[(size_t) (filled + i)] = 0.5f * (l + r);
            if (side)
                sideBuf[(size_t) (filled + i)] = 0.5f * (l - r);
        }
        filled += take;
        pos += take;
        framesSeen += take;
        if (filled == size)
        {
            analyse();
            std::copy(midBuf.begin() + hop, midBuf.end(), midBuf.begin());
            if (side)
                std::copy(sideBuf.begin() + hop, sideBuf.end(), sideBuf.begin());
            filled = size - hop;
        }
    }
}

void SpectrumAverager::analyse()
{
    const auto accumulate = [this](const std::vector<float>& in, std::vector<double>& sum)
    {
        for (int i = 0; i < size; ++i)
            work[(size_t) i] = in[(size_t) i] * window[(size_t) i];
        std::fill(work.begin() + size, work.end(), 0.0f);
        fft.performRealOnlyForwardTransform(work.data(), true);
        for (size_t k = 0; k < sum.size(); ++k)
        {
            const double re = work[2 * k], im = work[2 * k + 1];
            sum[k] += re * re + im * im;
        }
    };
    accumulate(midBuf, midSum);
    if (side)
        accumulate(sideBuf, sideSum);
    ++windowCount;
}

std::vector<double> SpectrumAverager::averaged(const std::vector<double>& sum) const
{
    // Per bin, white noise of variance s^2 reads s^2 whatever the frame size.
    double windowPower = 0;
    for (const float w : window)
        windowPower += (double) w * w;
    std::vector<double> out(sum.size(), 0.0);
    if (windowCount > 0)
        for (size_t k = 0; k < sum.size(); ++k)
            out[k] = sum[k] / ((double) windowCount * windowPower);
    return out;
}

double highHzFor(double sampleRate) noexcept { return std::min(kHighHz, 0.45 * sampleRate); }

std::vector<double> logGrid(double highHz)
{
    const double octaves = std::log2(highHz / kLowHz);
    const int n = (int) std::ceil(octaves * kGridPointsPerOctave) + 1;
    std::vector<double> grid((size_t) n);
    for (int i = 0; i < n; ++i)
        grid[(size_t) i] = kLowHz * std::pow(2.0, octaves * i / (n - 1));
    return grid;
}

std::vector<double> smoothedDb(const std::vector<double>& power, double sampleRate, const std::vector<double>& grid,
                               double octaves)
{
    const size_t bins = power.size();
    if (bins < 2)
        return {};
    // Integral of the linearly interpolated power, in bin units, so a band of
    // any width (narrower than a bin at the bottom, hundreds of bins at the
    // top) costs the same.
    std::vector<double> cumulative(bins, 0.0);
    for (size_t k = 1; k < bins; ++k)
        cumulative[k] = cumulative[k - 1] + 0.5 * (power[k - 1] + power[k]);
    const double binsPerHz = 2.0 * (double) (bins - 1) / sampleRate;
    const auto integral = [&](double x)
    {
        x = std::clamp(x, 0.0, (double) (bins - 1));
        const size_t k = std::min((size_t) x, bins - 2);
        const double t = x - (double) k;
        return cumulative[k] + t * power[k] + 0.5 * t * t * (power[k + 1] - power[k]);
    };
    std::vector<double> out(grid.size());
    const double half = std::pow(2.0, 0.5 * octaves);
    double peak = 0;
    for (size_t i = 0; i < grid.size(); ++i)
    {
        const double a = grid[i] / half * binsPerHz, b = grid[i] * half * binsPerHz;
        out[i] = (integral(b) - integral(a)) / (b - a);
        peak = std::max(peak, out[i]);
    }
    if (!(peak > 0) || !std::isfinite(peak))
        return {};
    // Bands with next to nothing in them would give the fit targets of
    // hundreds of dB; 150 dB below the loudest band is as quiet as it gets.
    const double floor = peak * 1e-15;
    for (auto& v : out)
        v = 10.0 * std::log10(std::max(v, floor));
    return out;
}

double levelInRangeDb(const std::vector<double>& power, double sampleRate)
{
    if (power.size() < 2)
        return -400;
    const double hzPerBin = sampleRate / (2.0 * (double) (power.size() - 1));
    double sum = 0;
    for (size_t k = 0; k < power.size(); ++k)
    {
        const double f = (double) k * hzPerBin;
        if (f >= kLowHz && f <= highHzFor(sampleRate))
            sum += power[k];
    }
    // Parseval: twice the bin sum over the frame size is the mean square of
    // what lies in the range (a full-scale sine reads -3 dB).
    const double meanSquare = sum * 2.0 / (2.0 * (double) (power.size() - 1));
    return meanSquare > 0 ? 10.0 * std::log10(meanSquare) : -400;
}
} // namespace quiren::match
