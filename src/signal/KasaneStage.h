#pragma once
// KASANE: 24 saturation bands mixed onto the host float buffer between the
// auto gain and the output gain. Each running band extracts what a bell or
// shelf boost of its drive would add (the band filter in minus-one form),
// shapes it with its texture, optionally removes the clean part (de-
// emphasis); the shaped parts are summed, DC-blocked (15 Hz) and mixed in
// with satMix. At satQuality Good / Best the whole block runs inside a 4x /
// 8x oversampler; a channel no band touches is replaced by its exactly
// delayed input, so it is never coloured by the oversampler's filters.
//
// kasaneRender is the per-block worker at any rate; process is the stage
// control around it (quality, oversampling, dry ring).

#include "design/KasaneBandFilter.h"
#include "design/KasaneCurves.h"
#include "base/KasaneParams.h"
#include "base/LinearRamp.h"
#include "base/ParamSnapshot.h"
#include "base/Stage.h"
#include "signal/KasaneKernels.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

namespace dorvieq
{
class KasaneStage
{
public:
    using Oversampler = juce::dsp::Oversampling<float>;

    // Two channels, half-band equiripple FIR stages in maximum quality:
    // 2 stages for 4x, 3 for 8x. The latency is made whole (in base-rate
    // samples) by the oversampler's own fractional delay, so the dry ring can
    // match it exactly.
    static std::unique_ptr<Oversampler> makeOversampler(int numStages);

    // The oversamplers belong to the processor; they must be initialised for
    // the StageSpec's maxBlockSize. The first block's settings start settled.
    void prepare(const StageSpec& stageSetup, Oversampler* os4, Oversampler* os8);
    // Clears every piece of signal memory (bands, DC blockers, oversamplers,
    // dry rings); ramps and the running quality stay.
    void reset() noexcept;

    // The activity test of the core's step 4: some band on with a group and a
    // drive above 0.005 dB (set or still ramping), or the stage still busy.
    bool isActive(const KasaneParams& p) const noexcept;
    // Whether process must run this block: active, oversampling, or a quality
    // change still being faded.
    bool needsRun(const KasaneParams& p, bool active) const noexcept;

    // Step 19, on the host buffer after the output write.
    void process(SubBlock& block, const ParamSnapshot& s) noexcept
    {
        process(block.host, block.numChannels, block.numSamples, s.kasane);
    }
    void process(float* const* host, int numChannels, int n, const KasaneParams& p) noexcept;

    // Processes numChannels (1 or 2) channels in place at rate (the
    // oversampled rate inside an oversampler). Returns the channel mask: bit 0
    // when a running band affects channel 0, bit 1 for channel 1.
    int kasaneRender(float* const* channels, int numChannels, int numSamples, double rate,
                     const KasaneParams& p) noexcept;

    // Something still glides: a band's ramps or fade, the global fade, the
    // mix, or a quality change. (A core that keeps designs on a fixed sample
    // grid cuts its sub-blocks at that grid while this holds.)
    bool isMoving() const noexcept;

    // Extra latency (base-rate samples) of a quality: 0, 4x, 8x.
    int latency(int quality) const noexcept { return satLatency[quality < 0 ? 0 : (quality > 2 ? 2 : quality)]; }
    int runningQuality() const noexcept { return quality; }
    bool isBusy() const noexcept { return busy; }

private:
    struct Lane
    {
        double s1 = 0.0, s2 = 0.0;                                // band filter
        double env = 0.0, t1 = 0.0, t2 = 0.0, x1 = 0.0, y1 = 0.0; // Silk: envelope, tape low-pass, DC blocker
        void clear() noexcept { *this = {}; }
    };

    struct Band
    {
        LinearRamp freqRamp, driveRamp, qRamp;
        int group = -1, texture = 0, channel = STEREO, mode = 0;
        double fade = 0.0;
        double keyF = -1.0, keyDrive = -1.0, keyQ = -1.0, keyRate = -1.0;
        int keyGroup = -1;
        kasane::MinusOneCoeffs c;
        Lane lane[2];
        void clearSignal() noexcept;
    };

    // The running bands' lanes for the vector kernel, and back.
    void gatherLanes(const double* targets, int numChannels, int ns) noexcept;
    void scatterLanes() noexcept;
    void processAtQuality(float* const* ch, int numChannels, int n, const KasaneParams& p) noexcept;
    void resetForQuality(int q) noexcept;
    void prime(const KasaneParams& p) noexcept;

    double fs = 44100.0;
    int maxBlock = 0;
    Band bands[kNumBands];
    LinearRamp mixRamp;
    double globalFade = 0.0;
    bool busy = false;
    double acc1[2] {}, d1[2] {};

    // Per-rate constants, recomputed when the rate changes; the depth
    // constants of all three depths (a band keeps its depth while it fades
    // out of a change).
    double cachedRate = -1.0, fadeCoef = 0.0, dcCoef = 0.0, silkAttack = 0.0, silkRelease = 0.0, silkDc = 0.0;
    double tapeB0 = 0.0, tapeB1 = 0.0, tapeB2 = 0.0, tapeA1 = 0.0, tapeA2 = 0.0;
    kasane::ShapeConstants shapes[3];
    double silkGain[3] {}, silkDrive[3] {};

    // Scratch at up to 8x the block: the inputs as doubles (left, right, mid,
    // side, each `stride` long) and the accumulators; the mix per base-rate
    // sample; k^(j+1) of the fade.
    std::vector<double> sources, acc[2], mixBuf, fadePow;
    size_t stride = 0;
    double fadePowRate = -1.0;
    int fadePowLength = 0;

    // The curve tables of all depths side by side (the lanes' offsets point
    // into them), and the lanes of the running bands with where they came
    // from.
    std::vector<double> curves;
    kasane_lanes::LaneTable lanes;
    struct LaneSource
    {
        Lane* lane = nullptr;
    } laneSource[kasane_lanes::kMaxLanes];

    // Stage control.
    Oversampler* oversampler[3] {};
    int satLatency[3] { 0, 0, 0 };
    int quality = 0;
    bool primed = false;
    std::vector<float> dryRing[2], dryBlock[2];
    int ringPos = 0;
    double wetWeight[2] {};  // oversampled output versus the dry ring, per channel
    double switchGain = 1.0; // fades the stage around a quality change
    int switchHold = 0;      // samples of the new quality's empty pipeline, kept silent
};
} // namespace dorvieq
