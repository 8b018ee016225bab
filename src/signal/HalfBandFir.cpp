#include "signal/HalfBandFir.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cstring>

namespace dorvieq
{
namespace
{
// Built for AVX-512 and AVX2 too and chosen at run time (not in sanitizer builds: the
// clones' resolver runs before the sanitizer's runtime is up). The file is
// compiled without contracted multiply-adds, so every clone rounds each
// product and each sum as the framework's scalar loop does.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)                   \
    && !defined(__SANITIZE_ADDRESS__)
#define DORVIEQ_HALFBAND_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define DORVIEQ_HALFBAND_CLONES
#endif

std::vector<double> design(double transition, double stopbandDb)
{
    // The framework's stage takes its transition widths and attenuations as floats.
    auto c = juce::dsp::FilterDesign<double>::designFIRLowpassHalfBandEquirippleMethod((double) (float) transition,
                                                                                       (double) (float) stopbandDb);
    const double* raw = c->getRawCoefficients();
    return { raw, raw + c->getFilterOrder() + 1 };
}

// sums[i] += (a[i] + b[i]) * f for one tap over the block.
DORVIEQ_HALFBAND_CLONES
void addTap(const double* __restrict a, const double* __restrict b, double f, double* __restrict sums,
            size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i)
        sums[i] += (a[i] + b[i]) * f;
}

// sums[i] = sum over the even taps k < N/2 of (x[i + k/2] + x[M + i - k/2]) * fir[k],
// accumulated from 0 in the order of k: the framework's symmetric half-band
// sum for the output whose newest input is x[M + i], M = (N - 1) / 2. Taps
// run over pieces of the block that stay in the first-level cache.
void symmetricSums(const double* x, const double* fir, int numTaps, double* sums, int n) noexcept
{
    constexpr int kPiece = 512;
    const int half = numTaps / 2, m = (numTaps - 1) / 2;
    for (int start = 0; start < n; start += kPiece)
    {
        const size_t len = (size_t) std::min(kPiece, n - start);
        double* out = sums + start;
        std::fill(out, out + len, 0.0);
        for (int k = 0; k < half; k += 2)
            addTap(x + start + k / 2, x + start + m - k / 2, fir[k], out, len);
    }
}

// Keeps the last `keep` samples of a history whose block part has n samples.
void slide(std::vector<double>& history, int keep, int n) noexcept
{
    std::memmove(history.data(), history.data() + n, sizeof(double) * (size_t) keep);
}
} // namespace

void HalfBandFir2x::prepare(int numChannels, int maxBlock, double transitionUp, double stopbandDbUp,
                            double transitionDown, double stopbandDbDown)
{
    firUp = design(transitionUp, stopbandDbUp);
    firDown = design(transitionDown, stopbandDbDown);
    // A half-band design has 4j + 3 taps: an odd count whose half is odd,
    // which the index arithmetic below relies on (as the framework's does).
    jassert(firUp.size() % 4 == 3 && firDown.size() % 4 == 3);
    blockCapacity = std::max(maxBlock, 1);
    const size_t cap = (size_t) blockCapacity;
    channels.assign((size_t) std::max(numChannels, 1), Channel {});
    for (auto& c : channels)
    {
        c.upHistory.assign((firUp.size() - 1) / 2 + cap, 0.0);
        c.evenHistory.assign((firDown.size() - 1) / 2 + cap, 0.0);
        c.oddHistory.assign(firDown.size() / 4 + 1 + cap, 0.0);
        c.upsampled.assign(2 * cap, 0.0);
    }
    acc.assign(cap, 0.0);
}

void HalfBandFir2x::reset() noexcept
{
    for (auto& c : channels)
    {
        std::fill(c.upHistory.begin(), c.upHistory.end(), 0.0);
        std::fill(c.evenHistory.begin(), c.evenHistory.end(), 0.0);
        std::fill(c.oddHistory.begin(), c.oddHistory.end(), 0.0);
    }
}

void HalfBandFir2x::up(const double* const* in, int numChannels, int n) noexcept
{
    n = std::min(n, blockCapacity);
    const int taps = (int) firUp.size(), m = (taps - 1) / 2, half = taps / 2;
    // The framework's odd output is its centre tap times the input
    // (half - 1) / 2 samples back.
    const double centre = firUp[(size_t) half];
    const int centreBack = (half - 1) / 2;
    for (int ch = 0; ch < std::min(numChannels, (int) channels.size()); ++ch)
    {
        auto& c = channels[(size_t) ch];
        double* x = c.upHistory.data();
        for (int i = 0; i < n; ++i)
            x[m + i] = 2.0 * in[ch][i];
        symmetricSums(x, firUp.data(), taps, acc.data(), n);
        double* u = c.upsampled.data();
        for (int i = 0; i < n; ++i)
        {
            u[2 * i] = acc[(size_t) i];
            u[2 * i + 1] = x[m + i - centreBack] * centre;
        }
        slide(c.upHistory, m, n);
    }
}

void HalfBandFir2x::down(double* const* out, int numChannels, int n) noexcept
{
    n = std::min(n, blockCapacity);
    const int taps = (int) firDown.size(), m = (taps - 1) / 2, half = taps / 2;
    const int oddDelay = half / 2 + 1;
    const double centre = firDown[(size_t) half];
    for (int ch = 0; ch < std::min(numChannels, (int) channels.size()); ++ch)
    {
        auto& c = channels[(size_t) ch];
        const double* u = c.upsampled.data();
        double* even = c.evenHistory.data();
        double* odd = c.oddHistory.data();
        for (int i = 0; i < n; ++i)
        {
            even[m + i] = u[2 * i];
            odd[oddDelay + i] = u[2 * i + 1];
        }
        symmetricSums(even, firDown.data(), taps, acc.data(), n);
        // The odd phase passes the centre tap only, oddDelay samples late.
        for (int i = 0; i < n; ++i)
            out[ch][i] = acc[(size_t) i] + odd[i] * centre;
        slide(c.evenHistory, m, n);
        slide(c.oddHistory, oddDelay, n);
    }
}
} // namespace dorvieq
