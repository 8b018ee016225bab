#pragma once
// Processor-level helpers for the phase-mode tests: wait until the mode's
// engine plays, measure an impulse response, and evaluate it.

#include "signal/SignalHarness.h"

#include <complex>

namespace phasetest
{
using namespace sigtest;

// Renders silence until the engine has been ready for `after` seconds (the
// fades into the processed signal are over). Waits on the condition, with a
// limit of `limitSeconds` of audio.
inline bool playUntilReady(DorviEQAudioProcessor& p, double rate, double after = 0.1, double limitSeconds = 20.0,
                           int block = 512)
{
    const int limit = (int) (limitSeconds * rate), tail = (int) (after * rate);
    int readyFor = 0;
    const auto quiet = silence(2, block);
    for (int done = 0; done < limit; done += block)
    {
        render(p, quiet, block);
        readyFor = p.wasEngineReady() ? readyFor + block : 0;
        if (readyFor >= tail)
            return true;
    }
    return false;
}

// Like playUntilReady, but also waits (in wall-clock time, generously) for the
// background thread to publish a kernel after a change.
inline bool playUntilPublished(DorviEQAudioProcessor& p, double rate, int block = 512)
{
    const auto quiet = silence(2, block);
    for (int i = 0; i < 4000; ++i)
    {
        if (p.isKernelPublished() && p.wasEngineReady())
            return playUntilReady(p, rate, 0.1, 20.0, block);
        render(p, quiet, block);
        juce::Thread::sleep(1);
    }
    return false;
}

// The response of channel 0 to a unit impulse on both channels (mid only).
inline std::vector<float> impulseResponse(DorviEQAudioProcessor& p, int length, int block = 512)
{
    auto in = silence(2, length);
    in[0][0] = in[1][0] = 1.0f;
    return render(p, in, block)[0];
}

// The DFT of x at f, with time zero at sample `delay`.
inline std::complex<double> responseAt(const std::vector<float>& x, double f, double rate, int delay)
{
    const double w = 2.0 * kPi * f / rate;
    std::complex<double> sum = 0.0, z = std::polar(1.0, w * delay);
    const std::complex<double> step = std::polar(1.0, -w);
    for (float v : x)
    {
        sum += (double) v * z;
        z *= step;
    }
    return sum;
}

inline int peakIndex(const std::vector<float>& x)
{
    int best = 0;
    for (int i = 1; i < (int) x.size(); ++i)
        if (std::fabs(x[(size_t) i]) > std::fabs(x[(size_t) best]))
            best = i;
    return best;
}

// Log-spaced probe frequencies from lo to hi.
inline std::vector<double> probes(double lo, double hi, int count)
{
    std::vector<double> f((size_t) count);
    for (int i = 0; i < count; ++i)
        f[(size_t) i] = lo * std::pow(hi / lo, i / double(count - 1));
    return f;
}
// Peak above 3 kHz in dBFS from `from` on: an 8th-order Butterworth high-pass
// (four sections, 160 dB down at 300 Hz) run from `warmFrom` so that its own
// start has died away.
inline double residualAbove3k(double rate, const std::vector<float>& x, int warmFrom, int from)
{
    static constexpr double kQ[] = { 0.50979558, 0.60134489, 0.89997622, 2.56291545 };
    const double w0 = 2.0 * kPi * 3000.0 / rate, cw = std::cos(w0), sw = std::sin(w0);
    std::vector<double> y(x.begin() + warmFrom, x.end());
    for (double q : kQ)
    {
        const double alpha = sw / (2.0 * q), a0 = 1.0 + alpha;
        const double b0 = (1.0 + cw) / 2.0 / a0, b1 = -(1.0 + cw) / a0, b2 = b0;
        const double a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
        double s1 = 0.0, s2 = 0.0;
        for (double& v : y)
        {
            const double out = b0 * v + s1;
            s1 = b1 * v - a1 * out + s2;
            s2 = b2 * v - a2 * out;
            v = out;
        }
    }
    double peak = 0.0;
    for (size_t i = (size_t) (from - warmFrom); i < y.size(); ++i)
        peak = std::max(peak, std::fabs(y[i]));
    return db(peak);
}

} // namespace phasetest
