#pragma once
// Drives the processor as a host does for the signal-path tests: settings by
// parameter ID, a prepared processor, whole signals rendered in host blocks
// of a chosen size, and small measurements on the results.

#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "support/ProcessorFixture.h"

#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace sigtest
{
using Settings = std::vector<std::pair<const char*, float>>;
using Signal = std::vector<std::vector<float>>; // [channel][sample]

constexpr double kPi = 3.14159265358979323846;

// Display indices of the choice parameters (the stored values).
enum TypeIndex
{
    tBell = 0,
    tLowShelf = 1,
    tLowCut = 2,
    tHighShelf = 3,
    tHighCut = 4,
    tNotch = 5,
    tBandPass = 6,
    tTilt = 7,
    tFlatTilt = 8,
    tSword = 9,
    tFlatTop = 10,
    tAllpass = 11,
    tPassiveLo = 12,
    tPassiveHiBoost = 13,
    tPassiveHiCut = 14,
    tPunchBell = 15,
    tPunchLs = 16,
    tPunchHs = 17,
    tBritHp = 18,
    tBritLs = 19,
    tBritBell = 20
};
enum SlopeIndex
{
    s6 = 0,
    s12 = 1,
    s18 = 2,
    s24 = 3,
    s30 = 4,
    s36 = 5,
    s48 = 6,
    s72 = 7,
    s96 = 8,
    sBrick = 9
};
enum ChanIndex
{
    cLeft = 0,
    cRight = 1,
    cStereo = 2,
    cMid = 3,
    cSide = 4
};

inline void apply(DorviEQAudioProcessor& p, const Settings& s)
{
    for (const auto& [id, v] : s)
        testsupport::setReal(p, id, v);
}

inline std::unique_ptr<DorviEQAudioProcessor> make(const Settings& s, double rate = 48000, int maxBlock = 512,
                                                   int channels = 2)
{
    auto p = std::make_unique<DorviEQAudioProcessor>();
    apply(*p, s);
    testsupport::prepare(*p, rate, maxBlock, channels);
    return p;
}

// Renders the signal through the processor in host blocks of `block` samples.
inline Signal render(DorviEQAudioProcessor& p, const Signal& in, int block)
{
    Signal out = in;
    const int channels = (int) in.size();
    const int total = (int) in[0].size();
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        const int len = std::min(block, total - start);
        float* ptrs[2] = { out[0].data() + start, out[(size_t) std::min(1, channels - 1)].data() + start };
        juce::AudioBuffer<float> view(ptrs, channels, len);
        p.processBlock(view, midi);
    }
    return out;
}

inline Signal silence(int channels, int n) { return Signal((size_t) channels, std::vector<float>((size_t) n, 0.0f)); }

inline Signal sine(int channels, int n, double freq, double rate, float amp = 0.25f, double phaseR = 0.0)
{
    Signal s = silence(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s[(size_t) c][(size_t) i] = amp * (float) std::sin(2.0 * kPi * freq * i / rate + (c == 1 ? phaseR : 0.0));
    return s;
}

inline Signal noise(int channels, int n, unsigned seed = 7, float amp = 0.25f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    Signal s = silence(channels, n);
    for (auto& ch : s)
        for (auto& v : ch)
            v = d(rng);
    return s;
}

// RMS of samples [from, to) of one channel.
inline double rms(const std::vector<float>& x, int from, int to)
{
    double e = 0.0;
    for (int i = from; i < to; ++i)
        e += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt(e / std::max(1, to - from));
}

inline double db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12)); }

// Steady-state gain (dB) of the processor's channel 0 for a sine, measured
// after a settling time: every stage's fades and filter transients are over.
inline double sineGainDb(DorviEQAudioProcessor& p, double freq, double rate = 48000, int channels = 2, int block = 512)
{
    const int settle = (int) (0.5 * rate), measure = (int) std::max(8192.0, 20.0 * rate / freq);
    const auto in = sine(channels, settle + measure, freq, rate);
    const auto out = render(p, in, block);
    return db(rms(out[0], settle, settle + measure) / rms(in[0], settle, settle + measure));
}

inline double maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b, int from = 0)
{
    double m = 0.0;
    for (size_t i = (size_t) from; i < a.size(); ++i)
        m = std::max(m, (double) std::fabs(a[i] - b[i]));
    return m;
}

inline double maxAbsDiff(const Signal& a, const Signal& b)
{
    double m = 0.0;
    for (size_t c = 0; c < a.size(); ++c)
        m = std::max(m, maxAbsDiff(a[c], b[c]));
    return m;
}

inline double maxStep(const std::vector<float>& x, int from, int to)
{
    double m = 0.0;
    for (int i = std::max(from, 1); i < to; ++i)
        m = std::max(m, (double) std::fabs(x[(size_t) i] - x[(size_t) i - 1]));
    return m;
}

inline juce::String bandId(int band, const char* suffix) { return "b" + juce::String(band) + "_" + suffix; }
} // namespace sigtest
