#pragma once
// Settings builders shared by the target-response tests.

#include "design/EqSettings.h"
#include "design/TargetResponse.h"

#include <cmath>
#include <complex>

namespace dorvieq::test
{
inline BandSettings band(BandType type, double freqHz, double gainDb, double q, int slope = DB12,
                         ChannelMode chan = STEREO)
{
    BandSettings b;
    b.on = true;
    b.type = type;
    b.freqHz = freqHz;
    b.gainDb = gainDb;
    b.q = q;
    b.slope = slope;
    b.chan = chan;
    return b;
}

inline EqSettings settingsWith(int phaseMode, double sampleRate = 48000.0)
{
    EqSettings s;
    s.phaseMode = phaseMode;
    s.sampleRate = sampleRate;
    return s;
}

inline double magDb(std::complex<double> h) { return 20.0 * std::log10(std::abs(h)); }

inline constexpr int kModes[] = { ZERO_LATENCY, NATURAL_PHASE, LINEAR_PHASE, QUIREN_CUT_BOOST };
inline constexpr int kParts[] = { 0, 1, 2, 3 };

// Four bands of different kinds, used where a test needs a non-trivial curve.
inline EqSettings busySettings(int mode)
{
    EqSettings s = settingsWith(mode);
    s.bands[0] = band(BELL, 300.0, 6.0, 1.0);
    s.bands[1] = band(HIGH_SHELF, 6000.0, -4.0, 0.7);
    s.bands[2] = band(LOW_CUT, 40.0, 0.0, 0.9, DB24);
    s.bands[3] = band(SWORD, 2500.0, 3.0, 1.5);
    return s;
}

// Log-spaced probe frequencies from 10 Hz to just below Nyquist.
template <typename F>
void forProbeFrequencies(double fs, int count, F&& f)
{
    for (int i = 0; i < count; ++i)
        f(10.0 * std::pow(0.499 * fs / 10.0, i / double(count - 1)));
}
} // namespace dorvieq::test
