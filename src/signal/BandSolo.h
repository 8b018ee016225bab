#pragma once
// Band solo: while the editor holds a band, the finished output is narrowed
// to the band's region by a fourth-order low-pass, high-pass or band-pass and
// blended in and out with an equal-gain crossfade (15 ms: the band's region is
// part of the full signal, so equal power would swell it).
//
// While the band is dragged the frequency and Q ramps step on the design grid
// and the coefficients travel linearly to each new design over the next
// designInterval, as the bands' do: the filter follows the band sample by
// sample whatever the host's block size.
//
//   prepare   ramps at rest (mix 0, 1000 Hz, Q 0.707), no band
//   reset     solo filter states zeroed
//   process   step 20, on the host buffer

#include "base/Biquad.h"
#include "base/LinearRamp.h"
#include "base/ParamSnapshot.h"
#include "base/SectionKernels.h"
#include "base/Stage.h"

namespace dorvieq
{
class BandSolo
{
public:
    void prepare(const StageSpec& stageSetup) noexcept;
    void reset() noexcept;
    // On the host buffer, for the block's soloRequest (already checked for a
    // live editor: -1 when none or stale).
    void process(SubBlock& block, const ParamSnapshot& params) noexcept;

    // Designs the solo cascade for the band's type at f and q into both
    // channels (coefficients only) and sets the section count.
    void updateSoloCoefficients(BandType type, double freqHz, double q) noexcept;

    // The frequency or Q ramp runs, or the coefficients travel to a design.
    bool isMoving() const noexcept { return soloFreq.isRunning() || soloQ.isRunning() || moveLeft > 0; }

    int currentBand() const noexcept { return soloCurrentBand; }
    int numSections() const noexcept { return numSoloSections; }
    const Biquad* sections(int channel) const noexcept { return soloSections[channel]; }

    // Solo region group by type: 0 low (low-pass), 1 high (high-pass), 2 band.
    static int groupOf(BandType type) noexcept;
    // Band group's width in octaves.
    static double bandwidthOctaves(BandType type, double q) noexcept;

private:
    double fs = 44100.0;
    int soloCurrentBand = -1;
    LinearRamp soloMix, soloFreq, soloQ;
    Biquad soloSections[2][4];
    int numSoloSections = 0;
    // The travel to the last design: per-sample increments, the design itself
    // (reached exactly when moveLeft runs out), and the type it was made for.
    SectionMotion motion[4];
    Biquad target[4];
    int moveLeft = 0;
    BandType soloType = BELL;

    void redesignTravelling(BandType type, int interval) noexcept;
    void landTravel() noexcept;
};
} // namespace dorvieq
