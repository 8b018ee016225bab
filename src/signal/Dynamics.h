#pragma once
// Dynamic bands: per band a detector filter on the latency-aligned input, a
// two-stage peak envelope, an automatic threshold from a 1.5 s smoothed level
// and a soft-knee gain computer. The offset it writes into the band runtime
// (dynGain) is used by the band bank's next coefficient update, so dynamics act
// one sub-block late; offsets and levels are published for the editor.
//
//   connect   once: the band runtimes it writes and the editor's published
//             values (relaxed atomics: the editor reads them on its thread)
//   prepare   everything idle, published values at rest
//   reset     detector states, envelopes and design keys cleared
//   designCorrections   step 13 (Linear Phase, Quiren): per band the cascade
//             that turns the kernel's static band into the band with its
//             offset; the phase-engine dispatch runs them after the engine
//   process   the detector pass of one sub-block (step 14)

#include "base/Biquad.h"
#include "base/ParamSnapshot.h"
#include "base/Stage.h"
#include "base/Types.h"
#include "signal/BandRuntime.h"
#include "signal/CascadeKernels.h"
#include "signal/DetectorKernels.h"

#include <array>
#include <atomic>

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

    // Envelope coefficients for the attack and release times they were
    // made for (the exponentials are redone only when a time changes).
    struct EnvelopeTimes
    {
        double attackMs = -1.0, releaseMs = -1.0, rate = -1.0;
        double attack = 0.0, release = 0.0; // per-sample coefficients ca, cr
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
        int warmLeft = 0;      // samples the smoothed level still follows the level directly
        int gatedFor = 0;      // samples the level has stayed under the relative gate
        double fadeRate = 0.0; // dB per sample of a fading offset
        EnvelopeTimes times;
    };

    // runtimes: the band bank's kNumBands runtimes; the published arrays (the
    // processor's bandDynGainDb/LevelDb) have kNumBands entries or are null.
    void connect(BandRuntime* runtimes, std::atomic<float>* publishedGainDb,
                 std::atomic<float>* publishedLevelDb) noexcept;
    void prepare(const StageSpec& stageSetup) noexcept;
    void reset() noexcept;

    // The detectors run on the sub-block's dry signal.
    void process(SubBlock& block, const ParamSnapshot& params) noexcept;

    void designCorrections(SubBlock& block, const ParamSnapshot& params) noexcept;
    // Runs the correction cascades after the phase engine (Linear Phase,
    // Quiren) on the mid and side signals, routed by each band's channel
    // mode: STEREO mid through cascade 0 and side through cascade 1, MID mid,
    // SIDE side (with two channels) through cascade 0; LEFT and RIGHT bands
    // carry their offset in the minimum-phase cascade already.
    void runCorrections(double* mid, double* side, int numChannels, int n, const ParamSnapshot& params) noexcept;

    const Band& band(int b) const noexcept { return bands[(size_t) b]; }

    // Detector mode by type: 0 band-pass, 1 low-pass, 2 high-pass, 3 broadband.
    static int detectorMode(BandType type) noexcept;
    // Soft-knee gain computer: offset in dB for a level over the threshold.
    static float gainOffset(float over, float range) noexcept;
    static float kneeWidth(float range) noexcept;
    // An offset left when dynamics stop returns to 0 over this time.
    static constexpr double kFadeSeconds = 0.030;
    // The automatic threshold's smoothed level ignores what the band hears
    // below kLevelFloorDb (silence, or the silent start of a latency-aligned
    // input) and, for up to kGateHoldSeconds, levels more than kGateDb under
    // it (a release decaying into a pause): a tone after silence meets the
    // threshold it left, not one sunk towards the silence.
    static constexpr float kLevelFloorDb = -80.0f, kGateDb = 10.0f;
    static constexpr double kGateHoldSeconds = 1.5;

private:
    void idleBand(int b, BandRuntime& rt) noexcept;
    // A band without active dynamics: its offset fades to 0 (on the decision
    // grid); returns whether anything is left.
    bool fadeOut(int b, BandRuntime& rt, bool decides, int interval) noexcept;
    void publish(int b, float gainDb, float levelDb) noexcept;
    void zeroCorrections(Band& band) noexcept;
    void design(Band& band, int mode, double f, double q) noexcept;
    // The next detector lane: band's filters (identity when broadband),
    // envelopes and routing; and back from lane k after the run.
    void addLane(const Band& band, bool broadband, int channel) noexcept;
    void takeLane(Band& band, int k, bool broadband) noexcept;

    double fs = 44100.0;
    bool idle = false;
    std::array<Band, kNumBands> bands {};
    DetectorLanes lanes {};
    // The correction sections of one runCorrections pass, and the still
    // sections that stand in on the signal a band does not touch.
    std::array<CascadeSection, kNumBands * kMaxBandSections> correctionList {};
    std::array<Biquad, kNumBands * kMaxBandSections> correctionStill {};
    int paddedCount = -1; // the lane count padTail last ran for
    // The level smoothing factor per decision and the interval it was made for.
    int smoothingInterval = -1;
    float smoothingFactor = 0.0f;
    BandRuntime* runtimes = nullptr;
    std::atomic<float>* gainOut = nullptr;
    std::atomic<float>* levelOut = nullptr;
};
} // namespace dorvieq
