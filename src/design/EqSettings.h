#pragma once
// A plain snapshot of the settings the response evaluation reads: per band
// its switch, type, frequency, gain, Q, slope and routing as real-unit and
// enumeration values (the choice indices already mapped through the choice
// tables), the dynamics values, and the master controls. The processor fills
// it from its cached parameters; tests and tools build it directly.

#include "base/Types.h"

#include <array>

namespace dorvieq
{
enum PhaseMode : int
{
    ZERO_LATENCY = 0,
    NATURAL_PHASE = 1,
    LINEAR_PHASE = 2,
    QUIREN_CUT_BOOST = 3
};

struct BandSettings
{
    bool on = false;
    BandType type = BELL;
    double freqHz = 1000.0;
    double gainDb = 0.0;
    double q = 1.0;
    int slope = DB12;
    ChannelMode chan = STEREO;

    bool dynOn = true;
    double dynThresholdDb = 0.6; // above 0.3: automatic threshold
    double dynAttackMs = 12.4;
    double dynReleaseMs = 128.7;
    double dynRangeDb = 0.0;
};

struct PultecSettings
{
    bool on = false;
    int lowFreq = 1; // 0..3: "20 CPS", "30 CPS", "60 CPS", "100 CPS"
    double lowBoost = 0.0;
    double lowAtten = 0.0;
    int highFreq = 3; // 0..6: "3 KCS" .. "16 KCS"
    double highBoost = 0.0;
    double highQ = 0.0; // the bandwidth knob
    int attenSel = 1;   // 0..2: "5 KCS", "10 KCS", "20 KCS"
    double highAtten = 0.0;
    bool unity = true;
};

struct EqSettings
{
    std::array<BandSettings, kNumBands> bands {};
    int phaseMode = ZERO_LATENCY;
    double amountPercent = 100.0;
    double tiltDb = 0.0;
    double airLevel = 0.0;
    int airTone = 1;
    PultecSettings pultec {};
    double sampleRate = 48000.0;

    EqSettings() noexcept
    {
        for (int i = 0; i < kNumBands; ++i)
            bands[(size_t) i].freqHz = kBandDefaultFreqs[(size_t) i];
    }
};
} // namespace dorvieq
