#pragma once
// Which bands the linear-phase kernels can hold. A kernel of Linear Phase or
// Quiren is the target response made zero-phase and cut to its window
// (Linear Phase: 32768·r − 1 taps, Quiren's long filter 74240·r − 1, Hann
// windowed; r the rate factor). A band whose peak or dip is so narrow that it
// lasts longer than a sixth of the half window loses it there: a +12 dB Q 20 bell at 30 Hz rings
// for about 0.3 s and came out at +7 dB in Linear Phase. Such a gain-bearing
// band stays in the minimum-phase cascade in those two modes, as bands routed
// left or right do: its magnitude is what was asked for, its phase the
// minimum one (for a narrow low band, a phase change in a narrow region).
// Cuts, notches, band passes and all-passes always stay in the kernels, where
// their phase is the reason to choose a linear-phase mode.
//
// The arguments are the target's own (gain scaled by the amount and limited
// to ±30 dB), so the kernel builder, the band bank, the dynamics and the page
// agree on every band.

#include "base/Types.h"
#include "design/EqSettings.h"

namespace dorvieq
{
// The rate factor the engines use: 1 up to 50 kHz, 2 up to 100 kHz, 4 above.
inline int engineRateFactor(double sampleRate) noexcept
{
    return sampleRate <= 50000.0 ? 1 : (sampleRate <= 100000.0 ? 2 : 4);
}

// Half the kernel window of a phase mode, in samples (0 where no kernel of
// that kind is used: Zero Latency and Natural Phase).
int kernelHalfWindow(int phaseMode, double sampleRate) noexcept;

// True unless the band is gain-bearing, the mode is Linear Phase or Quiren,
// and its slowest complex pair of poles or zeros decays by 1/e over more
// than a sixth of the half window.
bool kernelHoldsBand(BandType type, double freqHz, double gainDb, double q, int slope, double sampleRate,
                     int phaseMode) noexcept;
} // namespace dorvieq
