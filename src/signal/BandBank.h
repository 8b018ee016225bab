#pragma once
// The 24 equaliser bands: the coefficient update (smoothing, change
// detection, start and fade-out) and the cascade with its channel routing.
//
//   prepare   ramp lengths, runtime cleared, nothing sounding; bands on at
//             the first update after it start settled (no fade-in)
//   reset     section states zeroed (coefficients and ramps stay)
//   updateCoefficients   step 10, on the design grid, before the detectors
//   process   step 15, the sounding bands over the work buffers
//
// Click-free changes: designs step on the design grid (every designInterval
// samples while anything moves, ramps advanced by that interval) and the
// coefficients travel linearly to each new design over the next interval, so
// a ramp is followed sample by sample whatever the host's block size. A type,
// slope or routing change cannot be travelled: the band's old cascade keeps
// running beside the new one (which starts from rest) and the two are
// crossfaded with equal gain over the ramp time.
//
// On and off: a band that is switched off fades its own contribution out
// over the ramp time (out = in + w (band(in) - in), w falling to 0) while a
// gain-bearing one also fades its gain to 0 dB, and leaves the cascade only
// once w is 0, so no filter memory is cut off mid-ring. A type without a gain
// fades its contribution in the same way when switched on (its cascade starts
// from rest); a gain-bearing one rises from 0 dB, where it is the identity.
//
// Coefficients and states of one band live in one BandSections block (two
// cascades of contiguous sections), so the cascade can later be vectorised
// without changing the storage.

#include "base/LinearRamp.h"
#include "base/ParamSnapshot.h"
#include "base/SectionKernels.h"
#include "base/Stage.h"
#include "design/BandCoeffs.h"
#include "design/BiquadDesign.h"
#include "signal/BandRuntime.h"
#include "signal/CascadeKernels.h"

#include <array>
#include <vector>

namespace dorvieq
{
class BandBank
{
public:
    struct Band
    {
        LinearRamp freqRamp, gainRamp, qRamp;
        BandSections cascade;
        bool active = false;
        // The coefficients' travel to the last design: per-section increments
        // and the design itself (reached exactly when moveLeft runs out).
        SectionMotion motion[kMaxBandSections];
        Biquad target[kMaxBandSections];
        int moveLeft = 0, moveSections = 0;
        // The outgoing cascade of a type, slope or routing change and its fade.
        BandSections outgoing;
        ChannelMode outgoingChan = STEREO;
        int fadeLeft = 0;
        // The band's presence in the output, 0 .. fadeLength (fully heard),
        // and where it is going: +1 fading in, -1 fading out, 0 still.
        int presence = 0;
        int presenceDir = 0;
        // The gain (dB) the current coefficients were designed with, amount
        // and dynamic offset included: a fade-out starts from it.
        double designGain = 0.0;
        // A plain bell's phi values and the frequency and rate they are for.
        PhiValues phi {};
        double phiFreq = -1.0, phiRate = -1.0;
        // The settings the kernel-reach decision was made for.
        struct ReachKey
        {
            int type = -1, slope = -1, mode = -1;
            float freq = -1.0f, gain = 0.0f, q = -1.0f;
            bool operator==(const ReachKey& o) const noexcept
            {
                return type == o.type && slope == o.slope && mode == o.mode && freq == o.freq && gain == o.gain
                       && q == o.q;
            }
        } reachKey;
    };

    void prepare(const StageSpec& stageSetup);
    void reset() noexcept;

    // Step 10, with the block's amountFactor and amountIdle; designs only in
    // sub-blocks that start on the design grid, for one designInterval.
    void updateCoefficients(const SubBlock& block, const ParamSnapshot& params) noexcept;
    // A ramp, a travel to a design, a fade-out or a crossfade is under way.
    bool isMoving() const noexcept;

    // Step 15 on the work buffers. In phase modes 2 and 3 only LEFT and RIGHT
    // bands, and bands the kernels cannot hold, run here; the others are
    // inside the convolution kernels.
    void process(SubBlock& block, const ParamSnapshot& params) noexcept;

    BandRuntime& runtime(int b) noexcept { return runtimes[(size_t) b]; }
    const BandRuntime& runtime(int b) const noexcept { return runtimes[(size_t) b]; }
    const Band& band(int b) const noexcept { return bands[(size_t) b]; }
    void zeroBandStates(int b) noexcept;

private:
    // Which bands the kernels of Linear Phase and Quiren hold (runtime
    // inKernel), decided on the snapshot's settings as the kernel builder
    // decides on them; a band that comes out of the kernel fades in here.
    void updateKernelReach(const ParamSnapshot& params) noexcept;
    void silence(Band& band) noexcept;
    // Blends a fading band's output with its input (dryCopy) by its presence;
    // true when a fade-out has ended (the band may leave the cascade).
    bool mixPresence(Band& band, SubBlock& block, int n) noexcept;
    void startTravel(Band& band, const Biquad* before, int numBefore, int interval) noexcept;
    void runCascade(Band& band, BandSections& cascade, ChannelMode chan, double* L, double* R, int numChannels, int n,
                    bool moving) noexcept;

    double fs = 44100.0;
    int fadeLength = 1;
    bool settleNext = true;
    std::array<Band, kNumBands> bands {};
    Biquad beforeDesign[kMaxBandSections] {}; // a band's coefficients before its redesign
    // The plain bells of one update, designed together after the bands'
    // ramps have stepped, and what each band does with its design then.
    struct Pending
    {
        int band = 0, numBefore = 0;
        bool travels = false;
        bool fromUnity = false; // a starting band: travels from the identity
        Biquad before;          // the coefficients its travel starts from (numBefore 1)
    };
    std::array<Pending, kNumBands> pending {};
    std::array<PlainBell, kNumBands> bells {};
    std::array<Biquad, kNumBands> bellDesigns {};
    std::vector<double> scratch[2]; // a crossfading band's input, then its outgoing output
    std::vector<double> dryCopy[2]; // a fading band's input, mixed back with its output
    std::array<BandRuntime, kNumBands> runtimes {};
    // STEREO sections waiting to run as one vector cascade, in band order.
    std::array<CascadeSection, kNumBands * kMaxBandSections> stereoList {};
};
} // namespace dorvieq
