#pragma once
// The parameters of one sub-block as plain values, filled by the processor
// (core/ParamRead) from its cached parameters and handed to the stages.
// Choices are already mapped through their tables and toggles already
// decided, so no stage needs the parameter tree, and a test drives any stage
// by filling one of these.

#include "base/KasaneParams.h"
#include "base/Types.h"

#include <cmath>

namespace dorvieq
{
struct BandSnapshot
{
    bool on = false;
    BandType type = BELL;
    int slope = DB12;
    ChannelMode chan = STEREO;
    float freq = 1000.0f, gain = 0.0f, q = 1.0f;
    bool dynOn = false;
    float dynThr = 0.6f, dynAtk = 12.4f, dynRel = 128.7f, dynRange = 0.0f;

    // Active dynamics: on, dynamics on, more than 0.05 dB of range, and a
    // type that carries a gain.
    bool dynamicsActive() const noexcept { return on && dynOn && std::fabs(dynRange) > 0.05f && isGainBearing(type); }
};

struct ParamSnapshot
{
    bool bypass = false, autoGain = false, pultec = false, pultecUnity = true;
    float amount = 100.0f, output = 0.0f, airLevel = 0.0f, tilt = 0.0f;
    int airTone = 1;
    int phaseMode = 0, satQuality = 0;
    float plLowBoost = 0.0f, plLowAtten = 0.0f, plHighBoost = 0.0f, plHighQ = 0.0f, plHighAtten = 0.0f;
    int plLowFreq = 1, plHighFreq = 3, plAttenSel = 1;
    BandSnapshot band[kNumBands];
    KasaneParams kasane;
};

inline bool operator==(const BandSnapshot& a, const BandSnapshot& b) noexcept
{
    return a.on == b.on && a.type == b.type && a.slope == b.slope && a.chan == b.chan && a.freq == b.freq
           && a.gain == b.gain && a.q == b.q && a.dynOn == b.dynOn && a.dynThr == b.dynThr && a.dynAtk == b.dynAtk
           && a.dynRel == b.dynRel && a.dynRange == b.dynRange;
}

// Equal settings (a NaN never equals: a poisoned value counts as a change).
inline bool operator==(const ParamSnapshot& a, const ParamSnapshot& b) noexcept
{
    if (!(a.bypass == b.bypass && a.autoGain == b.autoGain && a.pultec == b.pultec && a.pultecUnity == b.pultecUnity
          && a.amount == b.amount && a.output == b.output && a.airLevel == b.airLevel && a.tilt == b.tilt
          && a.airTone == b.airTone && a.phaseMode == b.phaseMode && a.satQuality == b.satQuality
          && a.plLowBoost == b.plLowBoost && a.plLowAtten == b.plLowAtten && a.plHighBoost == b.plHighBoost
          && a.plHighQ == b.plHighQ && a.plHighAtten == b.plHighAtten && a.plLowFreq == b.plLowFreq
          && a.plHighFreq == b.plHighFreq && a.plAttenSel == b.plAttenSel))
        return false;
    for (int i = 0; i < kNumBands; ++i)
        if (!(a.band[i] == b.band[i]))
            return false;
    return a.kasane == b.kasane;
}

} // namespace dorvieq
