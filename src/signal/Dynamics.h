#pragma once
// Dynamic bands: per band a detector filter on the latency-aligned input, a
// two-stage peak envelope, an automatic threshold from a 1.5 s smoothed level
// and a soft-knee gain computer. The offset it writes into the band runtime
// (dynGain) is used by the band bank's next coefficient update, so dynamics act
// one sub-block late; offsets and levels are published for the editor.
//
//   prepare   everything idle, published values at rest
//   reset     detector states, envelopes and design keys cleared
//   designCorrections   step 13 (Linear Phase, Quiren): per band the cascade
//             that turns the kernel's static band into the band with its
//             offset; the phase-engine dispatch runs them after the engine
//   process   the detector pass of one sub-block (step 14)

#include "core/Types.h"
#include "design/Biquad.h"
#include "signal/BandRuntime.h"
#include "signal/ParamSnapshot.h"

#include <array>

namespace dorvieq
{
class Dynamics
{
public:
    struct DetectorKey
    {
        double freq = -1.0, q = -1.0, rate = -1.0;
        int mode = -1, channel = -1;
    };

    struct CorrectionKey
    {
        double freq = -1.0, q = -1.0;
        float gain = 0.0f, offset = 0.0f;
        int type = -1, slope = -1, channel = -1;
    };

    struct Band
    {
        Biquad correction[2][kMaxBandSections];
        CorrectionKey correctionKey;
        Biquad detector[2];
        DetectorKey key;
        double env1 = 0.0, env2 = 0.0;
        float levelSmooth = -60.0f;
        bool levelSmoothValid = false;
    };

    // The editor's published copies (the processor's bandDynGainDb/LevelDb).
    void prepare(double sampleRate, float* publishedGainDb, float* publishedLevelDb) noexcept;
    void reset(BandRuntime* runtimes) noexcept;

    // in0/in1: the dry signal of the sub-block (in1 unused with one channel).
    void process(const ParamSnapshot& params, const float* in0, const float* in1, int numChannels, int n,
                 BandRuntime* runtimes) noexcept;

    void designCorrections(const ParamSnapshot& params, BandRuntime* runtimes) noexcept;

    const Band& band(int b) const noexcept { return bands[(size_t) b]; }

    // Detector mode by type: 0 band-pass, 1 low-pass, 2 high-pass, 3 broadband.
    static int detectorMode(BandType type) noexcept;
    // Soft-knee gain computer: offset in dB for a level over the threshold.
    static float gainOffset(float over, float range) noexcept;

private:
    void idleBand(int b, BandRuntime& rt) noexcept;
    void zeroCorrections(Band& band) noexcept;
    void design(Band& band, int mode, double f, double q) noexcept;

    double fs = 44100.0;
    std::array<Band, kNumBands> bands {};
    float* gainOut = nullptr;
    float* levelOut = nullptr;
};
} // namespace dorvieq
